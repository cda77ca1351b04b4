// The slicers' own parts of a 3MF package, read from their bytes (the caller
// extracts them with zip.h): filament colours, the filament chosen per object
// and per part, and plates.
//
// BambuStudio lineage (BambuStudio, OrcaSlicer and their forks):
//   Metadata/project_settings.config  JSON; "filament_colour": ["#RRGGBB", ..]
//   Metadata/model_settings.config    XML; <object id> (the id of a root
//     model object) with <metadata key="extruder">, its <part id subtype>
//     entries (a part's id is the objectid of the object's component that
//     holds that part's mesh) with their own extruder, and <plate> entries
//     with plater_id and <model_instance> entries (object_id, instance_id:
//     the object's n-th build item counting from 0, identify_id).
// PrusaSlicer lineage:
//   Metadata/Slic3r_PE.config         "; extruder_colour = #..;#.." and
//                                     "; filament_colour = ..." lines
//   Metadata/Slic3r_PE_model.config   XML; <object id> (a root model object)
//     with <metadata type="object" key="extruder">, and <volume firstid
//     lastid> (a range of that object's triangles, both ends included) with
//     key="extruder" and key="volume_type".
//
// Extruder numbers are as the files give them: 1 is the first filament, 0
// (or none given) means "the enclosing object's" for a part and "none" for
// an object.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kMaxFilaments = 256;
constexpr int32_t kMaxSlicerObjects = 65536;
constexpr int32_t kMaxSlicerParts = 262144;
constexpr int32_t kMaxSlicerPlates = 1024;
constexpr int32_t kMaxSlicerPlateItems = 262144;

// colour[i] is filament (extruder) i + 1, as colour.h holds colours;
// kNoColour where the file's entry is empty or not a colour.
struct FilamentColours {
  uint32_t colour[kMaxFilaments];
  int32_t count;  // entries given by the file (at most kMaxFilaments)
};

// The colour of 1-based extruder n, kNoColour when out of range or unset.
uint32_t filament_colour(const FilamentColours* colours, int32_t extruder);

// Bambu project_settings.config: the top-level "filament_colour" array.
// Returns 1 with *out set (count may be 0), or 0 when the text is not a JSON
// object or holds no such array (*out then has count 0).
int read_bambu_filament_colours(const char* text, size_t size, FilamentColours* out);

// Slic3r_PE.config: entry by entry, extruder_colour where it holds a colour,
// else filament_colour (what PrusaSlicer shows); count is the longer list's.
// Returns 1 when either line is there, else 0 (count 0).
int read_prusa_colours(const char* text, size_t size, FilamentColours* out);

enum SlicerPartType : uint8_t {
  kPartNormal = 0,  // printed: Bambu "normal_part", Prusa "ModelPart" (and no type given)
  kPartModifier,    // "modifier_part", "ParameterModifier"
  kPartNegative,    // "negative_part", "NegativeVolume"
  kPartSupportBlocker,
  kPartSupportEnforcer,
  kPartOther,  // any other type name
};

struct SlicerObject {
  uint32_t id;
  int32_t extruder;    // 0 when none given
  int32_t first_part;  // its parts: parts[first_part .. first_part + part_count)
  int32_t part_count;
};

struct SlicerPart {
  uint32_t id;              // Bambu: the part's object id; Prusa: the volume's index among
                            //   its object's volumes read (0 first)
  uint32_t first_triangle;  // Prusa: the volume's range (inclusive); Bambu: 0 ..
  uint32_t last_triangle;   //   UINT32_MAX, the whole mesh
  int32_t extruder;         // 0 when none given: the object's
  uint8_t type;             // SlicerPartType
};

struct SlicerPlateItem {
  uint32_t object_id;
  uint32_t instance_id;
  uint32_t identify_id;  // 0 when none given
};

struct SlicerPlate {
  int32_t id;  // plater_id, 1 for the first plate; -1 when none given
  int32_t first_item;
  int32_t item_count;
};

// Arrays owned by the record (malloc'd), freed by slicer_model_free. Objects
// are sorted by id (stable: of equal ids, the file's first comes first);
// parts lie grouped by object in file order; plates and items in file order.
// Start from {}.
struct SlicerModel {
  SlicerObject* objects;
  SlicerPart* parts;
  SlicerPlate* plates;
  SlicerPlateItem* items;
  int32_t object_count;
  int32_t part_count;
  int32_t plate_count;
  int32_t item_count;
  int32_t truncated;  // 1 when a cap above left entries out
};

// Read into an empty record. Return 1 (possibly with nothing found), or 0 when
// memory runs out (the record then holds nothing). Malformed markup ends the
// reading where it stops making sense; what was read before stays.
int read_bambu_model_settings(const char* text, size_t size, SlicerModel* out);
int read_prusa_model_config(const char* text, size_t size, SlicerModel* out);

void slicer_model_free(SlicerModel* model);

// The object of that id, or null.
const SlicerObject* slicer_find_object(const SlicerModel* model, uint32_t id);

// The extruder an object's part draws with: the part's own, else the
// object's, else 0. part_id as SlicerPart::id; an unknown part gets the
// object's.
int32_t slicer_part_extruder(const SlicerModel* model, uint32_t object_id, uint32_t part_id);

// The part of a Prusa object whose triangle range holds triangle, or null.
const SlicerPart* slicer_find_volume(const SlicerModel* model, uint32_t object_id,
                                     uint32_t triangle);

// The plate with that plater_id, or null.
const SlicerPlate* slicer_find_plate(const SlicerModel* model, int32_t id);
