// Base64 (RFC 4648, standard alphabet) as slicers write it in G-code
// comments: the text may be cut into lines, so blanks, line ends and the
// ';' that opens each comment line are skipped.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes [text, text + length) into a malloc'd block the caller frees.
// Skipped: ' ', '\t', '\r', '\n' and ';'. Padding ('=') may end the data
// (one or two, only at the end); without padding a final group of 2 or 3
// characters is taken as padded. Refused: any other byte, a final group of
// one character, data after padding, or a result over max_bytes. Returns 0
// with *out set (*out_length bytes, at least 1 byte allocated), or -1 with
// *out null and *out_length 0.
int base64_decode(const char* text, size_t length, size_t max_bytes, uint8_t** out,
                  size_t* out_length);
