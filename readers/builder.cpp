// 3MF model builder: place the objects that part_reader.cpp collected
// through the root part's build items (or each once, as a fallback),
// expanding components.
#include "builder.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "builder_internal.h"
#include "paint.h"

static const int kFirstInfoCapacity = 8;

static void warn_line(InstanceState* state, const char* line) {
  if (state->warnings) fputs(line, state->warnings);
}

static void hit_limit(InstanceState* state) {
  if (!state->limit_reached) warn_line(state, "WARNING: 3MF instance limit reached\n");
  state->limit_reached = 1;
}

// Counts one expansion; false once building must stop.
static bool take_instance(InstanceState* state) {
  if (state->limit_reached || state->failed) return false;
  if (state->instances >= state->max_instances) {
    hit_limit(state);
    return false;
  }
  state->instances++;
  return true;
}

// True the first time component i of object (of part part) is reported.
static bool first_report(InstanceState* state, const ModelParts* parts, int part,
                         const ObjectDef* object, int i) {
  if (!state->reported || part < 0 || part >= parts->count) return true;
  const PartTable* t = &parts->parts[part];
  if (object < t->objects || object >= t->objects + t->count) return true;
  uint32_t* word = &state->reported[static_cast<size_t>(part) * kMaxObjects +
                                    static_cast<size_t>(object - t->objects)];
  const uint32_t bit = 1u << i;
  if (*word & bit) return false;
  *word |= bit;
  return true;
}

static const ObjectDef* find_object(const ModelParts* parts, int part, int32_t id) {
  if (part < 0 || part >= parts->count) return nullptr;
  const PartTable* t = &parts->parts[part];
  for (int i = 0; i < t->count; i++) {
    if (t->objects[i].id == id) return &t->objects[i];
  }
  return nullptr;
}

// The colour of the object's triangle k, placed as the Model's triangle at:
// the slicer's assignment, else the file's own property. Without memory for
// it the triangle stays grey.
static uint32_t own_colour(InstanceState* state, const ObjectDef* object, int32_t k) {
  uint32_t colour = kNoColour;
  if (state->look && state->look->assigned) {
    state->place.triangle = k;
    colour = state->look->assigned(state->look->context, &state->place);
  }
  if (!colour_is_set(colour)) {
    colour = object->colours && k < object->colour_capacity ? object->colours[k]
                                                            : object->default_colour;
  }
  return colour;
}

static void give_colour(InstanceState* state, const ObjectDef* object, int32_t k, int32_t at) {
  const uint32_t colour = own_colour(state, object, k);
  if (colour_is_set(colour)) colours_set(state->colours, at, colour);
}

// Paint string of the object's triangle k, or null.
static const char* paint_of(const InstanceState* state, const ObjectDef* object, uint64_t k) {
  if (!state->colours || !state->look || !state->look->painted || !object->paint_at ||
      k >= static_cast<uint64_t>(object->paint_capacity) || object->paint_at[k] == 0) {
    return nullptr;
  }
  return object->paint_text + (object->paint_at[k] - 1);
}

// Emits the leaves of one painted triangle as triangles of the Model.
struct PaintEmit {
  Model* model;
  InstanceState* state;
  uint32_t own;  // the colour of state 0
  int emitted;
};

static int emit_leaf(void* context, const float corners[3][3], uint32_t paint_state) {
  PaintEmit* e = static_cast<PaintEmit*>(context);
  InstanceState* state = e->state;
  if (e->model->count >= state->max_triangles) {
    hit_limit(state);
    return 1;
  }
  Triangle tri;
  memcpy(tri.vertices, corners, sizeof tri.vertices);
  facet_normal(tri.vertices[0], tri.vertices[1], tri.vertices[2], tri.normal);
  if (model_push(e->model, &tri) != 0) {
    state->failed = 1;
    return 1;
  }
  e->emitted++;
  uint32_t colour = paint_state ? state->look->painted(state->look->context, paint_state) : e->own;
  if (!colour_is_set(colour)) colour = e->own;
  if (colour_is_set(colour)) colours_set(state->colours, e->model->count - 1, colour);
  return 0;
}

