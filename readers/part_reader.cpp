// 3MF model parts: one pass over each part's XML, from memory or inflated
// piece by piece from its package entry, collecting up to 128 object
// definitions per part, the p:path names of the other parts, and the root
// part's build element.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blocks.h"
#include "builder.h"
#include "builder_internal.h"
#include "part_window.h"
#include "properties3mf.h"
#include "zip.h"

// Bytes of a package entry inflated at a time: the window and the
// inflater's output stay in cache while the scan reads them.
static const size_t kWindowBytes = 262144;
static const size_t kFirstVertexFloats = 65536;
static const size_t kFirstTriangleInts = 131072;
static const int kFirstObjectCapacity = 8;
// Keeps 3 x count in int32 range for every per-object array.
static const int32_t kMaxObjectElements = INT32_MAX / 3 - 1;
// ZIP entry names are at most this long, so longer references name nothing.
static const size_t kMaxPartName = 65535;
static const uint32_t kFnvBasis = 2166136261u;  // FNV-1a, 32 bits
static const uint32_t kFnvPrime = 16777619u;

// Length of a p:path value: up to a quote, an apostrophe, '>', a zero byte
// or the document end, as names are read.
size_t path_length(const char* p, const char* doc_end) {
  const char* q = p;
  while (q < doc_end && *q != '"' && *q != '\'' && *q != '>' && *q != 0) q++;
  return static_cast<size_t>(q - p);
}

// Hash of a part name under the package rules: one leading '/' dropped,
// ASCII letters folded to lower case.
static uint32_t part_name_hash(const char* name, size_t length) {
  if (length > 0 && name[0] == '/') {
    name++;
    length--;
  }
  uint32_t h = kFnvBasis;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
    h = (h ^ c) * kFnvPrime;
  }
  return h;
}

// The slot holding the part of that name, or the empty slot where it would
// go. The table is never full: it has twice as many slots as parts.
static int name_slot(const ModelParts* parts, const char* name, size_t length) {
  uint32_t s = part_name_hash(name, length) % kPartSlots;
  for (;;) {
    const int k = parts->slots[s] - 1;
    if (k < 0) return static_cast<int>(s);
    const char* known = parts->parts[k].name;
    if (part_names_equal(known, strlen(known), name, length)) return static_cast<int>(s);
    s = (s + 1) % kPartSlots;
  }
}

int model_parts_find(const ModelParts* parts, const char* name, size_t length) {
  return parts->slots[name_slot(parts, name, length)] - 1;
}

// Adds a part named [name, name + length) with an empty table. Returns its
// index, or -1 when memory runs out.
static int add_part(ModelParts* parts, const char* name, size_t length) {
  char* copy = nullptr;
  if (name) {
    copy = static_cast<char*>(malloc(length + 1));
    if (!copy) return -1;
    memcpy(copy, name, length);
    copy[length] = 0;
  }
  PartTable* t = &parts->parts[parts->count];
  memset(t, 0, sizeof *t);
  t->name = copy;
  if (copy) parts->slots[name_slot(parts, copy, length)] = static_cast<int16_t>(parts->count + 1);
  return parts->count++;
}

// The part a p:path value names, registered on first sight. -1 when there
// are already kMaxOtherParts, the name is too long, or memory runs out:
// the reference then names an unknown object.
static int resolve_path(ModelParts* parts, const char* value, const char* doc_end) {
  const size_t length = path_length(value, doc_end);
  if (length > kMaxPartName) return -1;
  const int known = model_parts_find(parts, value, length);
  if (known >= 0) return known;
  if (parts->count > kMaxOtherParts) return -1;
  return add_part(parts, value, length);
}

