// JPEG decoding through the platform's maintained decoder: libjpeg-turbo on
// Linux, the Windows Imaging Component in the Windows build.
#pragma once

#include <cstdint>

// Decodes the baseline or progressive JPEG in [data, data + length) into a
// malloc'd RGBA block (alpha 255, top row first) the caller frees. The
// header's edges must pass the PNG limits (16384 an edge, 16 Mi pixels)
// before anything is decoded. Returns 0, or -1 with *rgba null and both
// edges 0 (not a JPEG, corrupt, over the limits, or out of memory).
int jpeg_decode_rgba(const uint8_t* data, uint64_t length, uint8_t** rgba, int32_t* width,
                     int32_t* height);
