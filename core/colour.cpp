#include "colour.h"

#include <cstdlib>

int colours_set(TriangleColours* colours, int32_t index, uint32_t colour) {
  if (index < 0) return -1;
  if (index >= colours->capacity) {
    if (colour == kNoColour) return 0;
    int64_t capacity = colours->capacity > 0 ? colours->capacity : 1024;
    while (capacity <= index) capacity *= 2;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    uint32_t* grown = static_cast<uint32_t*>(
        realloc(colours->values, static_cast<size_t>(capacity) * sizeof(uint32_t)));
    if (!grown) return -1;
    for (int64_t i = colours->capacity; i < capacity; i++) grown[i] = kNoColour;
    colours->values = grown;
    colours->capacity = static_cast<int32_t>(capacity);
  }
  colours->values[index] = colour;
  if (index >= colours->count) colours->count = index + 1;
  return 0;
}

int colours_fit(TriangleColours* colours, int32_t count) {
  if (count < 0) return -1;
  if (!colours->values) return 0;  // all grey: nothing to hold
  if (count > colours->capacity) {
    uint32_t* grown = static_cast<uint32_t*>(
        realloc(colours->values, static_cast<size_t>(count) * sizeof(uint32_t)));
    if (!grown) return -1;
    for (int32_t i = colours->capacity; i < count; i++) grown[i] = kNoColour;
    colours->values = grown;
    colours->capacity = count;
  }
  for (int32_t i = count; i < colours->count; i++) colours->values[i] = kNoColour;
  colours->count = count;
  return 0;
}

void colours_free(TriangleColours* colours) {
  free(colours->values);
  colours->values = nullptr;
  colours->count = 0;
  colours->capacity = 0;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int parse_hex_colour(const char* text, const char* end, uint32_t* colour) {
  if (!text || end - text < 7 || text[0] != '#') return 0;
  const char* p = text + 1;
  int digits = 0;
  uint32_t bytes[4] = {0, 0, 0, 0};
  while (p < end && digits < 8 && hex_digit(*p) >= 0) {
    bytes[digits / 2] = bytes[digits / 2] << 4 | static_cast<uint32_t>(hex_digit(*p));
    digits++;
    p++;
  }
  if (digits != 6 && digits != 8) return 0;
  for (; p < end; p++) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
  }
  *colour = colour_rgb(bytes[0], bytes[1], bytes[2]);
  return 1;
}
