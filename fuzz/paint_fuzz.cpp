// Fuzzes the painted-triangle decoder: the checking walk, the decode with
// geometry and the areas must agree on the status and the leaves, a refused
// string must emit nothing, and every leaf must lie inside its triangle's box.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "paint.h"

namespace {

const float kCorners[3][3] = {{-3.5f, 0.25f, 1.0f}, {7.0f, -2.0f, 0.5f}, {0.75f, 9.0f, -4.0f}};

struct Seen {
  int32_t leaves = 0;
  std::vector<uint32_t> states;
};

int visit(void* context, const float corners[3][3], uint32_t state) {
  Seen* seen = static_cast<Seen*>(context);
  ++seen->leaves;
  seen->states.push_back(state);
  if (state > kPaintMaxState) abort();
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      float lo = kCorners[0][k], hi = kCorners[0][k];
      for (int j = 1; j < 3; ++j) {
        if (kCorners[j][k] < lo) lo = kCorners[j][k];
        if (kCorners[j][k] > hi) hi = kCorners[j][k];
      }
      if (!(corners[i][k] >= lo && corners[i][k] <= hi)) abort();
    }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy: a read past either end is caught.
  char* text = static_cast<char*>(malloc(size ? size : 1));
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(data[i]);
  const char* end = text + size;
  int32_t leaves = -1;
  const int checked = paint_check(text, end, &leaves);
  Seen seen;
  const int decoded = paint_decode(text, end, kCorners, visit, &seen);
  if (decoded != checked) abort();
  if (checked == kPaintOk ? seen.leaves != leaves || leaves < 1 : seen.leaves != 0 || leaves != 0)
    abort();
  uint64_t areas[kPaintMaxState + 1];
  if (paint_state_areas(text, end, areas) != checked) abort();
  uint64_t total = 0;
  for (uint32_t s = 0; s <= kPaintMaxState; ++s) {
    if (areas[s] > (uint64_t(1) << 62) - total) abort();  // no wrap, never past the whole
    total += areas[s];
    if (areas[s] != 0 && checked == kPaintOk) {
      bool present = false;
      for (uint32_t st : seen.states) present = present || st == s;
      if (!present) abort();
    }
  }
  if (checked != kPaintOk && total != 0) abort();
  uint32_t state = 99;
  if (paint_main_state(text, end, &state) != checked) abort();
  if (checked == kPaintOk ? state > kPaintMaxState : state != 0) abort();
  free(text);
  return 0;
}
