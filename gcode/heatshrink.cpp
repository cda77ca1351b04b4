#include "heatshrink.h"

namespace {
struct BitReader {
  const uint8_t* data;
  size_t length;
  size_t byte;
  int bit;  // bits already taken from data[byte], 0..7
};
}  // namespace

// Takes count (1..16) bits; false when the input ends first.
static bool take_bits(BitReader* r, int count, uint32_t* value) {
  const uint64_t left = static_cast<uint64_t>(r->length - r->byte) * 8 - static_cast<uint64_t>(r->bit);
  if (r->byte >= r->length || left < static_cast<uint64_t>(count)) return false;
  uint32_t v = 0;
  for (int i = 0; i < count; i++) {
    v = v << 1 | ((r->data[r->byte] >> (7 - r->bit)) & 1u);
    if (++r->bit == 8) {
      r->bit = 0;
      r->byte++;
    }
  }
  *value = v;
  return true;
}

int heatshrink_decode(const uint8_t* data, size_t length, int window_bits, int lookahead_bits,
                      uint8_t* out, size_t out_length) {
  if (window_bits < 4 || window_bits > 15 || lookahead_bits < 3 || lookahead_bits >= window_bits)
    return -1;
  if (!data && length > 0) return -1;
  BitReader r = {data, length, 0, 0};
  size_t used = 0;
  for (;;) {
    uint32_t tag = 0;
    if (!take_bits(&r, 1, &tag)) break;
    if (tag) {
      uint32_t literal = 0;
      if (!take_bits(&r, 8, &literal)) break;
      if (used >= out_length) return -1;
      out[used++] = static_cast<uint8_t>(literal);
    } else {
      uint32_t index = 0, count = 0;
      if (!take_bits(&r, window_bits, &index)) break;
      if (!take_bits(&r, lookahead_bits, &count)) break;
      const size_t back = static_cast<size_t>(index) + 1;
      const size_t n = static_cast<size_t>(count) + 1;
      if (n > out_length - used) return -1;
      for (size_t k = 0; k < n; k++, used++) out[used] = used >= back ? out[used - back] : 0;
    }
  }
  return used == out_length ? 0 : -1;
}
