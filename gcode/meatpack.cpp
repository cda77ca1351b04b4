#include "meatpack.h"

#include <cstdlib>

namespace {
struct Output {
  uint8_t* data;
  size_t used;
  size_t capacity;
  size_t max;
};
}  // namespace

static bool put(Output* o, uint8_t c) {
  if (o->used >= o->max) return false;
  if (o->used == o->capacity) {
    size_t grown = o->capacity < 4096 ? 4096 : o->capacity * 2;
    if (grown > o->max) grown = o->max;
    uint8_t* block = static_cast<uint8_t*>(realloc(o->data, grown));
    if (!block) return false;
    o->data = block;
    o->capacity = grown;
  }
  o->data[o->used++] = c;
  return true;
}

int meatpack_decode(const uint8_t* data, size_t length, size_t max_bytes, uint8_t** out,
                    size_t* out_length) {
  *out = nullptr;
  *out_length = 0;
  if (!data && length > 0) return -1;
  static const char kCodes[] = "0123456789. \nGX";
  Output o = {nullptr, 0, 0, max_bytes};
  bool packing = false, no_spaces = false, ok = true;
  size_t i = 0;
  while (ok && i < length) {
    const uint8_t b = data[i];
    if (b == 0xFF && i + 1 < length && data[i + 1] == 0xFF) {
      if (i + 2 >= length) {
        ok = false;
        break;
      }
      const uint8_t command = data[i + 2];
      if (command == 0xFB) packing = true;
      if (command == 0xFA) packing = false;
      if (command == 0xF7) no_spaces = true;
      if (command == 0xF6) no_spaces = false;
      if (command == 0xF9) packing = no_spaces = false;
      i += 3;
      continue;
    }
    i++;
    if (!packing) {
      ok = put(&o, b);
      continue;
    }
    const uint8_t codes[2] = {static_cast<uint8_t>(b & 0x0F), static_cast<uint8_t>(b >> 4)};
    for (int k = 0; k < 2 && ok; k++) {
      if (codes[k] == 15) {
        if (i >= length) {
          ok = false;
          break;
        }
        ok = put(&o, data[i++]);
      } else {
        const char c = codes[k] == 11 && no_spaces ? 'E' : kCodes[codes[k]];
        ok = put(&o, static_cast<uint8_t>(c));
      }
    }
  }
  if (!ok) {
    free(o.data);
    return -1;
  }
  if (!o.data) o.data = static_cast<uint8_t*>(malloc(1));
  if (!o.data) return -1;
  *out = o.data;
  *out_length = o.used;
  return 0;
}