static void free_object_arrays(ObjectDef* o) {
  big_block_free(o->vertices, o->vertex_capacity * sizeof(float));
  big_block_free(o->triangles, o->triangle_capacity * sizeof(int32_t));
  free(o->colours);
  o->colours = nullptr;
  o->colour_capacity = 0;
  free(o->paint_at);
  free(o->paint_text);
  o->paint_at = nullptr;
  o->paint_text = nullptr;
  o->paint_capacity = 0;
  o->paint_text_length = o->paint_text_capacity = 0;
  o->vertices = nullptr;
  o->triangles = nullptr;
  o->vertex_capacity = 0;
  o->triangle_capacity = 0;
  o->vertex_count = 0;
  o->triangle_count = 0;
}

// Makes room for three more values at count, doubling from first. Refuses
// (leaving the block as it was) when memory runs out or the count would
// leave int32 range.
template <typename T>
static bool grow_for_three(T** block, size_t* capacity, int32_t count, size_t first) {
  if (count >= kMaxObjectElements) return false;
  const size_t need = 3 * (static_cast<size_t>(count) + 1);
  if (need <= *capacity) return true;
  size_t cap = *capacity ? *capacity : first;
  while (cap < need) cap *= 2;
  void* grown = big_block_grow(*block, *capacity * sizeof(T), cap * sizeof(T));
  if (!grown) return false;
  *block = static_cast<T*>(grown);
  *capacity = cap;
  return true;
}

// A slot for one more object in t. Null when memory runs out.
static ObjectDef* next_object_slot(PartTable* t) {
  if (t->count == t->capacity) {
    int cap = t->capacity ? t->capacity * 2 : kFirstObjectCapacity;
    if (cap > kMaxObjects) cap = kMaxObjects;
    void* grown = realloc(t->objects, sizeof(ObjectDef) * static_cast<size_t>(cap));
    if (!grown) return nullptr;
    t->objects = static_cast<ObjectDef*>(grown);
    t->capacity = cap;
  }
  return &t->objects[t->count];
}

// The bytes of pattern at p, when [p, bound) holds them.
static inline bool has_text(const char* p, const char* bound, const char* pattern, size_t n) {
  return static_cast<size_t>(bound - p) >= n && memcmp(p, pattern, n) == 0;
}

// At a '<', whether the test for "<vertex" and its kin can see their name
// and delimiter without reaching the window's end.
static const ptrdiff_t kLookahead = 16;

static inline const char* next_lt(const char* p, const char* lim) {
  // Between the elements of a mesh there are only a few blanks.
  for (int i = 0; i < 8 && p < lim; i++, p++) {
    if (*p == '<') return p;
  }
  return p < lim ? static_cast<const char*>(memchr(p, '<', static_cast<size_t>(lim - p))) : nullptr;
}

enum BuildSearch { kFindBuild, kFindBuildClose, kBuildFound, kNoBuildWanted };

// One pass over a model part: its objects, and for the root the build
// element, found exactly where whole-document searches find them. An object
// runs from "<object" + (' ' or '>') to the first "</object>" after it
// (which must not end the document); inside it every '<' is looked at in
// turn, except inside the vertex, triangle and component tags read, which
// end at their first '>'. An object without its "</object>" is not read,
// and nothing after it either; so its parts named with p:path are
// registered only once it closes.
struct PartReader {
  ModelParts* parts;
  int index;
  Window* w;
  ObjectDef object;  // the object being read, when reading_object
  int32_t reading_object;
  int32_t object_failed;        // its arrays could not grow
  char* paths[kMaxComponents];  // its components' p:path values (malloc'd), in the root
  size_t path_lengths[kMaxComponents];
  int32_t objects_done;
  int32_t no_memory;
  BuildSearch build;
  uint64_t build_at;  // offset of "<build"
  uint64_t build_close_at;
  // With colours: the property group being read, the object's own property
  // group (-1 none) and index, and the last group a reference found.
  GroupReader group;
  int32_t object_group;
  uint32_t object_index;
  int32_t group_cache;
};

static void drop_paths(PartReader* r) {
  for (int i = 0; i < kMaxComponents; i++) {
    free(r->paths[i]);
    r->paths[i] = nullptr;
  }
}

