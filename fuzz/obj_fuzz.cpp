// Fuzzes the OBJ reader through a file and from memory (which must agree bit
// for bit, also when a colour sink listens), the colours (vertex colours,
// usemtl names, and the input read again as the material library beside
// it), then the core pipeline with the colours.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "colour.h"
#include "fuzz_util.h"
#include "obj.h"
#include "obj_colour.h"

static bool same_model(const Model& a, const Model& b) {
  return a.count == b.count && a.source_count == b.source_count &&
         memcmp(a.min, b.min, sizeof a.min) == 0 && memcmp(a.max, b.max, sizeof a.max) == 0 &&
         (a.count == 0 || memcmp(a.triangles, b.triangles, sizeof(Triangle) * a.count) == 0);
}

// A private folder holding the input twice: as the OBJ and as "m.mtl".
static std::string write_folder(const uint8_t* data, size_t size) {
  static std::string folder;
  if (folder.empty()) {
    folder = "/tmp/orrery_fuzz_obj_" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
  }
  for (const char* name : {"/x.obj", "/m.mtl"}) {
    FILE* f = fopen((folder + name).c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
  }
  return folder + "/x.obj";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz_temp_file(data, size);
  Model model, copy, coloured;
  const int rc = parse_obj(path.c_str(), &model);
  // The memory reader gets an exactly sized buffer: a read past it faults.
  const int copy_rc = parse_obj_bytes(size ? data : nullptr, size, &copy);
  if (rc != copy_rc) abort();
  TriangleColours colours = {};
  ObjColourSink sink;
  obj_sink_init(&sink, &colours, true);
  const int coloured_rc = parse_obj_bytes(size ? data : nullptr, size, &coloured, &sink);
  if (coloured_rc != rc) abort();
  if (rc != 0) {
    obj_sink_free(&sink);
    colours_free(&colours);
    return 0;
  }
  if (!same_model(model, copy) || !same_model(model, coloured)) abort();
  model_free(&copy);
  model_free(&coloured);
  // Entries follow the triangles; marks are gone once finished.
  if (colours.count > model.count) abort();
  obj_sink_library(&sink, "m.mtl", 5);
  obj_colours_finish(&sink, write_folder(data, size).c_str());
  obj_sink_free(&sink);
  if (colours.count > model.count) abort();
  for (int32_t i = 0; i < colours.count; i++) {
    if (colours.values[i] != kNoColour && !colour_is_set(colours.values[i])) abort();
  }
  fuzz_pipeline(&model, &colours);
  colours_free(&colours);
  model_free(&model);
  return 0;
}