// Draws triangle k of the object, mapped to tri, as its painted regions.
// False when the string is refused: the triangle is then drawn whole.
static bool emit_painted(InstanceState* state, const ObjectDef* object, uint64_t k,
                         const char* paint, const Triangle* tri, Model* model, int* emitted) {
  PaintEmit e = {model, state, own_colour(state, object, static_cast<int32_t>(k)), 0};
  const int status = paint_decode(paint, paint + strlen(paint), tri->vertices, emit_leaf, &e);
  *emitted += e.emitted;
  return status == kPaintOk || status == kPaintStopped || e.emitted > 0;
}

int instantiate_object(const ModelParts* parts, int part, const ObjectDef* object,
                       const Transform3x4* m, Model* model, int depth, InstanceState* state) {
  if (!take_instance(state)) return 0;
  int emitted = 0;
  const int32_t sampling = state->settings.sampling;
  const int32_t budget = state->settings.budget;

  if (object->has_mesh && object->triangle_count > 0) {
    const uint64_t t = static_cast<uint32_t>(object->triangle_count);
    uint64_t stride = 1;
    if (sampling) {
      int64_t remaining = static_cast<int64_t>(budget) - model->count;
      if (remaining < 1000) remaining = 1000;
      // The smallest stride that fits t triangles into remaining.
      if (static_cast<uint64_t>(remaining) < t) {
        stride = (t + static_cast<uint64_t>(remaining) - 1) / static_cast<uint64_t>(remaining);
      }
    }
    const uint32_t vertex_count = static_cast<uint32_t>(object->vertex_count);
    for (uint64_t k = 0; k < t; k += stride) {
      if (sampling && model->count >= budget) break;
      const int32_t* idx = object->triangles + 3 * k;
      const uint32_t a = static_cast<uint32_t>(idx[0]);
      const uint32_t b = static_cast<uint32_t>(idx[1]);
      const uint32_t c = static_cast<uint32_t>(idx[2]);
      uint32_t largest = a > b ? a : b;
      if (c > largest) largest = c;
      if (largest >= vertex_count) continue;
      if (model->count >= state->max_triangles) {
        hit_limit(state);
        break;
      }
      Triangle tri;
      transform_point(m, object->vertices + 3 * static_cast<size_t>(a), tri.vertices[0]);
      transform_point(m, object->vertices + 3 * static_cast<size_t>(b), tri.vertices[1]);
      transform_point(m, object->vertices + 3 * static_cast<size_t>(c), tri.vertices[2]);
      if (const char* paint = paint_of(state, object, k)) {
        if (emit_painted(state, object, k, paint, &tri, model, &emitted)) {
          if (state->failed || state->limit_reached) break;
          continue;
        }
      }
      facet_normal(tri.vertices[0], tri.vertices[1], tri.vertices[2], tri.normal);
      if (model_push(model, &tri) != 0) {
        state->failed = 1;
        break;
      }
      emitted++;
      if (state->colours) give_colour(state, object, static_cast<int32_t>(k), model->count - 1);
    }
  }

  if (object->has_components) {
    for (int i = 0; i < object->component_count; i++) {
      if (state->limit_reached || state->failed) break;
      const ComponentRef* ref = &object->components[i];
      const ObjectDef* child = find_object(parts, ref->part, ref->object_id);
      // Refused references count as expansions too, so that their warnings
      // stay bounded under fan-out.
      if (!child) {
        if (!take_instance(state)) break;
        if (state->warnings && first_report(state, parts, part, object, i)) {
          fprintf(state->warnings, "WARNING: 3MF component references unknown object %d\n",
                  ref->object_id);
        }
        continue;
      }
      Transform3x4 n = *m;
      if (ref->has_transform) transform_compose(&ref->transform, m, &n);
      if (depth >= kMaxComponentDepth) {
        if (!take_instance(state)) break;
        if (first_report(state, parts, part, object, i)) {
          warn_line(state, "WARNING: 3MF component depth limit reached (cycle?)\n");
        }
        continue;
      }
      if (!child->non_model) {
        const LookPlace saved = state->place;
        state->place.parent = object->id;
        state->place.object = child->id;
        state->place.part = ref->part;
        const BuildLook* look = state->look;
        if (!look || !look->include_part || look->include_part(look->context, &state->place)) {
          emitted += instantiate_object(parts, ref->part, child, &n, model, depth + 1, state);
        }
        state->place = saved;
      }
    }
  }
  return emitted;
}

