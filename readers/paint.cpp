#include "paint.h"

#include <cstring>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Digits come from the string's end towards its start.
struct DigitReader {
  const char* start;
  const char* next;  // one past the digit to read next
};

// The next digit, or -1 when none is left, -2 for a byte that is no digit.
int next_digit(DigitReader* r) {
  if (r->next == r->start) return -1;
  --r->next;
  int v = hex_value(*r->next);
  return v < 0 ? -2 : v;
}

// One node as the string holds it.
struct Node {
  int split;  // 0 leaf, else 1..3 split sides (2..4 children)
  int side;   // special side of a split node
  uint32_t state;
};

int read_node(DigitReader* r, Node* node) {
  int d = next_digit(r);
  if (d == -1) return kPaintTruncated;
  if (d == -2) return kPaintBadDigit;
  node->split = d & 3;
  node->side = d >> 2;
  node->state = 0;
  if (node->split != 0) return node->side == 3 ? kPaintBadSide : kPaintOk;
  node->state = static_cast<uint32_t>(d >> 2);
  if (node->state != 3) return kPaintOk;
  int e = next_digit(r);
  if (e == -1) return kPaintTruncated;
  if (e == -2) return kPaintBadDigit;
  if (e <= 13) {
    node->state = 3u + static_cast<uint32_t>(e);
    return kPaintOk;
  }
  if (e == 15) return kPaintBadState;
  int low = next_digit(r);
  int high = low < 0 ? low : next_digit(r);
  if (low == -1 || high == -1) return kPaintTruncated;
  if (low == -2 || high == -2) return kPaintBadDigit;
  node->state = 17u + static_cast<uint32_t>(low) + 16u * static_cast<uint32_t>(high);
  return kPaintOk;
}

struct Tri {
  float v[3][3];
};

void midpoint(const float p[3], const float q[3], float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = (p[k] + q[k]) * 0.5f;
}

void put(float dst[3], const float src[3]) {
  dst[0] = src[0];
  dst[1] = src[1];
  dst[2] = src[2];
}

void make_tri(Tri* t, const float p[3], const float q[3], const float r[3]) {
  put(t->v[0], p);
  put(t->v[1], q);
  put(t->v[2], r);
}

// The children of parent split on split sides with special side side; returns
// their count.
int split_triangle(const Tri& parent, int split, int side, Tri children[4]) {
  const float* a = parent.v[side];
  const float* b = parent.v[(side + 1) % 3];
  const float* c = parent.v[(side + 2) % 3];
  float mab[3], mbc[3], mca[3];
  midpoint(a, b, mab);
  midpoint(b, c, mbc);
  midpoint(c, a, mca);
  switch (split) {
    case 1:
      make_tri(&children[0], a, b, mbc);
      make_tri(&children[1], mbc, c, a);
      return 2;
    case 2:
      make_tri(&children[0], a, mab, mca);
      make_tri(&children[1], mab, b, mca);
      make_tri(&children[2], b, c, mca);
      return 3;
    default:
      make_tri(&children[0], a, mab, mca);
      make_tri(&children[1], mab, b, mbc);
      make_tri(&children[2], mbc, c, mca);
      make_tri(&children[3], mab, mbc, mca);
      return 4;
  }
}

// Area of child i of a node split on split sides, as a shift of the parent's.
int child_area_shift(int split, int i) {
  if (split == 1) return 1;
  if (split == 2) return i == 2 ? 1 : 2;
  return 2;
}

// A split node still giving out children: the next one read is child
// next - 1 (the stream holds the last child first).
struct Frame {
  Tri children[4];
  int split;
  int next;
  int shift;  // the node's area as 2^-shift of the root
};

struct Walk {
  const float (*corners)[3];  // null: no geometry
  PaintLeafFn emit;
  void* context;
  uint64_t* areas;  // null: no areas
  int32_t leaves;
};

uint64_t area_of(int shift) {
  return shift > 62 ? 0 : uint64_t(1) << (62 - shift);
}

// Walks the whole tree; the geometry, callback and areas are each optional.
int walk(const char* text, const char* end, Walk* w) {
  w->leaves = 0;
  if (text == end) return kPaintEmpty;
  if (end - text > kPaintMaxDigits) return kPaintTooLong;
  DigitReader reader{text, end};
  Frame stack[kPaintMaxDepth];
  int depth = 0;  // frames on the stack: the depth of the node read next
  int32_t nodes = 0;
  Tri current = {};
  if (w->corners)
    for (int i = 0; i < 3; ++i) put(current.v[i], w->corners[i]);
  int shift = 0;
  for (;;) {
    Node node;
    int status = read_node(&reader, &node);
    if (status != kPaintOk) return status;
    if (++nodes > kPaintMaxNodes) return kPaintTooManyNodes;
    if (node.split != 0) {
      if (depth == kPaintMaxDepth) return kPaintTooDeep;
      Frame* f = &stack[depth++];
      f->split = node.split;
      f->shift = shift;
      f->next = node.split + 1;
      if (w->corners) split_triangle(current, node.split, node.side, f->children);
    } else {
      ++w->leaves;
      if (w->areas) w->areas[node.state] += area_of(shift);
      if (w->emit && w->emit(w->context, current.v, node.state) != 0) return kPaintStopped;
    }
    // The next node: the next child of the innermost frame with one left.
    while (depth > 0 && stack[depth - 1].next == 0) --depth;
    if (depth == 0) break;
    Frame* f = &stack[depth - 1];
    int child = --f->next;
    shift = f->shift + child_area_shift(f->split, child);
    if (w->corners) current = f->children[child];
  }
  return reader.next == reader.start ? kPaintOk : kPaintTrailing;
}

}  // namespace

int paint_check(const char* text, const char* end, int32_t* leaves) {
  Walk w{nullptr, nullptr, nullptr, nullptr, 0};
  int status = walk(text, end, &w);
  if (leaves) *leaves = status == kPaintOk ? w.leaves : 0;
  return status;
}

int paint_decode(const char* text, const char* end, const float corners[3][3], PaintLeafFn emit,
                 void* context) {
  int status = paint_check(text, end, nullptr);
  if (status != kPaintOk) return status;
  Walk w{corners, emit, context, nullptr, 0};
  return walk(text, end, &w);
}

int paint_state_areas(const char* text, const char* end, uint64_t areas[kPaintMaxState + 1]) {
  memset(areas, 0, sizeof(uint64_t) * (kPaintMaxState + 1));
  Walk w{nullptr, nullptr, nullptr, areas, 0};
  int status = walk(text, end, &w);
  if (status != kPaintOk) memset(areas, 0, sizeof(uint64_t) * (kPaintMaxState + 1));
  return status;
}

int paint_main_state(const char* text, const char* end, uint32_t* state) {
  uint64_t areas[kPaintMaxState + 1];
  *state = 0;
  int status = paint_state_areas(text, end, areas);
  if (status != kPaintOk) return status;
  for (uint32_t s = 1; s <= kPaintMaxState; ++s)
    if (areas[s] > areas[*state]) *state = s;
  return status;
}
