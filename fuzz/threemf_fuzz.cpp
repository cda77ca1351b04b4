// Fuzzes the 3MF input path: ZIP detection, the root part by name or
// relationship, the other model parts it names, the XML scanner and the
// model builder, in render mode with a small budget, then the core; then
// again as the desktop thumbnails build it: with the file's colours and a
// slicer project's look (filaments, painting, a plate chosen by the input's
// last byte).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builder.h"
#include "fuzz_util.h"
#include "input3mf.h"
#include "look3mf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = fopen("/dev/null", "w");
  // Exactly sized: the entry point promises to read nothing beyond the input.
  uint8_t* input = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!input) return 0;
  memcpy(input, data, size);
  const BuildSettings settings = {1, 1000};
  Model model;
  ObjectInfo* infos = nullptr;
  int n = 0;
  if (build_3mf_model(input, size, &settings, sink, &model, &infos, &n) == kInput3mfOk) {
    if (n < 1 || model.count < 1) abort();
    fuzz_pipeline(&model);
    free(infos);
    model_free(&model);
  } else if (infos || n) {
    abort();
  }
  SlicerLook* look = static_cast<SlicerLook*>(malloc(sizeof(SlicerLook)));
  const int32_t plate = size ? 1 + data[size - 1] % 4 : 1;
  if (look && slicer_look_read(input, size, plate, look) == 0) {
    TriangleColours colours = {};
    BuildLook bound;
    slicer_look_bind(look, &colours, &bound);
    if (build_3mf_model(input, size, &settings, sink, &model, &infos, &n, &bound) == kInput3mfOk) {
      if (n < 1 || model.count < 1 || colours.count > model.count) abort();
      fuzz_pipeline(&model, &colours);
      free(infos);
      model_free(&model);
    }
    colours_free(&colours);
  }
  if (look) slicer_look_free(look);
  free(look);
  free(input);
  return 0;
}