void items_begin(ItemCursor* c, const ModelParts* parts) {
  c->p = parts->build && parts->build_close ? parts->build : nullptr;
  c->gt = {nullptr, nullptr};
  if (!c->p) return;
  c->last_start = parts->build_close + 1;
  c->build_end = parts->build_close + 8;
}

// Scans the next item tag into a. False when there is none.
bool items_next(ItemCursor* c, AttrSet* a) {
  while (c->p && c->p <= c->last_start) {
    const char* p =
        static_cast<const char*>(memchr(c->p, '<', static_cast<size_t>(c->last_start + 1 - c->p)));
    if (!p) break;
    if (memcmp(p, "<item", 5) != 0) {
      c->p = p + 1;
      continue;
    }
    // "</build>" ends in '>', so every item tag ends by the build's end.
    const char* tag_end = gt_find(&c->gt, p + 5, c->build_end);
    scan_attrs(a, p + 5, tag_end);
    // Resume after the tag: an "<item" inside another item's tag is not
    // well-formed, and rescanning from every byte would cost quadratic time.
    c->p = tag_end + 1;
    return true;
  }
  c->p = nullptr;
  return false;
}

static bool append_info(ObjectInfo** list, int* count, int* capacity, const ObjectDef* object,
                        int32_t first, int32_t triangles, int emitted) {
  if (*count == *capacity) {
    if (*capacity > INT32_MAX / 2 / static_cast<int>(sizeof(ObjectInfo))) return false;
    void* grown = realloc(*list, sizeof(ObjectInfo) * static_cast<size_t>(*capacity) * 2);
    if (!grown) return false;
    *list = static_cast<ObjectInfo*>(grown);
    *capacity *= 2;
  }
  ObjectInfo* info = &(*list)[(*count)++];
  memcpy(info->name, object->name, sizeof info->name);
  info->name[255] = 0;
  info->first_triangle = first;
  info->triangle_count = triangles;
  info->vertex_count = 3 * emitted;
  return true;
}

// The instances placed so far.
struct InfoList {
  ObjectInfo* list;
  int count;
  int capacity;
};

// Places object (of part part) once with t and records it when it emitted a
// triangle. Returns false when the build must fail (no memory).
static bool place(const ModelParts* parts, int part, const ObjectDef* object, const Transform3x4* t,
                  Model* model, InstanceState* state, InfoList* infos) {
  const int32_t before = model->count;
  const int emitted = instantiate_object(parts, part, object, t, model, 0, state);
  if (state->failed) return false;
  if (emitted <= 0) return true;
  return append_info(&infos->list, &infos->count, &infos->capacity, object, before,
                     model->count - before, emitted);
}

static bool budget_reached(const Model* model, const BuildSettings* settings) {
  return settings->sampling && model->count >= settings->budget;
}

static int fail_build(Model* model, ObjectInfo* list, uint32_t* reported) {
  free(list);
  free(reported);
  model->count = 0;
  for (int a = 0; a < 3; a++) {
    model->min[a] = kFloatMax;
    model->max[a] = -kFloatMax;
  }
  model->source_count = 0;
  return 0;
}

// Whether the look allows the item.
static bool item_allowed(const BuildLook* look, int32_t id, int32_t instance) {
  return !look || !look->include_item || look->include_item(look->context, id, instance);
}

