// The slicers' configuration parts: a forward scan over tags (XML) or tokens
// (JSON) in place, no tree and no copies of the text.
#include "slicer3mf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "colour.h"

namespace {

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// [begin, end) of a piece of text.
struct Span {
  const char* begin;
  const char* end;
};

bool span_is(Span s, const char* word) {
  const size_t n = strlen(word);
  return static_cast<size_t>(s.end - s.begin) == n && memcmp(s.begin, word, n) == 0;
}

Span trim(Span s) {
  while (s.begin < s.end && is_space(*s.begin)) ++s.begin;
  while (s.end > s.begin && is_space(s.end[-1])) --s.end;
  return s;
}

// Decimal digits with blanks around them, at most UINT32_MAX.
bool parse_u32(Span s, uint32_t* out) {
  s = trim(s);
  if (s.begin == s.end) return false;
  uint64_t v = 0;
  for (const char* p = s.begin; p < s.end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

bool parse_i32(Span s, int32_t* out) {
  uint32_t v;
  if (!parse_u32(s, &v) || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// ---- XML tags, one after another.

struct Tag {
  Span name;
  const char* attrs;  // after the name
  const char* end;    // the '>' (or "/>")
  bool closing;       // </name>
  bool empty;         // <name .../>
};

const char* find_text(const char* p, const char* end, const char* pattern) {
  const size_t n = strlen(pattern);
  for (; end - p >= static_cast<ptrdiff_t>(n); ++p)
    if (*p == pattern[0] && memcmp(p, pattern, n) == 0) return p;
  return nullptr;
}

// The next element tag at or after *p (comments, declarations and processing
// instructions skipped). Returns false at the end or at a tag cut off by it.
bool next_tag(const char** p, const char* end, Tag* tag) {
  const char* s = *p;
  for (;;) {
    s = static_cast<const char*>(memchr(s, '<', static_cast<size_t>(end - s)));
    if (!s) return false;
    if (end - s >= 4 && memcmp(s, "<!--", 4) == 0) {
      s = find_text(s + 4, end, "-->");
      if (!s) return false;
      s += 3;
      continue;
    }
    if (end - s >= 2 && s[1] == '?') {
      s = find_text(s + 2, end, "?>");
      if (!s) return false;
      s += 2;
      continue;
    }
    if (end - s >= 2 && s[1] == '!') {
      s = static_cast<const char*>(memchr(s, '>', static_cast<size_t>(end - s)));
      if (!s) return false;
      ++s;
      continue;
    }
    break;
  }
  const char* q = s + 1;
  tag->closing = q < end && *q == '/';
  if (tag->closing) ++q;
  tag->name.begin = q;
  while (q < end && !is_space(*q) && *q != '/' && *q != '>') ++q;
  tag->name.end = q;
  tag->attrs = q;
  char quote = 0;
  for (; q < end; ++q) {
    if (quote) {
      if (*q == quote) quote = 0;
    } else if (*q == '"' || *q == '\'') {
      quote = *q;
    } else if (*q == '>') {
      break;
    }
  }
  if (q >= end) return false;
  tag->end = q;
  tag->empty = q > tag->attrs && q[-1] == '/';
  *p = q + 1;
  return true;
}

// The value of attribute name in the tag, without its quotes.
bool tag_attr(const Tag& tag, const char* name, Span* value) {
  const char* p = tag.attrs;
  const char* end = tag.end;
  while (p < end) {
    while (p < end && is_space(*p)) ++p;
    const char* n = p;
    while (p < end && !is_space(*p) && *p != '=' && *p != '/' && *p != '>') ++p;
    Span key{n, p};
    while (p < end && is_space(*p)) ++p;
    if (p >= end || *p != '=') {
      if (p == n) ++p;  // a stray byte: step over it
      continue;
    }
    ++p;
    while (p < end && is_space(*p)) ++p;
    if (p >= end) return false;
    Span v;
    if (*p == '"' || *p == '\'') {
      const char quote = *p++;
      v.begin = p;
      while (p < end && *p != quote) ++p;
      v.end = p;
      if (p < end) ++p;
    } else {
      v.begin = p;
      while (p < end && !is_space(*p) && *p != '/' && *p != '>') ++p;
      v.end = p;
    }
    if (span_is(key, name)) {
      *value = v;
      return true;
    }
  }
  return false;
}

// ---- Growing arrays with caps.

template <typename T>
bool grow(T** items, int32_t count, int32_t* capacity, int32_t cap) {
  if (count < *capacity) return true;
  int32_t next = *capacity ? *capacity * 2 : 16;
  if (next > cap) next = cap;
  T* grown = static_cast<T*>(realloc(*items, sizeof(T) * static_cast<size_t>(next)));
  if (!grown) return false;
  *items = grown;
  *capacity = next;
  return true;
}

uint8_t part_type(Span name) {
  if (span_is(name, "normal_part") || span_is(name, "ModelPart")) return kPartNormal;
  if (span_is(name, "modifier_part") || span_is(name, "ParameterModifier")) return kPartModifier;
  if (span_is(name, "negative_part") || span_is(name, "NegativeVolume")) return kPartNegative;
  if (span_is(name, "support_blocker") || span_is(name, "SupportBlocker"))
    return kPartSupportBlocker;
  if (span_is(name, "support_enforcer") || span_is(name, "SupportEnforcer"))
    return kPartSupportEnforcer;
  return kPartOther;
}

enum Flavour { kBambu, kPrusa };

struct Reader {
  SlicerModel* m;
  int32_t object_capacity, part_capacity, plate_capacity, item_capacity;
  // Open elements: the index of the record being filled, -1 when none is
  // open, -2 when one is open but left out (cap, or no usable id).
  int32_t object, part, plate, item;
};

constexpr int32_t kNone = -1;
constexpr int32_t kSkipped = -2;

// Returns false when memory runs out.
bool open_tag(Reader* r, const Tag& tag, Flavour flavour) {
  SlicerModel* m = r->m;
  Span v;
  if (span_is(tag.name, "object")) {
    if (r->object != kNone) return true;  // nested objects: not a shape either writer has
    int32_t slot = kSkipped;
    uint32_t id;
    if (tag_attr(tag, "id", &v) && parse_u32(v, &id)) {
      if (m->object_count >= kMaxSlicerObjects) {
        m->truncated = 1;
      } else {
        if (!grow(&m->objects, m->object_count, &r->object_capacity, kMaxSlicerObjects))
          return false;
        slot = m->object_count++;
        m->objects[slot] = SlicerObject{id, 0, m->part_count, 0};
      }
    }
    if (!tag.empty) r->object = slot;
    return true;
  }
  const char* part_tag = flavour == kBambu ? "part" : "volume";
  if (span_is(tag.name, part_tag)) {
    if (r->object == kNone || r->part != kNone) return true;
    int32_t slot = kSkipped;
    if (r->object >= 0) {
      SlicerPart part{0, 0, UINT32_MAX, 0, kPartNormal};
      bool usable = true;
      if (flavour == kBambu) {
        usable = tag_attr(tag, "id", &v) && parse_u32(v, &part.id);
        if (tag_attr(tag, "subtype", &v)) part.type = part_type(trim(v));
      } else {
        part.id = static_cast<uint32_t>(m->objects[r->object].part_count);
        usable = tag_attr(tag, "firstid", &v) && parse_u32(v, &part.first_triangle) &&
                 tag_attr(tag, "lastid", &v) && parse_u32(v, &part.last_triangle) &&
                 part.first_triangle <= part.last_triangle;
      }
      if (usable) {
        if (m->part_count >= kMaxSlicerParts) {
          m->truncated = 1;
        } else {
          if (!grow(&m->parts, m->part_count, &r->part_capacity, kMaxSlicerParts)) return false;
          slot = m->part_count++;
          m->parts[slot] = part;
          m->objects[r->object].part_count++;
        }
      }
    }
    if (!tag.empty) r->part = slot;
    return true;
  }
  if (flavour == kBambu && span_is(tag.name, "plate")) {
    if (r->object != kNone || r->plate != kNone || tag.empty) return true;
    int32_t slot = kSkipped;
    if (m->plate_count >= kMaxSlicerPlates) {
      m->truncated = 1;
    } else {
      if (!grow(&m->plates, m->plate_count, &r->plate_capacity, kMaxSlicerPlates)) return false;
      slot = m->plate_count++;
      m->plates[slot] = SlicerPlate{-1, m->item_count, 0};
    }
    r->plate = slot;
    return true;
  }
  if (flavour == kBambu && span_is(tag.name, "model_instance")) {
    if (r->plate == kNone || r->item != kNone || tag.empty) return true;
    int32_t slot = kSkipped;
    if (r->plate >= 0) {
      if (m->item_count >= kMaxSlicerPlateItems) {
        m->truncated = 1;
      } else {
        if (!grow(&m->items, m->item_count, &r->item_capacity, kMaxSlicerPlateItems)) return false;
        slot = m->item_count++;
        m->items[slot] = SlicerPlateItem{0, 0, 0};
        m->plates[r->plate].item_count++;
      }
    }
    r->item = slot;
    return true;
  }
  if (span_is(tag.name, "metadata")) {
    Span key, value;
    if (!tag_attr(tag, "key", &key) || !tag_attr(tag, "value", &value)) return true;
    if (r->item != kNone) {
      if (r->item < 0) return true;
      SlicerPlateItem* it = &m->items[r->item];
      if (span_is(key, "object_id")) parse_u32(value, &it->object_id);
      if (span_is(key, "instance_id")) parse_u32(value, &it->instance_id);
      if (span_is(key, "identify_id")) parse_u32(value, &it->identify_id);
    } else if (r->plate != kNone) {
      if (r->plate >= 0 && span_is(key, "plater_id")) parse_i32(value, &m->plates[r->plate].id);
    } else if (r->part != kNone) {
      if (r->part < 0) return true;
      SlicerPart* p = &m->parts[r->part];
      if (span_is(key, "extruder")) parse_i32(value, &p->extruder);
      if (span_is(key, "volume_type")) p->type = part_type(trim(value));
    } else if (r->object >= 0) {
      if (span_is(key, "extruder")) parse_i32(value, &m->objects[r->object].extruder);
    }
  }
  return true;
}

void close_tag(Reader* r, const Tag& tag, Flavour flavour) {
  if (span_is(tag.name, "object")) {
    r->object = r->part = kNone;
  } else if (span_is(tag.name, flavour == kBambu ? "part" : "volume")) {
    r->part = kNone;
  } else if (span_is(tag.name, "plate")) {
    r->plate = r->item = kNone;
  } else if (span_is(tag.name, "model_instance")) {
    r->item = kNone;
  }
}

int read_model(const char* text, size_t size, SlicerModel* out, Flavour flavour) {
  *out = SlicerModel{};
  if (!text) return 1;
  Reader r{out, 0, 0, 0, 0, kNone, kNone, kNone, kNone};
  const char* p = text;
  const char* end = text + size;
  Tag tag;
  while (next_tag(&p, end, &tag)) {
    if (tag.closing) {
      close_tag(&r, tag, flavour);
    } else if (!open_tag(&r, tag, flavour)) {
      slicer_model_free(out);
      return 0;
    }
  }
  std::stable_sort(out->objects, out->objects + out->object_count,
                   [](const SlicerObject& a, const SlicerObject& b) { return a.id < b.id; });
  return 1;
}

// ---- JSON: just enough to find one top-level array of strings.

const char* skip_space(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  return p;
}

// A string at p (its opening quote): its contents, escapes left as they are.
const char* scan_string(const char* p, const char* end, Span* s) {
  ++p;
  s->begin = p;
  while (p < end && *p != '"') p += (*p == '\\' && end - p >= 2) ? 2 : 1;
  if (p >= end) return nullptr;
  s->end = p;
  return p + 1;
}

// Steps over one value of any kind; null when the text ends inside it.
const char* skip_value(const char* p, const char* end) {
  int64_t depth = 0;
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      Span s;
      p = scan_string(p, end, &s);
      if (!p) return nullptr;
      if (depth == 0) return p;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return p;  // the end of the enclosing container
      if (--depth == 0) return p + 1;
    } else if (depth == 0 && (c == ',' || is_space(c))) {
      return p;
    }
    ++p;
  }
  return depth == 0 ? p : nullptr;
}

}  // namespace

uint32_t filament_colour(const FilamentColours* colours, int32_t extruder) {
  if (!colours || extruder < 1 || extruder > colours->count) return kNoColour;
  return colours->colour[extruder - 1];
}

int read_bambu_filament_colours(const char* text, size_t size, FilamentColours* out) {
  out->count = 0;
  if (!text) return 0;
  const char* end = text + size;
  const char* p = skip_space(text, end);
  if (p >= end || *p != '{') return 0;
  ++p;
  for (;;) {
    p = skip_space(p, end);
    if (p >= end || *p != '"') return 0;
    Span key;
    p = scan_string(p, end, &key);
    if (!p) return 0;
    p = skip_space(p, end);
    if (p >= end || *p != ':') return 0;
    p = skip_space(p + 1, end);
    if (span_is(key, "filament_colour") && p < end && *p == '[') {
      p = skip_space(p + 1, end);
      while (p < end && *p == '"') {
        Span item;
        p = scan_string(p, end, &item);
        if (!p) break;
        if (out->count < kMaxFilaments) {
          uint32_t colour = kNoColour;
          if (!parse_hex_colour(item.begin, item.end, &colour)) colour = kNoColour;
          out->colour[out->count++] = colour;
        }
        p = skip_space(p, end);
        if (p < end && *p == ',') p = skip_space(p + 1, end);
      }
      if (!p || p >= end || *p != ']') {
        out->count = 0;
        return 0;
      }
      return 1;
    }
    p = skip_value(p, end);
    if (!p) return 0;
    p = skip_space(p, end);
    if (p >= end || *p != ',') return 0;  // '}' (the object's end) or broken
    ++p;
  }
}

namespace {

// The value of the "; name = value" line, without its line end.
bool prusa_line(const char* text, const char* end, const char* name, Span* value) {
  const size_t n = strlen(name);
  for (const char* p = text; p < end;) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    const char* q = p;
    if (q < eol && *q == ';') {
      q = skip_space(q + 1, eol);
      if (static_cast<size_t>(eol - q) >= n && memcmp(q, name, n) == 0) {
        q = skip_space(q + n, eol);
        if (q < eol && *q == '=') {
          *value = trim(Span{q + 1, eol});
          return true;
        }
      }
    }
    p = eol + (eol < end ? 1 : 0);
  }
  return false;
}

// Splits a ';'-separated list into colours (entries may be quoted).
int32_t prusa_colours(Span list, uint32_t colours[kMaxFilaments]) {
  int32_t count = 0;
  const char* p = list.begin;
  while (p <= list.end && count < kMaxFilaments) {
    const char* sep = static_cast<const char*>(memchr(p, ';', static_cast<size_t>(list.end - p)));
    if (!sep) sep = list.end;
    Span item = trim(Span{p, sep});
    if (item.end - item.begin >= 2 && item.begin[0] == '"' && item.end[-1] == '"') {
      ++item.begin;
      --item.end;
    }
    uint32_t colour = kNoColour;
    if (!parse_hex_colour(item.begin, item.end, &colour)) colour = kNoColour;
    colours[count++] = colour;
    if (sep == list.end) break;
    p = sep + 1;
  }
  return count;
}

}  // namespace

int read_prusa_colours(const char* text, size_t size, FilamentColours* out) {
  out->count = 0;
  if (!text) return 0;
  const char* end = text + size;
  Span extruder, filament;
  const bool has_extruder = prusa_line(text, end, "extruder_colour", &extruder);
  const bool has_filament = prusa_line(text, end, "filament_colour", &filament);
  if (!has_extruder && !has_filament) return 0;
  static_assert(kMaxFilaments <= 256, "two lists on the stack");
  uint32_t by_extruder[kMaxFilaments], by_filament[kMaxFilaments];
  const int32_t ne = has_extruder ? prusa_colours(extruder, by_extruder) : 0;
  const int32_t nf = has_filament ? prusa_colours(filament, by_filament) : 0;
  out->count = std::max(ne, nf);
  for (int32_t i = 0; i < out->count; ++i) {
    uint32_t c = i < ne ? by_extruder[i] : kNoColour;
    if (!colour_is_set(c) && i < nf) c = by_filament[i];
    out->colour[i] = c;
  }
  return 1;
}

int read_bambu_model_settings(const char* text, size_t size, SlicerModel* out) {
  return read_model(text, size, out, kBambu);
}

int read_prusa_model_config(const char* text, size_t size, SlicerModel* out) {
  return read_model(text, size, out, kPrusa);
}

void slicer_model_free(SlicerModel* model) {
  free(model->objects);
  free(model->parts);
  free(model->plates);
  free(model->items);
  *model = SlicerModel{};
}

const SlicerObject* slicer_find_object(const SlicerModel* model, uint32_t id) {
  const SlicerObject* begin = model->objects;
  const SlicerObject* end = begin + model->object_count;
  const SlicerObject* it =
      std::lower_bound(begin, end, id, [](const SlicerObject& o, uint32_t v) { return o.id < v; });
  return it != end && it->id == id ? it : nullptr;
}

int32_t slicer_part_extruder(const SlicerModel* model, uint32_t object_id, uint32_t part_id) {
  const SlicerObject* o = slicer_find_object(model, object_id);
  if (!o) return 0;
  for (int32_t i = 0; i < o->part_count; ++i) {
    const SlicerPart& p = model->parts[o->first_part + i];
    if (p.id == part_id) return p.extruder > 0 ? p.extruder : o->extruder;
  }
  return o->extruder;
}

const SlicerPart* slicer_find_volume(const SlicerModel* model, uint32_t object_id,
                                     uint32_t triangle) {
  const SlicerObject* o = slicer_find_object(model, object_id);
  if (!o) return nullptr;
  for (int32_t i = 0; i < o->part_count; ++i) {
    const SlicerPart& p = model->parts[o->first_part + i];
    if (triangle >= p.first_triangle && triangle <= p.last_triangle) return &p;
  }
  return nullptr;
}

const SlicerPlate* slicer_find_plate(const SlicerModel* model, int32_t id) {
  for (int32_t i = 0; i < model->plate_count; ++i)
    if (model->plates[i].id == id) return &model->plates[i];
  return nullptr;
}
