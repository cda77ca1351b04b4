// Heatshrink (LZSS with a bit stream) decompression, as binary G-code
// blocks use it: window of 2^window_bits bytes, back-reference counts of
// lookahead_bits bits.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes [data, data + length) into out, which holds exactly out_length
// bytes (the block's stated uncompressed size). Bits are read most
// significant first: a 1 bit is followed by an 8-bit literal; a 0 bit by an
// index of window_bits bits and a count of lookahead_bits bits, copying
// count + 1 bytes from index + 1 bytes back (before the first byte the
// window holds zeros). Trailing bits that do not make a whole item are
// padding. Returns 0 when exactly out_length bytes came out, else -1
// (too few, or more than out_length would be written).
int heatshrink_decode(const uint8_t* data, size_t length, int window_bits, int lookahead_bits,
                      uint8_t* out, size_t out_length);
