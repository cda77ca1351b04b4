#include "toolpath.h"

#include <cstdlib>
#include <cstring>

#include "colour.h"

static const uint32_t kFirstAllocation = 1024;

int toolpath_init(Toolpath* path, uint32_t budget) {
  memset(path, 0, sizeof *path);
  if (budget < 1) budget = 1;
  if (budget > 0x3FFFFFFFu) budget = 0x3FFFFFFFu;
  path->capacity = 2 * budget;
  path->stride = 1;
  path->allocated = path->capacity < kFirstAllocation ? path->capacity : kFirstAllocation;
  path->segments = static_cast<ToolpathSegment*>(malloc(sizeof(ToolpathSegment) * path->allocated));
  if (!path->segments) {
    path->allocated = 0;
    return -1;
  }
  return 0;
}

void toolpath_free(Toolpath* path) {
  free(path->segments);
  memset(path, 0, sizeof *path);
}

// Keeps every other segment once the buffer is full, so that what is kept is
// always every stride-th segment met.
static void add_segment(Toolpath* path, const ToolpathSegment* s) {
  const uint64_t index = path->seen++;
  if (path->failed || index % path->stride != 0) return;
  if (path->count == path->capacity) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < path->count; i += 2) path->segments[kept++] = path->segments[i];
    path->count = kept;
    path->stride *= 2;
    if (index % path->stride != 0) return;
  }
  if (path->count == path->allocated) {
    uint32_t grown = path->allocated * 2;
    if (grown > path->capacity || grown < path->allocated) grown = path->capacity;
    ToolpathSegment* block =
        static_cast<ToolpathSegment*>(realloc(path->segments, sizeof(ToolpathSegment) * grown));
    if (!block) {
      path->failed = 1;
      return;
    }
    path->segments = block;
    path->allocated = grown;
  }
  path->segments[path->count++] = *s;
}

void scanner_init(GcodeScanner* scanner, Toolpath* path) {
  memset(scanner, 0, sizeof *scanner);
  scanner->path = path;
  scanner->width = kToolpathDefaultWidth;
  scanner->scale = 1.0f;
}

static bool blank(char c) {
  return c == ' ' || c == '\t';
}