// Tests the '<' at q for the build element's start tag, or its end tag from
// six bytes after the start on; [q, bound) holds what the test reads.
static void check_build(PartReader* r, const char* q, const char* bound) {
  Window* w = r->w;
  const uint64_t at = offset_of(w, q);
  if (r->build == kFindBuild) {
    if (at + 7 < w->length && has_text(q, bound, "<build", 6) && bound - q >= 7 &&
        (q[6] == ' ' || q[6] == '>')) {
      r->build = kFindBuildClose;
      r->build_at = at;
      if (w->entry) {
        w->copying = 1;
        w->copy_from = at;
      }
    }
  } else if (r->build == kFindBuildClose) {
    if (at >= r->build_at + 6 && at + 8 < w->length && has_text(q, bound, "</build>", 8)) {
      r->build = kBuildFound;
      r->build_close_at = at;
      if (w->entry) {
        if (!copy_up_to(w, q + 8)) r->no_memory = 1;
        w->copying = 0;
      }
    }
  }
}

static void add_vertex(PartReader* r, const float v[3]) {
  ObjectDef* o = &r->object;
  if (r->object_failed) return;
  if (!grow_for_three(&o->vertices, &o->vertex_capacity, o->vertex_count, kFirstVertexFloats)) {
    free_object_arrays(o);
    r->object_failed = 1;
    return;
  }
  float* at = o->vertices + 3 * static_cast<size_t>(o->vertex_count);
  at[0] = v[0];
  at[1] = v[1];
  at[2] = v[2];
  o->vertex_count++;
}

// Gives triangle index of the object its own colour; the per-triangle array
// is made on the first colour that differs from the object's, the earlier
// triangles getting the object's.
static void set_triangle_colour(PartReader* r, int32_t index, uint32_t colour) {
  ObjectDef* o = &r->object;
  if (!o->colours && colour == o->default_colour) return;
  if (index >= o->colour_capacity) {
    int64_t capacity = o->colour_capacity ? 2 * static_cast<int64_t>(o->colour_capacity) : 1024;
    while (capacity <= index) capacity *= 2;
    uint32_t* grown = static_cast<uint32_t*>(
        realloc(o->colours, static_cast<size_t>(capacity) * sizeof(uint32_t)));
    if (!grown) {
      // Without memory for colours the object draws in its own colour.
      free(o->colours);
      o->colours = nullptr;
      o->colour_capacity = 0;
      return;
    }
    const int32_t from = o->colours ? o->colour_capacity : 0;
    for (int64_t i = from; i < capacity; i++) grown[i] = o->default_colour;
    o->colours = grown;
    o->colour_capacity = static_cast<int32_t>(capacity);
  }
  o->colours[index] = colour;
}

// Keeps the paint string [text, end) of triangle index; without memory or
// room under the cap the triangle stays unpainted.
static void set_triangle_paint(PartReader* r, int32_t index, const char* text, const char* end) {
  ObjectDef* o = &r->object;
  const size_t n = static_cast<size_t>(end - text);
  if (n == 0 || n >= kMaxPaintText - o->paint_text_length) return;
  if (index >= o->paint_capacity) {
    int64_t capacity = o->paint_capacity ? 2 * static_cast<int64_t>(o->paint_capacity) : 1024;
    while (capacity <= index) capacity *= 2;
    uint32_t* grown = static_cast<uint32_t*>(
        realloc(o->paint_at, static_cast<size_t>(capacity) * sizeof(uint32_t)));
    if (!grown) return;
    for (int64_t i = o->paint_capacity; i < capacity; i++) grown[i] = 0;
    o->paint_at = grown;
    o->paint_capacity = static_cast<int32_t>(capacity);
  }
  const uint64_t need = static_cast<uint64_t>(o->paint_text_length) + n + 1;
  if (need > o->paint_text_capacity) {
    uint64_t capacity =
        o->paint_text_capacity ? 2 * static_cast<uint64_t>(o->paint_text_capacity) : 65536;
    while (capacity < need) capacity *= 2;
    if (capacity > kMaxPaintText) capacity = kMaxPaintText;
    char* grown = static_cast<char*>(realloc(o->paint_text, static_cast<size_t>(capacity)));
    if (!grown) return;
    o->paint_text = grown;
    o->paint_text_capacity = static_cast<uint32_t>(capacity);
  }
  memcpy(o->paint_text + o->paint_text_length, text, n);
  o->paint_text[o->paint_text_length + n] = 0;
  o->paint_at[index] = o->paint_text_length + 1;
  o->paint_text_length += static_cast<uint32_t>(n + 1);
}

