// QOI ("Quite OK Image") decoder, for the small pictures PrusaSlicer writes
// for printers with little memory.
#pragma once

#include <cstdint>

// Decodes the QOI picture in [data, data + length) into a malloc'd RGBA
// block (straight alpha, top row first) the caller frees. Edges 1..16384 and
// at most 16 Mi pixels, as for PNG; pixels the chunks leave out stay
// transparent black, so a short stream is not an error once the header is
// whole, but a header that is not QOI or breaks the limits is. Returns 0 with
// the picture, or -1 with *rgba null and both edges 0.
int qoi_decode_rgba(const uint8_t* data, uint64_t length, uint8_t** rgba, int32_t* width,
                    int32_t* height);
