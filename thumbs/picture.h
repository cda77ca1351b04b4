// The embedded pictures of G-code files: the bytes' own signature decides
// the decoder (a block tagged PNG may hold a JPEG), whatever the tag says.
#pragma once

#include <cstdint>

enum PictureKind : int32_t {
  kPictureUnknown = 0,
  kPicturePng = 1,
  kPictureJpeg = 2,
  kPictureQoi = 3,
};

PictureKind picture_kind(const uint8_t* data, uint64_t length);

// Decodes a PNG, JPEG or QOI picture into malloc'd RGBA (straight alpha, top
// row first) under the PNG limits. Returns 0, or -1 with *rgba null and
// both edges 0.
int picture_decode_rgba(const uint8_t* data, uint64_t length, uint8_t** rgba, int32_t* width,
                        int32_t* height);