static void add_triangle(PartReader* r, const uint32_t v[3]) {
  ObjectDef* o = &r->object;
  if (r->object_failed) return;
  if (!grow_for_three(&o->triangles, &o->triangle_capacity, o->triangle_count,
                      kFirstTriangleInts)) {
    free_object_arrays(o);
    r->object_failed = 1;
    return;
  }
  int32_t* at = o->triangles + 3 * static_cast<size_t>(o->triangle_count);
  at[0] = static_cast<int32_t>(v[0]);
  at[1] = static_cast<int32_t>(v[1]);
  at[2] = static_cast<int32_t>(v[2]);
  o->triangle_count++;
  if (o->colours) set_triangle_colour(r, o->triangle_count - 1, o->default_colour);
}

// Reads the object's start tag [open, end] (end its first '>').
static void begin_object(PartReader* r, const char* open, const char* end) {
  ObjectDef* o = &r->object;
  memset(o, 0, sizeof *o);
  AttrSet a;
  scan_attrs(&a, open + 7, end);
  // Every value ends at the tag's '>' at the latest.
  const char* tag_end = end + 1;
  if (a.value[kAttrId]) o->id = static_cast<int32_t>(xml_read_uint(a.value[kAttrId], tag_end));
  if (a.value[kAttrName]) xml_read_name(a.value[kAttrName], tag_end, o->name);
  if (o->name[0] == 0) snprintf(o->name, sizeof o->name, "Objekt %d", o->id);
  o->non_model = !xml_is_model_type(a.value[kAttrType], tag_end);
  if (r->parts->colours) {
    const PartTable* t = &r->parts->parts[r->index];
    r->object_group =
        a.value[kAttrPid]
            ? find_group(t, static_cast<int32_t>(xml_read_uint(a.value[kAttrPid], tag_end)),
                         &r->group_cache)
            : -1;
    r->object_index = a.value[kAttrPindex] ? xml_read_uint(a.value[kAttrPindex], tag_end) : 0;
    o->default_colour = group_colour(t, r->object_group, r->object_index);
  }
  r->reading_object = 1;
  r->object_failed = 0;
}

// Ends the object at its "</object>": stored when it has a mesh or
// components, its p:path references registered.
static void end_object(PartReader* r) {
  ObjectDef* o = &r->object;
  r->reading_object = 0;
  PartTable* t = &r->parts->parts[r->index];
  ObjectDef* slot = r->object_failed ? nullptr : next_object_slot(t);
  if (!slot) {
    free_object_arrays(o);
    drop_paths(r);
    r->no_memory = 1;
    return;
  }
  for (int i = 0; i < o->component_count; i++) {
    if (r->paths[i]) {
      o->components[i].part = resolve_path(r->parts, r->paths[i], r->paths[i] + r->path_lengths[i]);
    }
  }
  drop_paths(r);
  if (o->vertex_count > 0 && o->triangle_count > 0) {
    o->has_mesh = 1;
  } else {
    free_object_arrays(o);
  }
  if (o->has_mesh || o->has_components) {
    *slot = *o;
    t->count++;
    if (slot->id == 0) slot->id = t->count;
  }
  if (t->count >= kMaxObjects) r->objects_done = 1;
}

