// Binary G-code (.bgcode): a 10-byte file header ("GCDE", version 1,
// checksum type) and blocks, each a header (type, compression, sizes),
// parameters, data and, with checksum type 1, the CRC-32 of the three.
// Read through a caller's function, so a file need not be in memory.
#pragma once

#include <cstddef>
#include <cstdint>

enum BgcodeBlockType : uint16_t {
  kBgcodeFileMetadata = 0,
  kBgcodeGcode = 1,
  kBgcodeSlicerMetadata = 2,
  kBgcodePrinterMetadata = 3,
  kBgcodePrintMetadata = 4,
  kBgcodeThumbnail = 5,
};

// Caps against hostile files: a block's data, stored or unpacked, and
// the number of blocks walked.
constexpr uint32_t kBgcodeMaxBlockBytes = 67108864;  // 64 MiB
constexpr uint32_t kBgcodeMaxBlocks = 1000000;

// Reads n bytes at offset into buf; returns 0, or -1 when they are not all
// there.
typedef int (*BgcodeRead)(void* context, uint64_t offset, uint8_t* buf, size_t n);

struct BgcodeFile {
  BgcodeRead read;
  void* context;
  uint64_t length;    // the file's size
  uint32_t checksum;  // 0 none, 1 CRC-32
  uint64_t next;      // where the next block header lies
  uint32_t walked;    // blocks visited
};

struct BgcodeBlock {
  uint16_t type;
  uint16_t compression;  // 0 none, 1 deflate, 2 heatshrink 11/4, 3 heatshrink 12/4
  uint32_t uncompressed_size;
  uint32_t stored_size;  // the data's bytes in the file
  uint16_t params[3];    // thumbnail: format (0 PNG, 1 JPEG, 2 QOI), width, height; else encoding
  uint64_t start;        // offset of the block header
  uint32_t header_size;  // 8 or 12, plus the parameters' 2 or 6
  uint64_t data_offset;
};

// 1 when the bytes begin with "GCDE".
int bgcode_magic(const uint8_t* data, uint64_t length);

// Reads the file header. Returns 0, or -1 when it is not binary G-code
// version 1 with checksum type 0 or 1.
int bgcode_open(BgcodeFile* file, BgcodeRead read, void* context, uint64_t length);

// The next block's header and parameters. Returns 1 with *block, or 0 at the
// end of the file, at a header that does not fit in it or has an unknown
// type, or past kBgcodeMaxBlocks (the walk ends there).
int bgcode_next_block(BgcodeFile* file, BgcodeBlock* block);

// The block's data, checksum checked and unpacked (decompressed; a G-code
// block is also MeatPack-decoded into text), in a malloc'd block the caller
// frees. Returns 0, or -1 (bad checksum, unknown compression or encoding,
// corrupt, over the caps, or out of memory) with *out null.
int bgcode_block_payload(BgcodeFile* file, const BgcodeBlock* block, uint8_t** out,
                         size_t* out_length);

// A BgcodeRead over bytes in memory; context points at a BgcodeMemory.
struct BgcodeMemory {
  const uint8_t* data;
  uint64_t length;
};
int bgcode_read_memory(void* context, uint64_t offset, uint8_t* buf, size_t n);
