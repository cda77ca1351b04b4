// What thumbs.cpp and the G-code drawing share inside the library.
#pragma once

#include <cstdint>
#include <cstdio>

#include "colour.h"
#include "model.h"
#include "raster.h"
#include "thumbs.h"

// Scales a picture (taken over and freed) so that its longest edge is the
// size wanted (the other edge rounded, at least 1), flattened when opaque,
// into *out with from_package_thumbnail set. kThumbsOk or kThumbsOutOfMemory.
ThumbsStatus thumbs_scale_picture(uint8_t* picture, int32_t w, int32_t h, int32_t size,
                                  int32_t opaque, ThumbsImage* out);

// Thins and draws the model as every renderer does (turned onto its resting
// face first when orient is set) and halves it into *out.
ThumbsStatus thumbs_draw_model(Model* model, TriangleColours* colours, const Lighting* lights,
                               int32_t size, int32_t opaque, int orient, ThumbsImage* out);

// Where G-code bytes come from: memory, or an open file read in pieces.
struct GcodeInput {
  const uint8_t* data;  // the whole file in memory, or null
  FILE* file;           // else the file
  uint64_t length;
};

// Text G-code: the picture its head holds (unless options->toolpath), else
// its toolpath; with options->toolpath the toolpath first, then the picture.
ThumbsStatus thumbs_render_gcode(const GcodeInput* input, int32_t size, const ThumbsOptions* options,
                                 ThumbsImage* out);
// Binary G-code: its thumbnail blocks, else the toolpath of its G-code blocks.
ThumbsStatus thumbs_render_bgcode(const GcodeInput* input, int32_t size,
                                  const ThumbsOptions* options, ThumbsImage* out);
// A BambuStudio .gcode.3mf: the plate picture, else the plate's toolpath.
ThumbsStatus thumbs_render_gcode_3mf(const uint8_t* data, uint64_t length, int32_t size,
                                     const ThumbsOptions* options, ThumbsImage* out);
// 1 when the ZIP holds an entry named *.gcode (any case).
int thumbs_zip_has_gcode(const uint8_t* data, uint64_t length);