enum ChildTag { kTagVertex, kTagTriangle, kTagComponent };

// The colour and paint of the triangle just added, from its tag's
// attributes a; only when the parts are read with colours.
static void triangle_properties(PartReader* r, const AttrSet* props, const char* tag_end) {
  ObjectDef* o = &r->object;
  const AttrSet& a = *props;
  if (r->parts->colours && !r->object_failed && (a.value[kAttrPid] || a.value[kAttrP1])) {
    const uint32_t colour = triangle_colour(&r->parts->parts[r->index], props, tag_end,
                                            r->object_group, r->object_index, &r->group_cache);
    set_triangle_colour(r, o->triangle_count - 1, colour);
  }
  const char* paint =
      a.value[kAttrPaintColor] ? a.value[kAttrPaintColor] : a.value[kAttrMmuSegmentation];
  if (r->parts->colours && !r->object_failed && paint) {
    const char* stop = paint;
    while (stop < tag_end && *stop != '"' && *stop != '\'' && *stop != '>') stop++;
    set_triangle_paint(r, o->triangle_count - 1, paint, stop);
  }
}

// Reads a vertex, triangle or component tag by its attributes, [q, end]
// (end its first '>').
static void read_child(PartReader* r, ChildTag kind, const char* q, int name_length,
                       const char* end) {
  ObjectDef* o = &r->object;
  AttrSet a;
  scan_attrs(&a, q + name_length, end);
  const char* tag_end = end + 1;
  if (kind == kTagVertex) {
    if (!a.value[kAttrX] || !a.value[kAttrY] || !a.value[kAttrZ]) return;
    const float v[3] = {fast_float(a.value[kAttrX], tag_end), fast_float(a.value[kAttrY], tag_end),
                        fast_float(a.value[kAttrZ], tag_end)};
    add_vertex(r, v);
  } else if (kind == kTagTriangle) {
    if (!a.value[kAttrV1] || !a.value[kAttrV2] || !a.value[kAttrV3]) return;
    const uint32_t v[3] = {xml_read_uint(a.value[kAttrV1], tag_end),
                           xml_read_uint(a.value[kAttrV2], tag_end),
                           xml_read_uint(a.value[kAttrV3], tag_end)};
    add_triangle(r, v);
    triangle_properties(r, &a, tag_end);
  } else {
    // The container tag "<components" matches too and only sets the flag.
    if (!o->has_components) {
      o->has_components = 1;
      o->component_count = 0;
    }
    if (o->component_count >= kMaxComponents || !a.value[kAttrObjectId]) return;
    const int i = o->component_count++;
    ComponentRef* ref = &o->components[i];
    ref->object_id = static_cast<int32_t>(xml_read_uint(a.value[kAttrObjectId], tag_end));
    ref->part = r->index;
    if (r->index == 0 && a.value[kAttrPath]) {
      const size_t n = path_length(a.value[kAttrPath], tag_end);
      if (n > kMaxPartName) {
        ref->part = -1;
      } else {
        r->paths[i] = static_cast<char*>(malloc(n + 1));
        if (r->paths[i]) {
          memcpy(r->paths[i], a.value[kAttrPath], n);
          r->paths[i][n] = 0;
          r->path_lengths[i] = n;
        } else {
          r->object_failed = 1;
        }
      }
    }
    ref->has_transform = 0;
    if (a.value[kAttrTransform]) {
      ref->has_transform = mat3mf_parse(a.value[kAttrTransform], tag_end, &ref->transform);
    }
  }
}

