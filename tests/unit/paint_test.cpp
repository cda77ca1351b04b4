// Painted-triangle trees: hand-built strings for each split and special side,
// the areas, and the strings refused whole.
#include "paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "guarded_text.h"

namespace {

// The triangle every case splits and the points its children may use.
enum Point { V0, V1, V2, M01, M12, M20 };
const float kPoints[6][3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};

struct Leaf {
  Point p[3];
  uint32_t state;
};

struct Collected {
  std::vector<std::vector<float>> corners;
  std::vector<uint32_t> states;
  int stop_after = -1;
};

int collect(void* context, const float corners[3][3], uint32_t state) {
  Collected* c = static_cast<Collected*>(context);
  c->corners.push_back(std::vector<float>(&corners[0][0], &corners[0][0] + 9));
  c->states.push_back(state);
  return c->stop_after >= 0 && static_cast<int>(c->states.size()) >= c->stop_after;
}

int decode(const std::string& s, Collected* out) {
  GuardedText text(s);
  return paint_decode(text.begin(), text.end(), kPoints, collect, out);
}

// Strings are written with the root's digit last: the stream, reversed.
std::string from_stream(std::string stream) {
  std::reverse(stream.begin(), stream.end());
  return stream;
}

// A chain of 2-way splits n deep, each with a leaf beside the next split.
std::string chain(int n) {
  std::string stream;
  for (int i = 0; i < n; ++i) stream += "1";
  stream += "4";
  for (int i = 0; i < n; ++i) stream += "8";
  return from_stream(stream);
}

// A full tree of 4-way splits, depth levels deep.
std::string full(int depth) {
  if (depth == 0) return "4";
  std::string stream = "3";
  const std::string child = full(depth - 1);
  for (int i = 0; i < 4; ++i) stream += child;
  return stream;
}

}  // namespace

TEST(Paint, LeavesFollowTheSplitRuleForEverySplitAndSide) {
  struct Case {
    const char* text;
    std::vector<Leaf> leaves;  // in string order: the last child first
  } cases[] = {
      {"4", {{{V0, V1, V2}, 1}}},
      {"8", {{{V0, V1, V2}, 2}}},
      {"0", {{{V0, V1, V2}, 0}}},
      {"0C", {{{V0, V1, V2}, 3}}},
      {"1c", {{{V0, V1, V2}, 4}}},
      {"DC", {{{V0, V1, V2}, 16}}},
      {"00EC", {{{V0, V1, V2}, 17}}},
      {"2aEC", {{{V0, V1, V2}, 17 + 0x2A}}},
      {"FFEC", {{{V0, V1, V2}, kPaintMaxState}}},
      // Two children, the side opposite the special corner split.
      {"481", {{{M12, V2, V0}, 2}, {{V0, V1, M12}, 1}}},
      {"485", {{{M20, V0, V1}, 2}, {{V1, V2, M20}, 1}}},
      {"489", {{{M01, V1, V2}, 2}, {{V2, V0, M01}, 1}}},
      // Three children, the side opposite the special corner kept.
      {"0C842", {{{V1, V2, M20}, 1}, {{M01, V1, M20}, 2}, {{V0, M01, M20}, 3}}},
      {"0C846", {{{V2, V0, M01}, 1}, {{M12, V2, M01}, 2}, {{V1, M12, M01}, 3}}},
      {"0C84A", {{{V0, V1, M12}, 1}, {{M20, V0, M12}, 2}, {{V2, M20, M12}, 3}}},
      // Four children; the middle one last.
      {"8401C3",
       {{{M01, M12, M20}, 4}, {{M12, V2, M20}, 0}, {{M01, V1, M12}, 1}, {{V0, M01, M20}, 2}}},
      {"8401C7",
       {{{M12, M20, M01}, 4}, {{M20, V0, M01}, 0}, {{M12, V2, M20}, 1}, {{V1, M12, M01}, 2}}},
  };
  for (const Case& c : cases) {
    Collected got;
    ASSERT_EQ(decode(c.text, &got), kPaintOk) << c.text;
    ASSERT_EQ(got.states.size(), c.leaves.size()) << c.text;
    for (size_t i = 0; i < c.leaves.size(); ++i) {
      EXPECT_EQ(got.states[i], c.leaves[i].state) << c.text << " leaf " << i;
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
          EXPECT_EQ(got.corners[i][k * 3 + j], kPoints[c.leaves[i].p[k]][j])
              << c.text << " leaf " << i << " corner " << k;
    }
  }
}

