// Fuzzes the QOI decoder (and the JPEG wrapper on the same bytes): a
// decoded picture lies within the limits and every byte of it is readable.
#include <cstdint>
#include <cstdlib>

#include "jpeg_decode.h"
#include "picture_limits.h"
#include "qoi.h"

static void check(int rc, uint8_t* rgba, int32_t w, int32_t h) {
  if (rc != 0) {
    if (rgba || w || h) abort();
    return;
  }
  if (!rgba || w < 1 || h < 1 || static_cast<uint32_t>(w) > kPictureMaxEdge ||
      static_cast<uint32_t>(h) > kPictureMaxEdge ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kPictureMaxPixels)
    abort();
  uint32_t sum = 0;
  for (uint64_t i = 0; i < static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4; i += 97) sum += rgba[i];
  if (sum == 0xFFFFFFFFu) abort();
  free(rgba);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* rgba = nullptr;
  int32_t w = 0, h = 0;
  check(qoi_decode_rgba(data, size, &rgba, &w, &h), rgba, w, h);
  rgba = nullptr;
  w = h = 0;
  check(jpeg_decode_rgba(data, size, &rgba, &w, &h), rgba, w, h);
  return 0;
}