int model_parts_build(const ModelParts* parts, const BuildSettings* settings, FILE* warnings,
                      Model* model, ObjectInfo** infos, const BuildLook* look) {
  *infos = nullptr;
  if (model_init(model) != 0) return 0;
  // Every item value ends by the "</build>" at the latest.
  const char* end = parts->build_close ? parts->build_close + 8 : nullptr;
  int stored = 0;
  for (int k = 0; k < parts->count; k++) stored += parts->parts[k].count;
  if (stored == 0) return 0;

  InfoList placed = {static_cast<ObjectInfo*>(malloc(sizeof(ObjectInfo) * kFirstInfoCapacity)), 0,
                     kFirstInfoCapacity};
  if (!placed.list) return fail_build(model, nullptr, nullptr);
  uint32_t* reported = static_cast<uint32_t*>(
      calloc(static_cast<size_t>(parts->count) * kMaxObjects, sizeof(uint32_t)));
  if (!reported) return fail_build(model, placed.list, nullptr);
  InstanceState state = {*settings, warnings, 0,        kMaxInstances, kMaxModelTriangles,
                         0,         0,        reported, nullptr,       kNoColour,
                         look,      {}};
  if (look) state.colours = look->colours;
  uint32_t* seen = nullptr;
  if (look) {
    seen = static_cast<uint32_t*>(
        calloc(static_cast<size_t>(parts->count) * kMaxObjects, sizeof(uint32_t)));
    if (!seen) return fail_build(model, placed.list, reported);
  }
  // A look that allows no item that draws gets the whole build.
  for (int pass = look && look->include_item ? 0 : 1; pass < 2; pass++) {
    ItemCursor items;
    items_begin(&items, parts);
    AttrSet a;
    while (items_next(&items, &a)) {
      if (!a.value[kAttrObjectId]) continue;
      const int32_t id = static_cast<int32_t>(xml_read_uint(a.value[kAttrObjectId], end));

      const int part = a.value[kAttrPath] ? model_parts_find(parts, a.value[kAttrPath],
                                                             path_length(a.value[kAttrPath], end))
                                          : 0;
      const ObjectDef* object = find_object(parts, part, id);
      if (!object) {
        if (warnings && pass == 1) {
          fprintf(warnings, "WARNING: <build> item references unknown object %d\n", id);
        }
        continue;
      }
      if (look) {
        // The items before this one that name the same object.
        const size_t slot = static_cast<size_t>(part) * kMaxObjects +
                            static_cast<size_t>(object - parts->parts[part].objects);
        const int32_t instance = static_cast<int32_t>(seen[slot]++);
        if (pass == 0 && !item_allowed(look, id, instance)) continue;
        state.place = {id, instance, id, part, -1, 0};
      }
      Transform3x4 t = k_identity_transform;
      if (a.value[kAttrTransform]) {
        Transform3x4 read;
        if (mat3mf_parse(a.value[kAttrTransform], end, &read)) t = read;
      }
      if (!object->non_model && !place(parts, part, object, &t, model, &state, &placed)) {
        free(seen);
        return fail_build(model, placed.list, reported);
      }
      if (budget_reached(model, settings) || state.limit_reached) break;
    }
    if (placed.count > 0 || state.limit_reached) break;
    if (seen) memset(seen, 0, static_cast<size_t>(parts->count) * kMaxObjects * sizeof(uint32_t));
  }
  free(seen);

  // Fallback: every model object once as it stands, parts of assemblies too,
  // the root part's first.
  bool stop = placed.count > 0;
  for (int k = 0; k < parts->count && !stop; k++) {
    const PartTable* table = &parts->parts[k];
    for (int i = 0; i < table->count && !state.limit_reached; i++) {
      const ObjectDef* object = &table->objects[i];
      state.place = {object->id, 0, object->id, k, -1, 0};
      if (!object->non_model &&
          !place(parts, k, object, &k_identity_transform, model, &state, &placed)) {
        return fail_build(model, placed.list, reported);
      }
      if (budget_reached(model, settings)) {
        stop = true;
        break;
      }
    }
    if (state.limit_reached) stop = true;
  }

  free(reported);
  int64_t vertices = 0;
  for (int i = 0; i < placed.count; i++) vertices += placed.list[i].vertex_count;
  model->source_count = vertices > INT32_MAX ? INT32_MAX : static_cast<int32_t>(vertices);
  *infos = placed.list;
  return placed.count;
}

int parse_3mf_xml_to_model(const char* xml, uint64_t length, const BuildSettings* settings,
                           FILE* warnings, Model* model, ObjectInfo** infos) {
  *infos = nullptr;
  ModelParts parts;
  if (!model_parts_read_root(&parts, xml, length, nullptr)) {
    model_init(model);
    return 0;
  }
  const int n = model_parts_build(&parts, settings, warnings, model, infos);
  model_parts_free(&parts);
  return n;
}
