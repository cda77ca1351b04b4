// Limits the picture decoders share with the PNG decoder of thumbs: at most
// 16 Mi pixels (64 MiB of RGBA), neither edge over 16384.
#pragma once

#include <cstdint>

constexpr uint32_t kPictureMaxEdge = 16384;
constexpr uint64_t kPictureMaxPixels = 16777216;
