#include "base64.h"

#include <cstdlib>

// 0..63 for the alphabet, 64 for skipped bytes, 65 for '=', 66 for the rest.
static uint8_t classify(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';') return 64;
  if (c == '=') return 65;
  return 66;
}

int base64_decode(const char* text, size_t length, size_t max_bytes, uint8_t** out,
                  size_t* out_length) {
  *out = nullptr;
  *out_length = 0;
  if (!text && length > 0) return -1;
  // Each 4 characters give 3 bytes, so the text bounds the block.
  const size_t bound = length / 4 * 3 + 3;
  uint8_t* block = static_cast<uint8_t*>(malloc(bound < max_bytes ? bound + 1 : max_bytes + 1));
  if (!block) return -1;
  size_t used = 0;
  uint32_t group = 0;
  int have = 0, padding = 0;
  for (size_t i = 0; i < length; i++) {
    const uint8_t v = classify(static_cast<uint8_t>(text[i]));
    if (v == 64) continue;
    if (v == 66 || (v < 64 && padding > 0)) {
      free(block);
      return -1;
    }
    if (v == 65) {
      // Padding completes a group of 2 or 3 characters, never more than 2.
      if (have + padding < 2 || ++padding > 2 || have + padding > 4) {
        free(block);
        return -1;
      }
      continue;
    }
    group = group << 6 | v;
    if (++have == 4) {
      if (used + 3 > max_bytes) {
        free(block);
        return -1;
      }
      block[used++] = static_cast<uint8_t>(group >> 16);
      block[used++] = static_cast<uint8_t>(group >> 8);
      block[used++] = static_cast<uint8_t>(group);
      group = 0;
      have = 0;
    }
  }
  if (have == 1 || (padding > 0 && have + padding != 4)) {
    free(block);
    return -1;
  }
  if (have > 1) {
    const size_t extra = static_cast<size_t>(have - 1);
    if (used + extra > max_bytes) {
      free(block);
      return -1;
    }
    group <<= 6 * (4 - have);
    block[used++] = static_cast<uint8_t>(group >> 16);
    if (have == 3) block[used++] = static_cast<uint8_t>(group >> 8);
  }
  *out = block;
  *out_length = used;
  return 0;
}
