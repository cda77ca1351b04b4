#include "properties3mf.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

static bool name_is(const char* name, const char* end, const char* word) {
  const size_t n = strlen(word);
  return static_cast<size_t>(end - name) >= n && memcmp(name, word, n) == 0 &&
         (static_cast<size_t>(end - name) == n || name[n] == ' ' || name[n] == '>' ||
          name[n] == '/' || name[n] == '\t' || name[n] == '\r' || name[n] == '\n');
}

PropertyTag property_tag(const char* name, const char* end) {
  // A prefix ends at the first ':' before any blank or '>'.
  for (const char* p = name; p < end && p - name < 64; p++) {
    if (*p == ':') {
      name = p + 1;
      break;
    }
    if (*p == ' ' || *p == '>' || *p == '/' || *p == '\t' || *p == '\r' || *p == '\n') break;
  }
  static const struct {
    const char* word;
    PropertyTag tag;
  } kNames[] = {
      {"basematerials", kGroupBase},
      {"colorgroup", kGroupColour},
      {"compositematerials", kGroupComposite},
      {"multiproperties", kGroupMulti},
      {"texture2dgroup", kGroupTexture},
      {"base", kEntryBase},
      {"color", kEntryColour},
      {"composite", kEntryComposite},
      {"multi", kEntryMulti},
      {"tex2coord", kEntryTexture},
  };
  for (const auto& n : kNames) {
    if (name_is(name, end, n.word)) return n.tag;
  }
  return kNotProperty;
}

void group_reader_reset(GroupReader* g) {
  memset(g, 0, sizeof *g);
  g->open = -1;
}

// Unsigned whole numbers separated by blanks, at most max of them.
static int32_t read_uint_list(const char* p, const char* end, uint32_t* out, int32_t max) {
  int32_t n = 0;
  while (p && n < max) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
    if (p >= end || *p < '0' || *p > '9') break;
    p = xml_scan_uint(p, end, &out[n++]);
  }
  return n;
}

int32_t find_group(const PartTable* t, int32_t id, int32_t* cache) {
  if (*cache >= 0 && *cache < t->group_count && t->groups[*cache].id == id) return *cache;
  for (int32_t i = 0; i < t->group_count; i++) {
    if (t->groups[i].id == id) {
      *cache = i;
      return i;
    }
  }
  return -1;
}

uint32_t group_colour(const PartTable* t, int32_t group, uint32_t index) {
  if (group < 0 || group >= t->group_count) return kNoColour;
  const PropertyGroup& g = t->groups[group];
  if (index >= static_cast<uint32_t>(g.count)) return kNoColour;
  return t->properties[g.first + static_cast<int32_t>(index)];
}

int group_begin(PartTable* t, GroupReader* g, PropertyTag kind, const AttrSet* a,
                const char* tag_end) {
  group_reader_reset(g);
  if (t->group_count >= kMaxPropertyGroups || !a->value[kAttrId]) return 1;
  if (t->group_count == t->group_capacity) {
    const int capacity = t->group_capacity ? 2 * t->group_capacity : 16;
    void* grown = realloc(t->groups, sizeof(PropertyGroup) * static_cast<size_t>(capacity));
    if (!grown) return 0;
    t->groups = static_cast<PropertyGroup*>(grown);
    t->group_capacity = capacity;
  }
  int32_t cache = -1;
  const int32_t id = static_cast<int32_t>(xml_read_uint(a->value[kAttrId], tag_end));
  // A repeated id keeps the first group, as references find it first.
  const bool repeated = find_group(t, id, &cache) >= 0;
  PropertyGroup* group = &t->groups[t->group_count];
  group->id = id;
  group->first = t->property_count;
  group->count = 0;
  g->kind = kind;
  g->open = t->group_count++;
  if (repeated) group->id = -1 - id;  // never found; its entries still take room, bounded
  if (kind == kGroupComposite) {
    int32_t base_cache = -1;
    g->base_group =
        a->value[kAttrMatId]
            ? find_group(t, static_cast<int32_t>(xml_read_uint(a->value[kAttrMatId], tag_end)),
                         &base_cache)
            : -1;
    g->mat_count = read_uint_list(a->value[kAttrMatIndices], tag_end, g->mat_indices, 32);
  } else if (kind == kGroupMulti) {
    uint32_t ids[16];
    g->layer_count = read_uint_list(a->value[kAttrPids], tag_end, ids, 16);
    for (int32_t i = 0; i < g->layer_count; i++) {
      int32_t layer_cache = -1;
      // A layer may not name the group itself; it is not in the table yet.
      g->layers[i] = find_group(t, static_cast<int32_t>(ids[i]), &layer_cache);
      if (g->layers[i] == g->open) g->layers[i] = -1;
    }
  }
  return 1;
}

static uint8_t rounded_channel(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return static_cast<uint8_t>(value + 0.5);
}

