#include "qoi.h"

#include <cstdlib>
#include <cstring>

#include "picture_limits.h"

int qoi_decode_rgba(const uint8_t* data, uint64_t length, uint8_t** rgba, int32_t* width,
                    int32_t* height) {
  *rgba = nullptr;
  *width = 0;
  *height = 0;
  if (!data || length < 14 || memcmp(data, "qoif", 4) != 0) return -1;
  const uint32_t w = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
                     static_cast<uint32_t>(data[6]) << 8 | data[7];
  const uint32_t h = static_cast<uint32_t>(data[8]) << 24 | static_cast<uint32_t>(data[9]) << 16 |
                     static_cast<uint32_t>(data[10]) << 8 | data[11];
  if (w == 0 || h == 0 || w > kPictureMaxEdge || h > kPictureMaxEdge ||
      static_cast<uint64_t>(w) * h > kPictureMaxPixels) {
    return -1;
  }
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  uint8_t* out = static_cast<uint8_t*>(calloc(static_cast<size_t>(pixels), 4));
  if (!out) return -1;
  uint8_t index[64][4];
  memset(index, 0, sizeof index);
  uint8_t px[4] = {0, 0, 0, 255};
  uint64_t p = 14;
  uint64_t at = 0;
  uint32_t run = 0;
  while (at < pixels) {
    if (run > 0) {
      run--;
    } else {
      if (p >= length) break;
      const uint8_t b = data[p++];
      if (b == 0xFE) {
        if (length - p < 3) break;
        memcpy(px, data + p, 3);
        p += 3;
      } else if (b == 0xFF) {
        if (length - p < 4) break;
        memcpy(px, data + p, 4);
        p += 4;
      } else if ((b & 0xC0) == 0x00) {
        memcpy(px, index[b], 4);
      } else if ((b & 0xC0) == 0x40) {
        px[0] = static_cast<uint8_t>(px[0] + ((b >> 4) & 3) - 2);
        px[1] = static_cast<uint8_t>(px[1] + ((b >> 2) & 3) - 2);
        px[2] = static_cast<uint8_t>(px[2] + (b & 3) - 2);
      } else if ((b & 0xC0) == 0x80) {
        if (p >= length) break;
        const uint8_t b2 = data[p++];
        const int dg = (b & 0x3F) - 32;
        px[0] = static_cast<uint8_t>(px[0] + dg - 8 + ((b2 >> 4) & 0x0F));
        px[1] = static_cast<uint8_t>(px[1] + dg);
        px[2] = static_cast<uint8_t>(px[2] + dg - 8 + (b2 & 0x0F));
      } else {
        run = b & 0x3F;  // this pixel and run more
      }
      const uint32_t hash = (px[0] * 3u + px[1] * 5u + px[2] * 7u + px[3] * 11u) % 64u;
      memcpy(index[hash], px, 4);
    }
    memcpy(out + at * 4, px, 4);
    at++;
  }
  *rgba = out;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return 0;
}
