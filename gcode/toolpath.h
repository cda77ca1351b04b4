// The toolpath of a text G-code file: its extruding moves as segments, read
// line by line from pieces of any size (a file never whole in memory), and
// kept within a budget by even sampling.
//
// What is read: G0/G1 moves and G2/G3 arcs (I J centre offsets, or R), G90/
// G91 absolute and relative positions (and extrusion), M82/M83 absolute and
// relative extrusion, G92 position set, G28 home, G20/G21 inches and
// millimetres, T<n> tool changes, and the comments ";WIDTH:w" and
// "; LINE_WIDTH: w" (line width in mm) and "; filament_colour = #RRGGBB;..."
// (the tools' colours). A move draws when the extruder advances and the head
// moves; other moves only carry the position.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kToolpathMaxTools = 64;
constexpr float kToolpathDefaultWidth = 0.45f;
// Longer lines are read up to this many bytes and the rest is skipped.
constexpr size_t kToolpathMaxLine = 4096;
// Coordinates beyond this (mm) are refused: no segment touches them.
constexpr float kToolpathMaxCoordinate = 1000000.0f;

struct ToolpathSegment {
  float a[3];
  float b[3];
  float width;
  int32_t tool;
};

// Kept segments: every stride-th extruding segment, stride doubling when
// the buffer of 2 x budget fills. Owned by the scanner functions.
struct Toolpath {
  ToolpathSegment* segments;
  uint32_t count;
  uint32_t capacity;   // 2 x budget
  uint32_t allocated;  // entries allocated so far (grows up to capacity)
  uint64_t stride;
  uint64_t seen;      // extruding segments met
  uint32_t colours[kToolpathMaxTools];  // colour.h values; kNoColour where unnamed
  int32_t colour_count;                 // tools the file named colours for
  int32_t failed;                       // memory ran out
};

struct GcodeScanner {
  Toolpath* path;
  float position[3];
  float extruder;
  float width;
  float scale;  // 1 (mm) or 25.4 (inch)
  int32_t tool;
  int32_t relative;     // G91
  int32_t relative_e;   // M83 (or G91)
  char line[kToolpathMaxLine];
  size_t line_used;
  int32_t line_overflow;
};

// Prepares an empty toolpath of at most budget segments (budget >= 1).
// Returns 0, or -1 when memory runs out.
int toolpath_init(Toolpath* path, uint32_t budget);
void toolpath_free(Toolpath* path);

void scanner_init(GcodeScanner* scanner, Toolpath* path);
// Reads the next piece of text; lines may span pieces.
void scanner_feed(GcodeScanner* scanner, const char* text, size_t length);
// Reads the last line when the text does not end with a line end.
void scanner_finish(GcodeScanner* scanner);
