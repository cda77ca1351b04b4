// Fuzzes the binary G-code reader: the file header and block walk, every
// block's payload (checksum, deflate, heatshrink, MeatPack) read from memory
// and again through a file (which must agree), and the thumbnail of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bgcode.h"
#include "fuzz_util.h"
#include "thumbs.h"

static int read_file_at(void* context, uint64_t offset, uint8_t* buf, size_t n) {
  FILE* f = static_cast<FILE*>(context);
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
  return fread(buf, 1, n, f) == n ? 0 : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BgcodeMemory memory = {data, size};
  BgcodeFile file, from_disk;
  const std::string path = fuzz_temp_file(data, size);
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  const int a = bgcode_open(&file, bgcode_read_memory, &memory, size);
  const int b = bgcode_open(&from_disk, read_file_at, f, size);
  if (a != b) abort();
  if (a == 0) {
    BgcodeBlock block, other;
    for (;;) {
      const int more = bgcode_next_block(&file, &block);
      if (more != bgcode_next_block(&from_disk, &other)) abort();
      if (!more) break;
      if (block.data_offset + block.stored_size > size) abort();
      uint8_t* x = nullptr;
      uint8_t* y = nullptr;
      size_t nx = 0, ny = 0;
      const int rx = bgcode_block_payload(&file, &block, &x, &nx);
      const int ry = bgcode_block_payload(&from_disk, &other, &y, &ny);
      if (rx != ry || nx != ny || (rx == 0 && nx && memcmp(x, y, nx) != 0)) abort();
      free(x);
      free(y);
    }
  }
  fclose(f);
  for (int toolpath = 0; toolpath < 2; toolpath++) {
    ThumbsOptions options = thumbs_default_options();
    options.toolpath = toolpath;
    ThumbsImage image;
    thumbs_render_with(data, size, "x.bgcode", 24, &options, &image);
    thumbs_image_free(&image);
  }
  return 0;
}
