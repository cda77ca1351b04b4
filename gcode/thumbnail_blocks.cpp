#include "thumbnail_blocks.h"

#include <cstring>

namespace {
struct Line {
  const char* p;    // first byte after the comment mark and blanks
  const char* end;  // the line end (before CR/LF)
};
}  // namespace

static bool blank(char c) {
  return c == ' ' || c == '\t';
}

static bool starts(const char* p, const char* end, const char* word) {
  const size_t n = strlen(word);
  return static_cast<size_t>(end - p) >= n && memcmp(p, word, n) == 0;
}

// A comment line's text after ';' and blanks; false for other lines.
static bool comment_text(const char* line, const char* end, Line* out) {
  const char* p = line;
  while (p < end && blank(*p)) p++;
  if (p >= end || *p != ';') return false;
  p++;
  while (p < end && blank(*p)) p++;
  const char* e = end;
  while (e > p && (e[-1] == '\r' || blank(e[-1]))) e--;
  out->p = p;
  out->end = e;
  return true;
}

static const char* const kTags[] = {"thumbnail_PNG", "thumbnail_JPG", "thumbnail_QOI",
                                     "thumbnail", "png", "jpg"};

// "TAG begin" at the start of the comment: the tag's index, else -1; *rest
// is set after "begin".
static int begin_tag(const Line& l, const char** rest) {
  for (int i = 0; i < 6; i++) {
    const size_t n = strlen(kTags[i]);
    if (starts(l.p, l.end, kTags[i]) && starts(l.p + n, l.end, " begin")) {
      *rest = l.p + n + 6;
      return i;
    }
  }
  return -1;
}

static bool end_tag(const Line& l, int tag) {
  const size_t n = strlen(kTags[tag]);
  return starts(l.p, l.end, kTags[tag]) && static_cast<size_t>(l.end - l.p) == n + 4 &&
         memcmp(l.p + n, " end", 4) == 0;
}

// Up to 5 decimal digits (0 when none or more).
static int32_t read_edge(const char** p, const char* end) {
  int32_t v = 0;
  int digits = 0;
  while (*p < end && **p >= '0' && **p <= '9') {
    if (digits < 6) v = v * 10 + (**p - '0');
    digits++;
    (*p)++;
  }
  return digits >= 1 && digits <= 5 ? v : 0;
}

int gcode_find_pictures(const char* text, uint64_t length, GcodePictureBlock* blocks, int max) {
  if (!text) return 0;
  int found = 0;
  int open = -1;  // the tag of the block being read
  GcodePictureBlock current = {};
  const char* p = text;
  const char* const stop = text + length;
  while (p < stop && found < max) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(stop - p)));
    const char* line_end = nl ? nl : stop;
    Line l;
    if (comment_text(p, line_end, &l)) {
      const char* rest = nullptr;
      const int tag = begin_tag(l, &rest);
      if (tag >= 0) {
        while (rest < l.end && blank(*rest)) rest++;
        current = GcodePictureBlock{};
        current.width = read_edge(&rest, l.end);
        if (rest < l.end && (*rest == 'x' || *rest == '*')) {
          rest++;
          current.height = read_edge(&rest, l.end);
        }
        if (current.height == 0) current.width = 0;
        current.begin = static_cast<uint64_t>((nl ? nl + 1 : stop) - text);
        open = tag;
      } else if (open >= 0 && end_tag(l, open)) {
        current.end = static_cast<uint64_t>(p - text);
        blocks[found++] = current;
        open = -1;
      } else if (open < 0 && starts(l.p, l.end, "thumbnail: data:image/")) {
        const char* comma = static_cast<const char*>(memchr(l.p, ',', static_cast<size_t>(l.end - l.p)));
        if (comma && starts(comma - 7, l.end, ";base64")) {
          GcodePictureBlock one = {};
          one.begin = static_cast<uint64_t>(comma + 1 - text);
          one.end = static_cast<uint64_t>(l.end - text);
          blocks[found++] = one;
        }
      }
    } else if (open >= 0) {
      // A line that is not a comment ends the block unfinished.
      const char* q = p;
      while (q < line_end && (blank(*q) || *q == '\r')) q++;
      if (q < line_end) open = -1;
    }
    if (!nl) break;
    p = nl + 1;
  }
  return found;
}

void gcode_picture_order(const int32_t (*edges)[2], int count, int32_t size, int* order) {
  // Rank: 0 fits (ascending edge), 1 too small (descending), 2 unknown.
  auto rank = [&](int i, int64_t* key) {
    const int64_t longest = edges[i][0] > edges[i][1] ? edges[i][0] : edges[i][1];
    if (longest <= 0) {
      *key = 0;
      return 2;
    }
    if (longest >= size) {
      *key = longest;
      return 0;
    }
    *key = -longest;
    return 1;
  };
  for (int i = 0; i < count; i++) order[i] = i;
  // Insertion sort: few pictures, and stable.
  for (int i = 1; i < count; i++) {
    const int moving = order[i];
    int64_t mk;
    const int mr = rank(moving, &mk);
    int j = i - 1;
    while (j >= 0) {
      int64_t k;
      const int r = rank(order[j], &k);
      if (r < mr || (r == mr && k <= mk)) break;
      order[j + 1] = order[j];
      j--;
    }
    order[j + 1] = moving;
  }
}

int gcode_looks_like_text(const uint8_t* data, uint64_t length) {
  if (!data) return 0;
  const uint64_t limit = length < 65536 ? length : 65536;
  const char* text = reinterpret_cast<const char*>(data);
  const char* p = text;
  const char* const stop = text + limit;
  int commands = 0, gm = 0, keyword = 0;
  while (p < stop && commands < 64) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(stop - p)));
    const char* line_end = nl ? nl : stop;
    if (!nl && limit == 65536 && length > limit) break;  // a line cut by the window is not judged
    for (const char* q = p; q < line_end; q++) {
      if (*q == 0) return 0;
    }
    const char* q = p;
    while (q < line_end && (blank(*q) || *q == '\r')) q++;
    if (q < line_end) {
      if (*q == ';') {
        Line l;
        comment_text(q, line_end, &l);
        const char* rest = nullptr;
        if (begin_tag(l, &rest) >= 0 || starts(l.p, l.end, "generated by") ||
            starts(l.p, l.end, "FLAVOR:") || starts(l.p, l.end, "HEADER_BLOCK_START") ||
            starts(l.p, l.end, "Generated with"))
          keyword = 1;
      } else {
        char c = *q;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == 'N') {  // a line number before the command
          q++;
          while (q < line_end && *q >= '0' && *q <= '9') q++;
          while (q < line_end && blank(*q)) q++;
          c = q < line_end ? *q : 0;
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        const bool digit = q + 1 < line_end && q[1] >= '0' && q[1] <= '9';
        if ((c == 'G' || c == 'M' || c == 'T') && digit) {
          if (c != 'T') gm = 1;
          commands++;
        } else {
          // Firmware macros (Klipper's PRINT_START, EXCLUDE_OBJECT_DEFINE):
          // an upper-case word of two or more, tolerated but not evidence.
          const char* w = q;
          while (w < line_end && ((*w >= 'A' && *w <= 'Z') || (*w >= '0' && *w <= '9') || *w == '_'))
            w++;
          if (w - q < 2 || (w < line_end && !blank(*w) && *w != '\r')) return 0;
        }
      }
    }
    if (!nl) break;
    p = nl + 1;
  }
  return gm || (commands == 0 && keyword);
}