// A child tag of the object at q read by its attributes. Returns where the
// search goes on, or null when reading ends.
static const char* general_child(PartReader* r, const char* q, ChildTag kind, int name_length) {
  Window* w = r->w;
  const char* end = find_gt(w, &q);
  // No '>' up to the end: the object never closes, and no build element
  // can end after here.
  if (!end) return nullptr;
  // A "</object>" inside the tag closes the object: the tag's '>' is its '>'.
  const char* close =
      end - q > 8 && memcmp(end - 8, "</object>", 9) == 0 && offset_of(w, end - 8) + 9 < w->length
          ? end - 8
          : nullptr;
  if (r->build == kFindBuild || r->build == kFindBuildClose) {
    for (const char* s = q + 1; s <= end; s++) {
      s = static_cast<const char*>(memchr(s, '<', static_cast<size_t>(end + 1 - s)));
      if (!s) break;
      check_build(r, s, end + 1);
    }
  }
  // A "<vertex" right before "</object>" is not read.
  if (!close || close - q > 7) read_child(r, kind, q, name_length, end);
  if (close) end_object(r);
  return end + 1;
}

// At the '<' q inside an object. Returns where the search goes on, or null
// when reading ends.
static const char* in_object(PartReader* r, const char* q) {
  const char* lim = r->w->lim;
  const ptrdiff_t avail = lim - q;
  if (avail >= 7 && q[1] == 'v' && memcmp(q, "<vertex", 7) == 0) {
    float v[3];
    if (const char* end = xml_plain_vertex(q + 7, lim, v)) {
      add_vertex(r, v);
      return end + 1;
    }
    return general_child(r, q, kTagVertex, 7);
  }
  if (avail >= 9 && q[1] == 't' && memcmp(q, "<triangle", 9) == 0) {
    uint32_t v[3];
    if (const char* end = xml_plain_triangle(q + 9, lim, v)) {
      add_triangle(r, v);
      return end + 1;
    }
    // Files coloured per triangle write the properties the same plain way.
    AttrSet props;
    if (r->parts->colours) {
      if (const char* end = xml_plain_triangle_props(q + 9, lim, v, &props)) {
        add_triangle(r, v);
        triangle_properties(r, &props, end + 1);
        return end + 1;
      }
    }
    return general_child(r, q, kTagTriangle, 9);
  }
  if (avail >= 10 && q[1] == 'c' && memcmp(q, "<component", 10) == 0) {
    return general_child(r, q, kTagComponent, 10);
  }
  if (avail >= 9 && q[1] == '/' && memcmp(q, "</object>", 9) == 0 &&
      offset_of(r->w, q) + 9 < r->w->length) {
    end_object(r);
    return q + 9;
  }
  if (r->build == kFindBuild || r->build == kFindBuildClose) check_build(r, q, lim);
  return q + 1;
}

// At the '<' q between objects. Returns where the search goes on, or null
// when reading ends.
// A property tag at the '<' q between objects, read when the parts are read
// with colours. Returns where the search goes on (q + 1 for any other tag),
// or null when reading ends.
static const char* property_between_objects(PartReader* r, const char** qp) {
  Window* w = r->w;
  // The longest name and a prefix fit in 64 bytes: the window is moved on
  // until it holds them, so that every piece size reads the same.
  while (w->lim - *qp < 64) {
    const uint64_t at = offset_of(w, *qp);
    if (!window_more(w, *qp)) break;
    *qp = pointer_at(w, at);
  }
  if (w->failed) return nullptr;
  const char* q = *qp;
  const bool closing = w->lim - q >= 2 && q[1] == '/';
  const char* name = q + (closing ? 2 : 1);
  const PropertyTag kind = property_tag(name, w->lim);
  if (kind == kNotProperty) return q + 1;
  if (closing) {
    if (kind < kEntryBase) group_end(&r->group);
    return q + 1;
  }
  const char* end = find_gt(w, &q);
  if (!end) return nullptr;
  const char* attrs = q + 1;
  while (attrs < end && *attrs != ' ' && *attrs != '\t' && *attrs != '\r' && *attrs != '\n' &&
         *attrs != '/')
    attrs++;
  AttrSet a;
  scan_attrs(&a, attrs, end);
  PartTable* t = &r->parts->parts[r->index];
  const char* tag_end = end + 1;
  const int ok = kind < kEntryBase ? group_begin(t, &r->group, kind, &a, tag_end)
                                   : group_entry(t, &r->group, kind, &a, tag_end);
  if (!ok) r->no_memory = 1;
  if (kind < kEntryBase && end > q && end[-1] == '/') group_end(&r->group);
  return end + 1;
}

