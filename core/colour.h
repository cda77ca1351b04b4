// A colour per triangle, kept beside a Model rather than in it: the
// renderers never see it, and a file without colours costs nothing (the
// array stays null and the grey path is the one drawn).
#pragma once

#include <cstddef>
#include <cstdint>

// r | g << 8 | b << 16 | 0xFF << 24: the bytes R, G, B, A in memory order,
// as the frame buffer holds them. kNoColour (alpha 0) draws the grey.
constexpr uint32_t kNoColour = 0;

inline uint32_t colour_rgb(uint32_t r, uint32_t g, uint32_t b) {
  return (r & 0xFFu) | (g & 0xFFu) << 8 | (b & 0xFFu) << 16 | 0xFF000000u;
}

inline bool colour_is_set(uint32_t colour) {
  return (colour >> 24) != 0;
}

// values[i] belongs to the model's triangle i; entries at count and beyond
// (and every entry while values is null) are kNoColour. Owned by the colour
// functions: made by colours_set, released by colours_free. Start from {}.
struct TriangleColours {
  uint32_t* values;
  int32_t count;     // entries written so far (the highest index set + 1)
  int32_t capacity;  // entries allocated
};

// Stores colour for triangle index (>= 0), growing the array (new entries
// kNoColour) as needed. Setting kNoColour on an array not yet made makes
// none. Returns 0, or -1 when memory runs out (the array is then as before).
int colours_set(TriangleColours* colours, int32_t index, uint32_t colour);

// The colour of triangle index, kNoColour where none was set.
inline uint32_t colours_get(const TriangleColours* colours, int32_t index) {
  return colours && colours->values && index >= 0 && index < colours->count ? colours->values[index]
                                                                            : kNoColour;
}

// Makes the array hold exactly count entries (count >= 0): later entries are
// dropped, new ones kNoColour, so that it can be handed to the rasterizer
// for a model of count triangles. Returns 0 or -1 (memory).
int colours_fit(TriangleColours* colours, int32_t count);

void colours_free(TriangleColours* colours);

// "#RRGGBB" or "#RRGGBBAA" (hex digits in either case; nothing before the
// '#', only blanks after) in [text, end). The alpha is read but not kept:
// thumbnails draw every colour opaque. Returns 1 with *colour set, else 0.
int parse_hex_colour(const char* text, const char* end, uint32_t* colour);
