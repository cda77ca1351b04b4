// 3MF properties as colours: the property groups of a model part (core base
// materials; the material extension's colour groups, composite materials,
// multi-properties and texture coordinates) read as a flat colour per entry,
// and the colour of an object or triangle that references them.
#pragma once

#include <cstdint>

#include "builder.h"
#include "xml3mf.h"

// What a property start tag between objects is.
enum PropertyTag {
  kNotProperty = 0,
  kGroupBase,       // <basematerials>
  kGroupColour,     // <colorgroup>
  kGroupComposite,  // <compositematerials>
  kGroupMulti,      // <multiproperties>
  kGroupTexture,    // <texture2dgroup>
  kEntryBase,       // <base>
  kEntryColour,     // <color>
  kEntryComposite,  // <composite>
  kEntryMulti,      // <multi>
  kEntryTexture,    // <tex2coord>
};

// The tag's local name (any namespace prefix dropped) in [name, end), where
// name follows the '<' (or "</").
PropertyTag property_tag(const char* name, const char* end);

// The reading of one group: opened by its start tag, entries appended
// until its end tag.
struct GroupReader {
  int32_t open;  // index in the part's groups, -1: none
  PropertyTag kind;
  // Composite materials: the base group's entries and the indices used.
  int32_t base_group;
  int32_t mat_count;
  uint32_t mat_indices[32];
  // Multi-properties: the layers' groups, in order.
  int32_t layer_count;
  int32_t layers[16];
};

void group_reader_reset(GroupReader* g);

// A group start tag with attributes a; returns 0 when memory ran out.
int group_begin(PartTable* t, GroupReader* g, PropertyTag kind, const AttrSet* a,
                const char* tag_end);

// An entry tag with attributes a inside the open group (ignored outside
// one, or when it is not the group's kind); returns 0 when memory ran out.
int group_entry(PartTable* t, GroupReader* g, PropertyTag kind, const AttrSet* a,
                const char* tag_end);

// The group's end tag.
void group_end(GroupReader* g);

// Index in t->groups of the group with that id, or -1. *cache remembers the
// last one found (start it at -1).
int32_t find_group(const PartTable* t, int32_t id, int32_t* cache);

// The colour of entry index of group (an index from find_group, -1: none).
uint32_t group_colour(const PartTable* t, int32_t group, uint32_t index);

// The colour of a triangle whose tag has attributes a, in an object whose
// own pid (or -1) and pindex are given: its pid (else the object's) with its
// p1, p2, p3 (p1 absent: the object's pindex; p2 or p3 absent: p1's); the
// mean of the three vertex colours when they differ, each channel rounded.
// kNoColour when no colour is found.
uint32_t triangle_colour(const PartTable* t, const AttrSet* a, const char* tag_end,
                         int32_t object_group, uint32_t object_index, int32_t* cache);

void part_properties_free(PartTable* t);
