// A slicer project's look for the desktop thumbnails: its filament colours,
// the filament of each object, part and volume, its painted regions and
// its plates, read from the package's Metadata parts and handed to the
// builder as a BuildLook.
#pragma once

#include <cstdint>

#include "builder.h"
#include "slicer3mf.h"

// Which slicer family wrote the metadata.
enum SlicerLineage { kLineageNone = 0, kLineageBambu = 1, kLineagePrusa = 2 };

struct SlicerLook {
  int32_t lineage;
  FilamentColours filaments;
  SlicerModel model;         // objects, parts or volumes, plates
  const SlicerPlate* plate;  // the plate drawn, null: the whole build
};

// Reads the look of the package [data, data + length) for plate (from 1).
// Nothing found (no package, no slicer parts) leaves a look of lineage
// kLineageNone that changes nothing. Returns 0, or -1 when memory ran out
// (the look then holds nothing and changes nothing). Free with
// slicer_look_free in every case.
int slicer_look_read(const uint8_t* data, uint64_t length, int32_t plate, SlicerLook* look);

void slicer_look_free(SlicerLook* look);

// Fills out so that the build draws with look's assignments (look may be of
// kLineageNone: then only the file's own properties count) into colours.
// look must stay while out is used.
void slicer_look_bind(const SlicerLook* look, TriangleColours* colours, BuildLook* out);
