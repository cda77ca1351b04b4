#include "look3mf.h"

#include <cstdlib>
#include <cstring>

#include "colour.h"
#include "zip.h"

static const char kBambuSettings[] = "Metadata/project_settings.config";
static const char kBambuModel[] = "Metadata/model_settings.config";
static const char kPrusaSettings[] = "Metadata/Slic3r_PE.config";
static const char kPrusaModel[] = "Metadata/Slic3r_PE_model.config";

// Extracts a part; false when it is missing or cannot be extracted.
static bool extract(const uint8_t* data, uint64_t length, const char* name, uint8_t** part,
                    uint64_t* part_length) {
  *part = nullptr;
  *part_length = 0;
  return zip_extract_part(data, length, name, part, part_length) != 0;
}

int slicer_look_read(const uint8_t* data, uint64_t length, int32_t plate, SlicerLook* look) {
  memset(look, 0, sizeof *look);
  if (!looks_like_zip(data, length)) return 0;
  uint8_t* part = nullptr;
  uint64_t part_length = 0;
  int status = 0;
  if (extract(data, length, kBambuModel, &part, &part_length)) {
    look->lineage = kLineageBambu;
    if (!read_bambu_model_settings(reinterpret_cast<const char*>(part),
                                   static_cast<size_t>(part_length), &look->model)) {
      status = -1;
    }
    free(part);
    if (extract(data, length, kBambuSettings, &part, &part_length)) {
      read_bambu_filament_colours(reinterpret_cast<const char*>(part),
                                  static_cast<size_t>(part_length), &look->filaments);
      free(part);
    }
  } else if (extract(data, length, kPrusaModel, &part, &part_length)) {
    look->lineage = kLineagePrusa;
    if (!read_prusa_model_config(reinterpret_cast<const char*>(part),
                                 static_cast<size_t>(part_length), &look->model)) {
      status = -1;
    }
    free(part);
  }
  // PrusaSlicer's settings name the extruders' colours even where the model
  // configuration is missing (a single-object project): painted triangles
  // still need them.
  if (look->lineage != kLineageBambu &&
      extract(data, length, kPrusaSettings, &part, &part_length)) {
    if (read_prusa_colours(reinterpret_cast<const char*>(part), static_cast<size_t>(part_length),
                           &look->filaments) &&
        look->lineage == kLineageNone) {
      look->lineage = kLineagePrusa;
    }
    free(part);
  }
  if (status != 0) {
    slicer_look_free(look);
    return -1;
  }
  look->plate = plate >= 1 ? slicer_find_plate(&look->model, plate) : nullptr;
  return 0;
}

void slicer_look_free(SlicerLook* look) {
  slicer_model_free(&look->model);
  memset(look, 0, sizeof *look);
}

// The filament of a placed triangle by the slicer's assignments: the part's
// (Bambu: the component's object; Prusa: the volume holding the triangle),
// else the object's, else the first, as the slicer prints an object with no
// filament of its own; 0 when the project assigns none.
static int32_t extruder_of(const SlicerLook* look, const LookPlace* place) {
  const SlicerObject* object =
      slicer_find_object(&look->model, static_cast<uint32_t>(place->item_object));
  if (!object) return look->model.object_count > 0 ? 1 : 0;
  int32_t extruder = 0;
  if (look->lineage == kLineageBambu) {
    const uint32_t part =
        static_cast<uint32_t>(place->parent >= 0 ? place->object : place->item_object);
    extruder = slicer_part_extruder(&look->model, object->id, part);
  } else {
    const SlicerPart* volume =
        slicer_find_volume(&look->model, object->id, static_cast<uint32_t>(place->triangle));
    extruder = volume && volume->extruder > 0 ? volume->extruder : object->extruder;
  }
  return extruder > 0 ? extruder : 1;
}

static uint32_t assigned(const void* context, const LookPlace* place) {
  const SlicerLook* look = static_cast<const SlicerLook*>(context);
  if (look->filaments.count == 0) return kNoColour;
  return filament_colour(&look->filaments, extruder_of(look, place));
}

static uint32_t painted(const void* context, uint32_t state) {
  const SlicerLook* look = static_cast<const SlicerLook*>(context);
  return filament_colour(&look->filaments, static_cast<int32_t>(state));
}

static int include_item(const void* context, int32_t object_id, int32_t instance) {
  const SlicerLook* look = static_cast<const SlicerLook*>(context);
  const SlicerPlate* plate = look->plate;
  if (!plate) return 1;
  for (int32_t i = 0; i < plate->item_count; i++) {
    const SlicerPlateItem& item = look->model.items[plate->first_item + i];
    if (item.object_id == static_cast<uint32_t>(object_id) &&
        item.instance_id == static_cast<uint32_t>(instance)) {
      return 1;
    }
  }
  return 0;
}

// Modifiers, negative volumes and support blockers or enforcers shape the
// print but are not printed themselves, so the slicer never shows them as
// part of the object.
static int include_part(const void* context, const LookPlace* place) {
  const SlicerLook* look = static_cast<const SlicerLook*>(context);
  if (look->lineage != kLineageBambu) return 1;
  const SlicerObject* object =
      slicer_find_object(&look->model, static_cast<uint32_t>(place->item_object));
  if (!object) return 1;
  for (int32_t i = 0; i < object->part_count; i++) {
    const SlicerPart& part = look->model.parts[object->first_part + i];
    if (part.id == static_cast<uint32_t>(place->object)) return part.type == kPartNormal;
  }
  return 1;
}

void slicer_look_bind(const SlicerLook* look, TriangleColours* colours, BuildLook* out) {
  memset(out, 0, sizeof *out);
  out->colours = colours;
  out->context = look;
  if (look->lineage == kLineageNone) return;
  out->assigned = assigned;
  out->painted = painted;
  out->include_item = look->plate ? include_item : nullptr;
  out->include_part = include_part;
}