// The weighted mean of the base colours a composite entry names; weights
// that are not positive numbers count as none.
static uint32_t composite_colour(const PartTable* t, const GroupReader* g, const AttrSet* a,
                                 const char* tag_end) {
  if (!a->value[kAttrValues]) return kNoColour;
  double sum[3] = {0, 0, 0}, total = 0;
  const char* p = a->value[kAttrValues];
  for (int32_t i = 0; i < g->mat_count; i++) {
    while (p < tag_end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
    if (p >= tag_end || *p == '"' || *p == '\'') break;
    float weight = 0;
    const char* next = xml_scan_float(p, tag_end, &weight);
    if (next == p) break;
    p = next;
    const uint32_t colour = group_colour(t, g->base_group, g->mat_indices[i]);
    if (!(weight > 0.0f) || !(weight < 1e30f) || !colour_is_set(colour)) continue;
    total += weight;
    for (int c = 0; c < 3; c++) sum[c] += weight * static_cast<double>(colour >> (8 * c) & 0xFF);
  }
  if (!(total > 0.0)) return kNoColour;
  return colour_rgb(rounded_channel(sum[0] / total), rounded_channel(sum[1] / total),
                    rounded_channel(sum[2] / total));
}

// The first layer of a multi entry that gives a colour.
static uint32_t multi_colour(const PartTable* t, const GroupReader* g, const AttrSet* a,
                             const char* tag_end) {
  uint32_t indices[16];
  const int32_t n = read_uint_list(a->value[kAttrPindices], tag_end, indices, 16);
  for (int32_t i = 0; i < g->layer_count; i++) {
    // A missing index is 0, as for a layer the entry does not list.
    const uint32_t colour = group_colour(t, g->layers[i], i < n ? indices[i] : 0);
    if (colour_is_set(colour)) return colour;
  }
  return kNoColour;
}

int group_entry(PartTable* t, GroupReader* g, PropertyTag kind, const AttrSet* a,
                const char* tag_end) {
  if (g->open < 0 || kind != g->kind + (kEntryBase - kGroupBase)) return 1;
  if (t->property_count >= kMaxPropertyEntries) return 1;
  uint32_t colour = kNoColour;
  if (kind == kEntryBase) {
    const char* v = a->value[kAttrDisplayColor];
    const char* q = v;
    while (q && q < tag_end && *q != '"' && *q != '\'') q++;
    if (!v || !parse_hex_colour(v, q, &colour)) colour = kNoColour;
  } else if (kind == kEntryColour) {
    const char* v = a->value[kAttrColor];
    const char* q = v;
    while (q && q < tag_end && *q != '"' && *q != '\'') q++;
    if (!v || !parse_hex_colour(v, q, &colour)) colour = kNoColour;
  } else if (kind == kEntryComposite) {
    colour = composite_colour(t, g, a, tag_end);
  } else if (kind == kEntryMulti) {
    colour = multi_colour(t, g, a, tag_end);
  }
  if (t->property_count == t->property_capacity) {
    const int32_t capacity = t->property_capacity ? 2 * t->property_capacity : 256;
    void* grown = realloc(t->properties, sizeof(uint32_t) * static_cast<size_t>(capacity));
    if (!grown) return 0;
    t->properties = static_cast<uint32_t*>(grown);
    t->property_capacity = capacity;
  }
  t->properties[t->property_count++] = colour;
  t->groups[g->open].count++;
  return 1;
}

void group_end(GroupReader* g) {
  g->open = -1;
}

static uint32_t mean_colour(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t out = 0xFF000000u;
  for (int s = 0; s < 24; s += 8) {
    const uint32_t sum = (a >> s & 0xFF) + (b >> s & 0xFF) + (c >> s & 0xFF);
    out |= ((sum + 1) / 3) << s;
  }
  return out;
}

uint32_t triangle_colour(const PartTable* t, const AttrSet* a, const char* tag_end,
                         int32_t object_group, uint32_t object_index, int32_t* cache) {
  int32_t group = object_group;
  if (a->value[kAttrPid]) {
    group = find_group(t, static_cast<int32_t>(xml_read_uint(a->value[kAttrPid], tag_end)), cache);
  }
  if (group < 0) return kNoColour;
  const uint32_t i1 = a->value[kAttrP1] ? xml_read_uint(a->value[kAttrP1], tag_end) : object_index;
  const uint32_t i2 = a->value[kAttrP2] ? xml_read_uint(a->value[kAttrP2], tag_end) : i1;
  const uint32_t i3 = a->value[kAttrP3] ? xml_read_uint(a->value[kAttrP3], tag_end) : i1;
  const uint32_t c1 = group_colour(t, group, i1);
  if (i2 == i1 && i3 == i1) return c1;
  const uint32_t c2 = group_colour(t, group, i2), c3 = group_colour(t, group, i3);
  if (!colour_is_set(c1) || !colour_is_set(c2) || !colour_is_set(c3)) {
    // Part of a triangle without colour: the first vertex's that has one.
    return colour_is_set(c1) ? c1 : colour_is_set(c2) ? c2 : c3;
  }
  return c1 == c2 && c2 == c3 ? c1 : mean_colour(c1, c2, c3);
}

void part_properties_free(PartTable* t) {
  free(t->groups);
  free(t->properties);
  t->groups = nullptr;
  t->properties = nullptr;
  t->group_count = t->group_capacity = 0;
  t->property_count = t->property_capacity = 0;
}
