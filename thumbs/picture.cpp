#include "picture.h"

#include <cstring>

#include "jpeg_decode.h"
#include "png_decode.h"
#include "qoi.h"

PictureKind picture_kind(const uint8_t* data, uint64_t length) {
  if (!data) return kPictureUnknown;
  if (length >= 8 && memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return kPicturePng;
  if (length >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return kPictureJpeg;
  if (length >= 14 && memcmp(data, "qoif", 4) == 0) return kPictureQoi;
  return kPictureUnknown;
}

int picture_decode_rgba(const uint8_t* data, uint64_t length, uint8_t** rgba, int32_t* width,
                        int32_t* height) {
  *rgba = nullptr;
  *width = 0;
  *height = 0;
  switch (picture_kind(data, length)) {
    case kPicturePng:
      return png_decode_rgba(data, length, rgba, width, height);
    case kPictureJpeg:
      return jpeg_decode_rgba(data, length, rgba, width, height);
    case kPictureQoi:
      return qoi_decode_rgba(data, length, rgba, width, height);
    default:
      return -1;
  }
}
