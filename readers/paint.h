// Painted triangles of slicer 3MF files: the value of a triangle's
// paint_color (BambuStudio lineage) or slic3rpe:mmu_segmentation (PrusaSlicer
// lineage) attribute, a subdivision tree written as hex digits.
//
// The encoding, as the slicers write it:
// - The digits are read from the last to the first; each is a 4-bit group
//   whose low two bits come first. Every node starts on a digit.
// - A node's first two bits are its number of split sides: 0 for a leaf, 1,
//   2 or 3 for a triangle split into 2, 3 or 4 children. A split node's next
//   two bits are its special side s (0..2), its children follow it, the last
//   child first.
// - A leaf's next two bits are its state 0..2; the value 3 means that the
//   next digit z extends it: z <= 13 gives state 3 + z (3..16, all that
//   BambuStudio and OrcaSlicer write), z == 14 takes two more digits, low
//   then high, for state 17 + their value (17..272, PrusaSlicer's second
//   painting version), z == 15 is refused. State 0 is unpainted, state n is
//   extruder (filament) n.
// - With a, b, c the corners starting at corner s (a = v[s], b = v[s+1],
//   c = v[s+2], indices modulo 3) and mab, mbc, mca the midpoints of the
//   sides, the children are:
//     2 children (side bc split):   (a, b, mbc), (mbc, c, a)
//     3 children (side bc kept):    (a, mab, mca), (mab, b, mca), (b, c, mca)
//     4 children:                   (a, mab, mca), (mab, b, mbc), (mbc, c, mca),
//                                   (mab, mbc, mca)
// A string is whole when the root's tree ends exactly at its first digit.
#pragma once

#include <cstddef>
#include <cstdint>

// Caps: a string longer than kPaintMaxDigits digits, a tree deeper than
// kPaintMaxDepth (the root at depth 0) or with more than kPaintMaxNodes nodes
// is refused whole. At depth 32 a sub-triangle is 2^-32 of its triangle's
// side, below what single precision tells apart on a model's coordinates.
constexpr int kPaintMaxDepth = 32;
constexpr int32_t kPaintMaxNodes = 1 << 18;
constexpr int32_t kPaintMaxDigits = 1 << 19;

// States 0 (unpainted) to kPaintMaxState.
constexpr uint32_t kPaintMaxState = 272;

enum PaintStatus {
  kPaintOk = 0,
  kPaintEmpty = 1,          // no digits: the triangle is not painted
  kPaintBadDigit = -1,      // a byte that is not a hex digit
  kPaintTooLong = -2,       // more than kPaintMaxDigits digits
  kPaintTooDeep = -3,       // a node deeper than kPaintMaxDepth
  kPaintTooManyNodes = -4,  // more than kPaintMaxNodes nodes
  kPaintTruncated = -5,     // the digits ran out inside the tree
  kPaintTrailing = -6,      // digits left over after the tree
  kPaintBadSide = -7,       // a special side of 3
  kPaintBadState = -8,      // a state extension digit of 15
  kPaintStopped = -9,       // the caller's callback asked to stop
};

// Checks the string [text, end) (text may be null when end == text) without
// geometry. Returns kPaintOk, kPaintEmpty or a negative status; *leaves (when
// given) is set to the number of leaves on kPaintOk, else 0.
int paint_check(const char* text, const char* end, int32_t* leaves);

// Receives one leaf: its corners in the winding of the parent triangle and
// its state. Returns 0 to go on, non-zero to stop the decode.
typedef int (*PaintLeafFn)(void* context, const float corners[3][3], uint32_t state);

// Checks the whole string first (paint_check), so that a refused string emits
// nothing; then calls emit for every leaf of the triangle whose corners are
// given, in the order the string holds them. Midpoints are (p + q) * 0.5f in
// single precision. Returns as paint_check, or kPaintStopped.
int paint_decode(const char* text, const char* end, const float corners[3][3], PaintLeafFn emit,
                 void* context);

// For each state, the share of the triangle's area its leaves cover, in units
// of 2^-62 of the whole (a 2-way split halves, a 3-way split gives 1/4, 1/4,
// 1/2, a 4-way split quarters; shares below one unit read as 0). areas holds
// kPaintMaxState + 1 entries, all set. Returns as paint_check; on anything
// but kPaintOk every entry is 0.
int paint_state_areas(const char* text, const char* end, uint64_t areas[kPaintMaxState + 1]);

// The state with the largest share by paint_state_areas (the lowest state on
// a tie), into *state. Returns as paint_check; *state is 0 unless kPaintOk.
int paint_main_state(const char* text, const char* end, uint32_t* state);
