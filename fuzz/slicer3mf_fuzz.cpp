// Fuzzes the slicers' configuration readers: the first byte picks the
// reader, the rest is the part's text, copied to an exactly sized buffer.
// Every record must stay inside its caps and its arrays, and the lookups
// must find what the records hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "colour.h"
#include "slicer3mf.h"

namespace {

void check_colours(const FilamentColours& c, int found) {
  if (c.count < 0 || c.count > kMaxFilaments) abort();
  if (!found && c.count != 0) abort();
  for (int32_t i = 0; i < c.count; ++i)
    if (c.colour[i] != kNoColour && !colour_is_set(c.colour[i])) abort();
  if (filament_colour(&c, 0) != kNoColour || filament_colour(&c, c.count + 1) != kNoColour) abort();
}

void check_model(const SlicerModel& m) {
  if (m.object_count < 0 || m.object_count > kMaxSlicerObjects) abort();
  if (m.part_count < 0 || m.part_count > kMaxSlicerParts) abort();
  if (m.plate_count < 0 || m.plate_count > kMaxSlicerPlates) abort();
  if (m.item_count < 0 || m.item_count > kMaxSlicerPlateItems) abort();
  int64_t parts = 0;
  for (int32_t i = 0; i < m.object_count; ++i) {
    const SlicerObject& o = m.objects[i];
    if (i > 0 && m.objects[i - 1].id > o.id) abort();
    if (o.first_part < 0 || o.part_count < 0 || o.first_part + int64_t(o.part_count) > m.part_count)
      abort();
    parts += o.part_count;
    const SlicerObject* found = slicer_find_object(&m, o.id);
    if (!found || found->id != o.id || found > &o) abort();
    for (int32_t k = 0; k < o.part_count; ++k) {
      const SlicerPart& p = m.parts[o.first_part + k];
      if (p.first_triangle > p.last_triangle || p.type > kPartOther) abort();
      const int32_t e = slicer_part_extruder(&m, o.id, p.id);
      if (found == &o && e != (p.extruder > 0 ? p.extruder : o.extruder)) {
        // An earlier part of the same object may carry the same id.
        bool earlier = false;
        for (int32_t j = 0; j < k; ++j) earlier = earlier || m.parts[o.first_part + j].id == p.id;
        if (!earlier) abort();
      }
      if (found == &o && !slicer_find_volume(&m, o.id, p.first_triangle)) abort();
    }
  }
  if (parts != m.part_count) abort();
  int64_t items = 0;
  for (int32_t i = 0; i < m.plate_count; ++i) {
    const SlicerPlate& p = m.plates[i];
    if (p.first_item < 0 || p.item_count < 0 || p.first_item + int64_t(p.item_count) > m.item_count)
      abort();
    items += p.item_count;
    const SlicerPlate* found = slicer_find_plate(&m, p.id);
    if (!found || found->id != p.id || found > &p) abort();
  }
  if (items != m.item_count) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 4;
  const size_t n = size - 1;
  char* text = static_cast<char*>(malloc(n ? n : 1));
  if (n) memcpy(text, data + 1, n);
  if (mode < 2) {
    FilamentColours c;
    const int found =
        mode == 0 ? read_bambu_filament_colours(text, n, &c) : read_prusa_colours(text, n, &c);
    check_colours(c, found);
  } else {
    SlicerModel m{};
    const int ok =
        mode == 2 ? read_bambu_model_settings(text, n, &m) : read_prusa_model_config(text, n, &m);
    if (ok) check_model(m);
    slicer_model_free(&m);
  }
  free(text);
  return 0;
}