static const char* between_objects(PartReader* r, const char* q) {
  Window* w = r->w;
  if (r->build == kFindBuild || r->build == kFindBuildClose) check_build(r, q, w->lim);
  if (r->parts->colours && !r->objects_done && r->build != kBuildFound) {
    const char* next = property_between_objects(r, &q);
    if (next != q + 1) return next;
  }
  if (r->objects_done || w->lim - q < 8 || memcmp(q, "<object", 7) != 0 ||
      (q[7] != ' ' && q[7] != '>') || offset_of(w, q) + 8 >= w->length) {
    return q + 1;
  }
  const char* end = find_gt(w, &q);
  if (!end) return nullptr;
  begin_object(r, q, end);
  // Its children are searched from the start, its start tag included.
  return q + 1;
}

// Reads the part through the window to its end, or until nothing more can
// be found.
static void read_part(PartReader* r) {
  Window* w = r->w;
  const char* p = w->data;
  while (!r->no_memory && !w->failed) {
    if (r->objects_done && !r->reading_object &&
        (r->build == kBuildFound || r->build == kNoBuildWanted)) {
      break;
    }
    const char* q = next_lt(p, w->lim);
    if (!q) {
      if (!window_more(w, w->lim)) break;
      p = w->data;
      continue;
    }
    while (w->lim - q < kLookahead) {
      const uint64_t at = offset_of(w, q);
      if (!window_more(w, q)) break;
      q = pointer_at(w, at);
    }
    if (w->failed) break;
    p = r->reading_object ? in_object(r, q) : between_objects(r, q);
    if (!p) break;
  }
  if (r->reading_object) {
    free_object_arrays(&r->object);
    drop_paths(r);
    r->reading_object = 0;
  }
}

// Reads part index of parts through w, for the root with its build element
// (copied when copy_build is set, else pointing into the document).
static int read_through(ModelParts* parts, int index, Window* w, bool copy_build) {
  PartReader* r = static_cast<PartReader*>(calloc(1, sizeof(PartReader)));
  if (!r) return kPartNoMemory;
  r->parts = parts;
  r->index = index;
  r->w = w;
  r->build = index == 0 ? kFindBuild : kNoBuildWanted;
  group_reader_reset(&r->group);
  r->object_group = -1;
  r->group_cache = -1;
  read_part(r);
  window_drain(w);
  int status = w->failed ? kPartUnreadable : r->no_memory ? kPartNoMemory : kPartRead;
  if (status == kPartRead && r->build == kBuildFound) {
    const size_t n = static_cast<size_t>(r->build_close_at + 8 - r->build_at);
    if (w->entry == nullptr && copy_build) {
      // Read in place: the window still holds the whole document.
      w->copy = static_cast<char*>(malloc(n));
      if (w->copy) memcpy(w->copy, pointer_at(w, r->build_at), n);
    }
    if (!copy_build) {
      parts->build = pointer_at(w, r->build_at);
      parts->build_close = pointer_at(w, r->build_close_at);
    } else if (w->copy) {
      parts->build_copy = w->copy;
      w->copy = nullptr;
      parts->build = parts->build_copy;
      parts->build_close = parts->build_copy + (r->build_close_at - r->build_at);
    } else {
      status = kPartNoMemory;
    }
  }
  free(r);
  return status;
}

// Sets up parts with its root part named root_name, or returns false when
// memory runs out.
static bool parts_begin(ModelParts* parts, const char* root_name, int colours) {
  memset(parts, 0, sizeof *parts);
  parts->colours = colours ? 1 : 0;
  parts->parts =
      static_cast<PartTable*>(malloc(sizeof(PartTable) * static_cast<size_t>(1 + kMaxOtherParts)));
  if (!parts->parts) return false;
  return add_part(parts, root_name, root_name ? strlen(root_name) : 0) == 0;
}