TEST(Paint, AreasAndMainState) {
  const uint64_t whole = uint64_t(1) << 62;
  struct Case {
    const char* text;
    std::vector<std::pair<uint32_t, uint64_t>> areas;
    uint32_t main;
  } cases[] = {
      {"4", {{1, whole}}, 1},
      {"481", {{1, whole / 2}, {2, whole / 2}}, 1},  // a tie: the lower state
      {"0C842", {{1, whole / 2}, {2, whole / 4}, {3, whole / 4}}, 1},
      {"44811", {{1, whole / 4 * 3}, {2, whole / 4}}, 1},  // a split inside a split
      {"8880C3", {{3, whole / 4}, {2, whole / 4 * 3}}, 2},
  };
  for (const Case& c : cases) {
    uint64_t areas[kPaintMaxState + 1];
    GuardedText text(c.text);
    ASSERT_EQ(paint_state_areas(text.begin(), text.end(), areas), kPaintOk) << c.text;
    uint64_t expected[kPaintMaxState + 1] = {};
    for (auto& a : c.areas) expected[a.first] = a.second;
    for (uint32_t s = 0; s <= kPaintMaxState; ++s)
      EXPECT_EQ(areas[s], expected[s]) << c.text << " " << s;
    uint32_t main = 99;
    EXPECT_EQ(paint_main_state(text.begin(), text.end(), &main), kPaintOk);
    EXPECT_EQ(main, c.main) << c.text;
  }
  // The deepest leaves of the deepest accepted tree keep exact shares.
  uint64_t areas[kPaintMaxState + 1];
  const std::string deep = chain(kPaintMaxDepth);
  EXPECT_EQ(paint_state_areas(deep.data(), deep.data() + deep.size(), areas), kPaintOk);
  EXPECT_EQ(areas[2], whole - (whole >> kPaintMaxDepth));
  EXPECT_EQ(areas[1], whole >> kPaintMaxDepth);
}

TEST(Paint, RefusedStringsEmitNothing) {
  const std::string too_long(static_cast<size_t>(kPaintMaxDigits) + 1, '4');
  std::string too_many = from_stream(full(9));  // 349,525 nodes
  ASSERT_LT(too_many.size(), static_cast<size_t>(kPaintMaxDigits));
  struct Case {
    std::string text;
    int status;
  } cases[] = {
      {"", kPaintEmpty},
      {"4G", kPaintBadDigit},
      {"4 ", kPaintBadDigit},
      {"1", kPaintTruncated},    // a split with no children
      {"41", kPaintTruncated},   // a split with one of two
      {"C", kPaintTruncated},    // an extended state with no digit after it
      {"0EC", kPaintTruncated},  // a long state with one of its two digits
      {"FC", kPaintBadState},
      {"48", kPaintTrailing},    // a digit before the root's tree
      {"G481", kPaintTrailing},  // never read: the tree ends first
      {"44D", kPaintBadSide},    // special side 3
      {too_long, kPaintTooLong},
      {chain(kPaintMaxDepth + 1), kPaintTooDeep},
      {too_many, kPaintTooManyNodes},
  };
  for (const Case& c : cases) {
    Collected got;
    EXPECT_EQ(decode(c.text, &got), c.status) << c.text.substr(0, 16);
    EXPECT_TRUE(got.states.empty()) << c.text.substr(0, 16);
    int32_t leaves = -1;
    GuardedText text(c.text);
    EXPECT_EQ(paint_check(text.begin(), text.end(), &leaves), c.status);
    EXPECT_EQ(leaves, 0);
    uint32_t main = 99;
    EXPECT_EQ(paint_main_state(text.begin(), text.end(), &main), c.status);
    EXPECT_EQ(main, 0u);
  }
  // The deepest accepted tree, and a callback that stops.
  Collected got;
  EXPECT_EQ(decode(chain(kPaintMaxDepth), &got), kPaintOk);
  EXPECT_EQ(got.states.size(), static_cast<size_t>(kPaintMaxDepth + 1));
  Collected stopped;
  stopped.stop_after = 2;
  EXPECT_EQ(decode("0C842", &stopped), kPaintStopped);
  EXPECT_EQ(stopped.states.size(), 2u);
}
