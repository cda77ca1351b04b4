#include "bgcode.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "heatshrink.h"
#include "meatpack.h"

static uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

static uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int bgcode_magic(const uint8_t* data, uint64_t length) {
  return data && length >= 4 && memcmp(data, "GCDE", 4) == 0;
}

int bgcode_read_memory(void* context, uint64_t offset, uint8_t* buf, size_t n) {
  const BgcodeMemory* m = static_cast<const BgcodeMemory*>(context);
  if (offset > m->length || n > m->length - offset) return -1;
  if (n > 0) memcpy(buf, m->data + offset, n);
  return 0;
}

int bgcode_open(BgcodeFile* file, BgcodeRead read, void* context, uint64_t length) {
  memset(file, 0, sizeof *file);
  uint8_t header[10];
  if (length < 10 || read(context, 0, header, 10) != 0) return -1;
  if (memcmp(header, "GCDE", 4) != 0 || le32(header + 4) != 1) return -1;
  const uint16_t checksum = le16(header + 8);
  if (checksum > 1) return -1;
  file->read = read;
  file->context = context;
  file->length = length;
  file->checksum = checksum;
  file->next = 10;
  return 0;
}

int bgcode_next_block(BgcodeFile* file, BgcodeBlock* block) {
  memset(block, 0, sizeof *block);
  if (file->walked >= kBgcodeMaxBlocks || file->next >= file->length) return 0;
  uint8_t head[18];
  const uint64_t left = file->length - file->next;
  if (left < 8 || file->read(file->context, file->next, head, 8) != 0) return 0;
  block->type = le16(head);
  block->compression = le16(head + 2);
  block->uncompressed_size = le32(head + 4);
  if (block->type > kBgcodeThumbnail) return 0;
  uint32_t size = 8;
  if (block->compression != 0) {
    if (left < 12 || file->read(file->context, file->next + 8, head + 8, 4) != 0) return 0;
    block->stored_size = le32(head + 8);
    size = 12;
  } else {
    block->stored_size = block->uncompressed_size;
  }
  const uint32_t params = block->type == kBgcodeThumbnail ? 6 : 2;
  if (left < size + params || file->read(file->context, file->next + size, head + size, params) != 0)
    return 0;
  for (uint32_t i = 0; i < params / 2; i++) block->params[i] = le16(head + size + 2 * i);
  block->start = file->next;
  block->header_size = size + params;
  block->data_offset = file->next + size + params;
  const uint64_t total = static_cast<uint64_t>(size) + params + block->stored_size +
                         (file->checksum == 1 ? 4 : 0);
  if (total > left) return 0;
  file->next += total;
  file->walked++;
  return 1;
}

static int inflate_all(const uint8_t* in, size_t in_length, uint8_t* out, size_t out_length) {
  z_stream z;
  memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return -1;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(in_length);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(out_length);
  const int rc = inflate(&z, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && z.total_out == out_length;
  inflateEnd(&z);
  return whole ? 0 : -1;
}

int bgcode_block_payload(BgcodeFile* file, const BgcodeBlock* block, uint8_t** out,
                         size_t* out_length) {
  *out = nullptr;
  *out_length = 0;
  if (block->stored_size > kBgcodeMaxBlockBytes || block->uncompressed_size > kBgcodeMaxBlockBytes)
    return -1;
  if (block->compression > 3) return -1;
  const bool is_gcode = block->type == kBgcodeGcode;
  if (is_gcode && block->params[0] > 2) return -1;
  const size_t raw_length = block->header_size + static_cast<size_t>(block->stored_size);
  uint8_t* raw = static_cast<uint8_t*>(malloc(raw_length + 4));
  if (!raw) return -1;
  const size_t with_sum = raw_length + (file->checksum == 1 ? 4 : 0);
  if (file->read(file->context, block->start, raw, with_sum) != 0) {
    free(raw);
    return -1;
  }
  if (file->checksum == 1) {
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, raw, static_cast<uInt>(raw_length)));
    if (crc != le32(raw + raw_length)) {
      free(raw);
      return -1;
    }
  }
  const uint8_t* stored = raw + block->header_size;
  const size_t n = block->uncompressed_size;
  uint8_t* data = static_cast<uint8_t*>(malloc(n + 1));
  int rc = data ? 0 : -1;
  if (rc == 0) {
    if (block->compression == 0) {
      memcpy(data, stored, n);
    } else if (block->compression == 1) {
      rc = inflate_all(stored, block->stored_size, data, n);
    } else {
      rc = heatshrink_decode(stored, block->stored_size, block->compression == 2 ? 11 : 12, 4, data,
                             n);
    }
  }
  free(raw);
  if (rc != 0) {
    free(data);
    return -1;
  }
  if (is_gcode && block->params[0] != 0) {
    uint8_t* text = nullptr;
    size_t text_length = 0;
    rc = meatpack_decode(data, n, kBgcodeMaxBlockBytes, &text, &text_length);
    free(data);
    if (rc != 0) return -1;
    *out = text;
    *out_length = text_length;
    return 0;
  }
  *out = data;
  *out_length = n;
  return 0;
}