// Registers the parts that the build items name with p:path.
static void register_item_parts(ModelParts* parts) {
  if (!parts->build) return;
  // Every item value ends by the "</build>" at the latest.
  const char* end = parts->build_close + 8;
  ItemCursor items;
  items_begin(&items, parts);
  AttrSet a;
  while (items_next(&items, &a)) {
    if (a.value[kAttrObjectId] && a.value[kAttrPath]) resolve_path(parts, a.value[kAttrPath], end);
  }
}

// Reads part index from the package entry at header. Returns a PartReadStatus.
static int read_entry(ModelParts* parts, int index, const uint8_t* package, uint64_t length,
                      uint64_t header, size_t piece) {
  ZipEntryReader entry;
  if (!zip_reader_open(&entry, package, length, header)) {
    zip_reader_close(&entry);
    return kPartUnreadable;
  }
  Window w;
  if (entry.stored) {
    window_in_place(&w, reinterpret_cast<const char*>(entry.stored), entry.size);
  } else {
    window_in_place(&w, nullptr, 0);
    w.length = entry.size;
    w.entry = &entry;
    w.cap = piece ? piece : kWindowBytes;
    w.buf = static_cast<char*>(malloc(w.cap));
    w.data = w.buf;
    w.lim = w.buf;
  }
  // Like a failed extraction, a window that cannot be had leaves the part unread.
  int status = w.data ? read_through(parts, index, &w, true) : kPartUnreadable;
  free(w.buf);
  free(w.copy);
  zip_reader_close(&entry);
  return status;
}

int model_parts_read_root(ModelParts* parts, const char* xml, uint64_t length,
                          const char* root_name, int colours) {
  if (!parts_begin(parts, root_name, colours)) {
    model_parts_free(parts);
    return 0;
  }
  Window w;
  window_in_place(&w, xml, length);
  if (read_through(parts, 0, &w, false) != kPartRead) {
    model_parts_free(parts);
    return 0;
  }
  register_item_parts(parts);
  return 1;
}

int model_parts_read_root_entry(ModelParts* parts, const uint8_t* package, uint64_t length,
                                uint64_t header, const char* root_name, size_t piece, int colours) {
  if (!parts_begin(parts, root_name, colours)) {
    model_parts_free(parts);
    return kPartNoMemory;
  }
  const int status = read_entry(parts, 0, package, length, header, piece);
  if (status != kPartRead) {
    model_parts_free(parts);
    return status;
  }
  register_item_parts(parts);
  return kPartRead;
}

int model_parts_read_part(ModelParts* parts, int index, const char* xml, uint64_t length) {
  if (index <= 0 || index >= parts->count) return 1;
  Window w;
  window_in_place(&w, xml, length);
  return read_through(parts, index, &w, false) == kPartRead ? 1 : 0;
}

int model_parts_read_part_entry(ModelParts* parts, int index, const uint8_t* package,
                                uint64_t length, uint64_t header, size_t piece) {
  if (index <= 0 || index >= parts->count) return kPartRead;
  PartTable* t = &parts->parts[index];
  const int before = t->count;
  const int status = read_entry(parts, index, package, length, header, piece);
  if (status == kPartUnreadable) {
    for (int i = before; i < t->count; i++) free_object_arrays(&t->objects[i]);
    t->count = before;
  }
  return status;
}

void model_parts_free(ModelParts* parts) {
  for (int k = 0; k < parts->count; k++) {
    PartTable* t = &parts->parts[k];
    for (int i = 0; i < t->count; i++) free_object_arrays(&t->objects[i]);
    free(t->objects);
    free(t->name);
    part_properties_free(t);
  }
  free(parts->parts);
  free(parts->build_copy);
  memset(parts, 0, sizeof *parts);
}