static const double kPow10d[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                                 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A G-code number at *p: sign, digits, point, digits, as slicers write them
// ("-12.345", ".5", "7."). G-code has no exponent: an 'E' after the digits
// is the extruder's word. Up to 15 digits are read exactly (one correctly
// rounded division in double, then to float); a number with more is
// refused, as is no number at all.
static bool read_number(const char** p, const char* end, float* value) {
  const char* q = *p;
  bool negative = false;
  if (q < end && (*q == '-' || *q == '+')) {
    negative = *q == '-';
    q++;
  }
  uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
  while (q < end && *q >= '0' && *q <= '9') {
    if (digits < 16) mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
    digits++;
    q++;
  }
  if (q < end && *q == '.') {
    q++;
    while (q < end && *q >= '0' && *q <= '9') {
      if (digits < 16) mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
      digits++;
      decimals++;
      q++;
    }
  }
  *p = q;
  if (digits == 0 || digits > 15) return false;
  const double v = static_cast<double>(mantissa) / kPow10d[decimals];
  *value = static_cast<float>(negative ? -v : v);
  return true;
}

namespace {
struct Words {
  float value[26];
  uint32_t seen;  // bit per letter
};
}  // namespace

static bool has(const Words& w, char letter) {
  return (w.seen >> (letter - 'A')) & 1u;
}

// The words after the command; false when a value is not a finite number.
static bool read_words(const char* p, const char* end, Words* w) {
  w->seen = 0;
  memset(w->value, 0, sizeof w->value);
  while (p < end) {
    char c = *p;
    if (c == ';' || c == '(') break;
    if (blank(c) || c == '\r') {
      p++;
      continue;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return false;
    p++;
    float v = 0.0f;
    const char* before = p;
    if (!read_number(&p, end, &v)) {
      // A letter without a number (G28 X) counts as named with 0.
      if (p == before && (p == end || blank(*p) || *p == ';' || *p == '\r' ||
                          (*p >= 'A' && *p <= 'Z'))) {
        v = 0.0f;
      } else {
        return false;
      }
    }
    if (v > 1.0e9f || v < -1.0e9f) return false;
    w->value[c - 'A'] = v;
    w->seen |= 1u << (c - 'A');
  }
  return true;
}

static bool in_range(const float v[3]) {
  for (int a = 0; a < 3; a++) {
    if (!(v[a] <= kToolpathMaxCoordinate && v[a] >= -kToolpathMaxCoordinate)) return false;
  }
  return true;
}

static void extrude(GcodeScanner* s, const float from[3], const float to[3]) {
  if (from[0] == to[0] && from[1] == to[1] && from[2] == to[2]) return;
  if (!in_range(from) || !in_range(to)) return;
  ToolpathSegment seg;
  memcpy(seg.a, from, sizeof seg.a);
  memcpy(seg.b, to, sizeof seg.b);
  seg.width = s->width;
  seg.tool = s->tool;
  add_segment(s->path, &seg);
}

// Square root by the IEEE operation (exact on every platform).
static float root(float v) {
  return __builtin_sqrtf(v);
}

// An arc from a to b about centre c (in the XY plane, z and the extruder
// advancing evenly), drawn as 2^k chords: each halving puts the arc's
// midpoint at the centre plus the radius along the chord's midpoint
// direction, so only square roots are needed.
static void arc(GcodeScanner* s, const float a[3], const float b[3], const float c[2],
                bool clockwise) {
  const float ax = a[0] - c[0], ay = a[1] - c[1];
  const float r = root(ax * ax + ay * ay);
  if (!(r > 1e-4f) || !(r < kToolpathMaxCoordinate)) {
    extrude(s, a, b);
    return;
  }
  // Up to 64 points: [points[0], points[n]] holds the arc.
  float points[65][3];
  int n = 1;
  memcpy(points[0], a, sizeof points[0]);
  memcpy(points[1], b, sizeof points[1]);
  const float bx = b[0] - c[0], by = b[1] - c[1];
  const float cross = ax * by - ay * bx;
  const bool full = a[0] == b[0] && a[1] == b[1];
  // The first split: through the point opposite the chord's midpoint when
  // the arc turns more than half a circle (or a whole one).
  {
    float mx = (ax + bx) * 0.5f, my = (ay + by) * 0.5f;
    const bool major = full || (clockwise ? cross > 0.0f : cross < 0.0f);
    float len = root(mx * mx + my * my);
    if (full || len < 1e-6f * r) {
      // Perpendicular to a, on the side the arc turns to.
      mx = clockwise ? ay : -ay;
      my = clockwise ? -ax : ax;
      len = r;
    } else if (major) {
      mx = -mx;
      my = -my;
    }
    const float k = r / len;
    memcpy(points[2], b, sizeof points[2]);
    points[1][0] = c[0] + mx * k;
    points[1][1] = c[1] + my * k;
    points[1][2] = (a[2] + b[2]) * 0.5f;
    n = 2;
    if (full) {
      // Quarter turns: each half circle in two, so that every chord spans
      // less than half a circle and its midpoint shows the arc's side.
      const float qx = points[1][0] - c[0], qy = points[1][1] - c[1];
      const float z0 = a[2], z1 = b[2];
      const float quarter[5][3] = {{a[0], a[1], z0},
                                   {c[0] + qx, c[1] + qy, z0 + (z1 - z0) * 0.25f},
                                   {c[0] - ax, c[1] - ay, z0 + (z1 - z0) * 0.5f},
                                   {c[0] - qx, c[1] - qy, z0 + (z1 - z0) * 0.75f},
                                   {b[0], b[1], z1}};
      memcpy(points, quarter, sizeof quarter);
      n = 4;
    }
  }
  while (n < 64) {
    const float dx = points[1][0] - points[0][0], dy = points[1][1] - points[0][1];
    if (dx * dx + dy * dy < 0.25f) break;  // chords under half a millimetre
    float next[65][3];
    for (int i = 0; i < n; i++) {
      memcpy(next[2 * i], points[i], sizeof next[0]);
      const float mx = (points[i][0] + points[i + 1][0]) * 0.5f - c[0];
      const float my = (points[i][1] + points[i + 1][1]) * 0.5f - c[1];
      const float len = root(mx * mx + my * my);
      const float k = len > 0.0f ? r / len : 0.0f;
      next[2 * i + 1][0] = c[0] + mx * k;
      next[2 * i + 1][1] = c[1] + my * k;
      next[2 * i + 1][2] = (points[i][2] + points[i + 1][2]) * 0.5f;
    }
    memcpy(next[2 * n], points[n], sizeof next[0]);
    n *= 2;
    memcpy(points, next, sizeof(float) * 3 * static_cast<size_t>(n + 1));
  }
  for (int i = 0; i < n; i++) extrude(s, points[i], points[i + 1]);
}

static void move(GcodeScanner* s, const Words& w, int kind) {
  float to[3];
  const char axes[3] = {'X', 'Y', 'Z'};
  for (int a = 0; a < 3; a++) {
    to[a] = s->position[a];
    if (has(w, axes[a])) {
      const float v = w.value[axes[a] - 'A'] * s->scale;
      to[a] = s->relative ? s->position[a] + v : v;
    }
  }
  float e = s->extruder;
  if (has(w, 'E')) {
    const float v = w.value['E' - 'A'] * s->scale;
    e = s->relative_e ? s->extruder + v : v;
  }
  const bool extruding = e > s->extruder;
  if (extruding && kind <= 1) {
    extrude(s, s->position, to);
  } else if (extruding) {
    float centre[2];
    bool valid = true;
    if (has(w, 'I') || has(w, 'J')) {
      centre[0] = s->position[0] + (has(w, 'I') ? w.value['I' - 'A'] * s->scale : 0.0f);
      centre[1] = s->position[1] + (has(w, 'J') ? w.value['J' - 'A'] * s->scale : 0.0f);
    } else if (has(w, 'R')) {
      // The centre on the chord's perpendicular bisector; a negative R
      // takes the longer arc.
      const float r = w.value['R' - 'A'] * s->scale;
      const float dx = to[0] - s->position[0], dy = to[1] - s->position[1];
      const float d2 = dx * dx + dy * dy;
      const float h2 = r * r - d2 * 0.25f;
      if (!(d2 > 0.0f)) {
        valid = false;
      } else {
        const float h = h2 > 0.0f ? root(h2) : 0.0f;
        const float d = root(d2);
        float side = (kind == 2) ? 1.0f : -1.0f;  // clockwise: centre to the right
        if (r < 0.0f) side = -side;
        centre[0] = s->position[0] + dx * 0.5f + side * h * dy / d;
        centre[1] = s->position[1] + dy * 0.5f - side * h * dx / d;
      }
    } else {
      valid = false;
    }
    if (valid && in_range(s->position) && in_range(to)) {
      arc(s, s->position, to, centre, kind == 2);
    } else {
      extrude(s, s->position, to);
    }
  }
  memcpy(s->position, to, sizeof to);
  s->extruder = e;
}

static bool word_is(const char* p, const char* end, const char* word) {
  const size_t n = strlen(word);
  return static_cast<size_t>(end - p) >= n && memcmp(p, word, n) == 0;
}

static void comment(GcodeScanner* s, const char* p, const char* end) {
  p++;  // ';'
  while (p < end && blank(*p)) p++;
  const char* value = nullptr;
  if (word_is(p, end, "WIDTH:")) value = p + 6;
  if (word_is(p, end, "LINE_WIDTH:")) value = p + 11;
  if (value) {
    while (value < end && blank(*value)) value++;
    float w = 0.0f;
    if (read_number(&value, end, &w) && w >= 0.01f && w <= 10.0f) s->width = w;
    return;
  }
  if (word_is(p, end, "filament_colour") && s->path->colour_count == 0) {
    p += 15;
    while (p < end && blank(*p)) p++;
    if (p >= end || *p != '=') return;
    p++;
    int tool = 0;
    while (p < end && tool < kToolpathMaxTools) {
      while (p < end && (blank(*p) || *p == '"')) p++;
      const char* stop = p;
      while (stop < end && *stop != ';' && *stop != ',' && *stop != '"' && *stop != '\r') stop++;
      uint32_t colour = kNoColour;
      const char* e = stop;
      while (e > p && blank(e[-1])) e--;
      if (e > p) parse_hex_colour(p, e, &colour);
      s->path->colours[tool++] = colour;
      if (stop >= end || *stop == '\r') break;
      p = stop + 1;
    }
    s->path->colour_count = tool;
  }
}

static void line(GcodeScanner* s, const char* p, const char* end) {
  while (p < end && blank(*p)) p++;
  if (p >= end) return;
  if (*p == ';') {
    comment(s, p, end);
    return;
  }
  char c = *p;
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'N') {  // line number
    p++;
    while (p < end && *p >= '0' && *p <= '9') p++;
    while (p < end && blank(*p)) p++;
    if (p >= end) return;
    c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (c != 'G' && c != 'M' && c != 'T') return;
  p++;
  int code = 0, digits = 0;
  while (p < end && *p >= '0' && *p <= '9' && digits < 6) {
    code = code * 10 + (*p - '0');
    p++;
    digits++;
  }
  if (digits == 0 || (p < end && *p >= '0' && *p <= '9')) return;
  if (p < end && *p == '.') return;  // G29.1 and the like: not a move
  if (c == 'T') {
    if (code < kToolpathMaxTools) s->tool = code;
    return;
  }
  if (c == 'M') {
    if (code == 82) s->relative_e = 0;
    if (code == 83) s->relative_e = 1;
    return;
  }
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3: {
      Words w;
      if (!read_words(p, end, &w)) return;
      move(s, w, code);
      return;
    }
    case 20:
      s->scale = 25.4f;
      return;
    case 21:
      s->scale = 1.0f;
      return;
    case 90:
      s->relative = 0;
      s->relative_e = 0;
      return;
    case 91:
      s->relative = 1;
      s->relative_e = 1;
      return;
    case 28:
    case 92: {
      Words w;
      if (!read_words(p, end, &w)) return;
      const char axes[4] = {'X', 'Y', 'Z', 'E'};
      const bool none = (w.seen & ((1u << ('X' - 'A')) | (1u << ('Y' - 'A')) | (1u << ('Z' - 'A')) |
                                   (1u << ('E' - 'A')))) == 0;
      for (int a = 0; a < 4; a++) {
        if (code == 28 && a == 3) break;
        if (!none && !has(w, axes[a])) continue;
        // G92 without an axis, and G28, set zero; never a value not read.
        const float v = code == 92 && has(w, axes[a]) ? w.value[axes[a] - 'A'] * s->scale : 0.0f;
        if (a < 3) {
          s->position[a] = v;
        } else {
          s->extruder = v;
        }
      }
      return;
    }
    default:
      return;
  }
}

void scanner_feed(GcodeScanner* s, const char* text, size_t length) {
  const char* p = text;
  const char* const stop = text + length;
  while (p < stop) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(stop - p)));
    if (!nl) {
      // Keep the start of the line for the next piece.
      const size_t n = static_cast<size_t>(stop - p);
      const size_t room = kToolpathMaxLine - s->line_used;
      const size_t take = n < room ? n : room;
      memcpy(s->line + s->line_used, p, take);
      s->line_used += take;
      if (take < n) s->line_overflow = 1;
      return;
    }
    if (s->line_used > 0 || s->line_overflow) {
      const size_t n = static_cast<size_t>(nl - p);
      const size_t room = kToolpathMaxLine - s->line_used;
      const size_t take = n < room ? n : room;
      memcpy(s->line + s->line_used, p, take);
      s->line_used += take;
      line(s, s->line, s->line + s->line_used);
      s->line_used = 0;
      s->line_overflow = 0;
    } else {
      const char* end = nl - p > static_cast<ptrdiff_t>(kToolpathMaxLine) ? p + kToolpathMaxLine : nl;
      line(s, p, end);
    }
    p = nl + 1;
  }
}

void scanner_finish(GcodeScanner* s) {
  if (s->line_used > 0) line(s, s->line, s->line + s->line_used);
  s->line_used = 0;
  s->line_overflow = 0;
}
