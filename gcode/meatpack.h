// MeatPack, the packing of G-code text into 4-bit codes for its 15 most
// common characters, as binary G-code blocks use it.
#pragma once

#include <cstddef>
#include <cstdint>

// Unpacks [data, data + length) into a malloc'd block the caller frees, of
// at most max_bytes. The stream starts unpacked; 0xFF 0xFF then a command
// byte switches packing on (0xFB) or off (0xFA), the no-spaces mode on
// (0xF7: code 11 is 'E' instead of ' ') or off (0xF6), or resets both
// (0xF9); other commands are ignored. A packed byte holds two codes, the low
// nibble first: 0-9 the digits, 10 '.', 11 ' ' (or 'E'), 12 '\n', 13 'G',
// 14 'X'; code 15 means the character follows as a whole byte (for both
// codes, first the low one's). Returns 0 with *out set, or -1 (cut short
// inside an item, or over max_bytes) with *out null.
int meatpack_decode(const uint8_t* data, size_t length, size_t max_bytes, uint8_t** out,
                    size_t* out_length);
