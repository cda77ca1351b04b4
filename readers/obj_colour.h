// Colours of an OBJ file for the thumbnails: vertex colours ("v x y z r g b")
// and the diffuse colour (Kd) of the materials its faces use (usemtl) from
// the material libraries (mtllib) beside it. The OBJ reader fills a sink as
// it reads (parse_obj_bytes with a sink); obj_colours_finish then reads the
// libraries and leaves one colour per triangle.
//
// Each triangle takes, first found: the mean of its three vertices' colours
// when every vertex of its face has one; the Kd of the material named by the
// last usemtl above it; the grey.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour.h"

// Limits on what a file may make the sink hold.
constexpr int32_t kObjMaxMaterialNames = 65536;    // distinct usemtl names; later ones draw grey
constexpr size_t kObjMaxNameBytes = 1 << 20;       // all usemtl names together
constexpr int kObjMaxLibraries = 16;               // mtllib lines and files read (names tried: 4 x)
constexpr int64_t kObjMaxLibraryBytes = 16 << 20;  // a larger material file is not read

// What the reader gathers. Start with obj_sink_init, release with
// obj_sink_free; the fields are private to obj.cpp and obj_colour.cpp.
struct ObjColourSink {
  TriangleColours* triangles;  // the caller's: colours, and material marks until finished
  bool materials;              // usemtl and mtllib are noted (a path will be given)
  bool failed;                 // memory ran out: no colours at all
  TriangleColours vertices;    // a colour per vertex line, kNoColour for none
  int32_t material;            // the current usemtl name's number + 1, 0 for none
  // The distinct usemtl names: bytes, where each starts (count + 1 entries),
  // and an open-addressing table of numbers + 1 (0: free slot).
  char* names;
  size_t names_length;
  size_t names_capacity;
  uint32_t* starts;
  int32_t name_count;
  int32_t name_capacity;
  int32_t* slots;
  int32_t slot_count;  // a power of two, more than twice name_count
  // The mtllib lines' text, each ended by a NUL.
  char* libraries;
  size_t libraries_length;
  int library_lines;
};

// triangles (may be null: nothing is gathered) receives the colours; it
// starts empty ({}). materials: whether usemtl and mtllib are worth noting,
// that is, whether obj_colours_finish will be given the OBJ's path.
void obj_sink_init(ObjColourSink* sink, TriangleColours* triangles, bool materials);
void obj_sink_free(ObjColourSink* sink);

// For the reader. A vertex line's three numbers after x y z: 0..1, or
// 0..255 when one of them is above 1; clamped, and no colour when one is
// NaN. vertex is the line's number from 0.
void obj_sink_vertex(ObjColourSink* sink, int64_t vertex, const float rgb[3]);
// The colour of a vertex line (kNoColour for none or a number out of range).
inline uint32_t obj_sink_vertex_colour(const ObjColourSink* sink, int64_t vertex) {
  return vertex >= 0 && vertex < sink->vertices.count ? sink->vertices.values[vertex] : kNoColour;
}
// Triangle index was appended: colour is its vertex colour or kNoColour.
void obj_sink_triangle(ObjColourSink* sink, int32_t index, uint32_t colour);
// The text after "usemtl" and after "mtllib" on their lines (blanks around
// it are trimmed).
void obj_sink_use_material(ObjColourSink* sink, const char* name, size_t length);
void obj_sink_library(ObjColourSink* sink, const char* text, size_t length);

// Reads the material libraries (relative names against obj_path's folder;
// none when obj_path is null) and gives every triangle its final colour (or
// none). A library that is missing, unreadable, not a regular file or over
// kObjMaxLibraryBytes is skipped. Returns 0, or -1 when memory ran out at
// some point (the triangle colours are then released: all grey).
int obj_colours_finish(ObjColourSink* sink, const char* obj_path);
