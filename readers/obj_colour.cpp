// OBJ colours: vertex colours as they are read, the faces' material names,
// and the diffuse colours of the material libraries beside the file.
#include "obj_colour.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "scan.h"

void obj_sink_init(ObjColourSink* sink, TriangleColours* triangles, bool materials) {
  *sink = ObjColourSink{};
  sink->triangles = triangles;
  sink->materials = materials;
  sink->failed = triangles == nullptr;
}

void obj_sink_free(ObjColourSink* sink) {
  colours_free(&sink->vertices);
  free(sink->names);
  free(sink->starts);
  free(sink->slots);
  free(sink->libraries);
  TriangleColours* triangles = sink->triangles;
  *sink = ObjColourSink{};
  sink->triangles = triangles;
}

// Memory ran out: the picture is drawn grey rather than in part.
static void sink_fail(ObjColourSink* sink) {
  sink->failed = true;
  if (sink->triangles) colours_free(sink->triangles);
}

// 0..1 rounded to 0..255; v is a number (not NaN).
static uint32_t channel_from_unit(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint32_t>(v * 255.0f + 0.5f);
}

static uint32_t channel_from_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint32_t>(v + 0.5f);
}

void obj_sink_vertex(ObjColourSink* sink, int64_t vertex, const float rgb[3]) {
  if (sink->failed || vertex > INT32_MAX) return;
  // The comparisons are false for NaN.
  if (!(rgb[0] == rgb[0]) || !(rgb[1] == rgb[1]) || !(rgb[2] == rgb[2])) return;
  const bool bytes = rgb[0] > 1.0f || rgb[1] > 1.0f || rgb[2] > 1.0f;
  uint32_t c[3];
  for (int k = 0; k < 3; k++) c[k] = bytes ? channel_from_byte(rgb[k]) : channel_from_unit(rgb[k]);
  if (colours_set(&sink->vertices, static_cast<int32_t>(vertex), colour_rgb(c[0], c[1], c[2])) !=
      0) {
    sink_fail(sink);
  }
}

void obj_sink_triangle(ObjColourSink* sink, int32_t index, uint32_t colour) {
  if (sink->failed) return;
  // A material's number + 1 with alpha 0 marks the triangle until finished.
  const uint32_t value = colour_is_set(colour) ? colour : static_cast<uint32_t>(sink->material);
  if (colours_set(sink->triangles, index, value) != 0) sink_fail(sink);
}

static uint32_t name_hash(const char* name, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; i++) {
    h ^= static_cast<unsigned char>(name[i]);
    h *= 16777619u;
  }
  return h;
}

static bool name_equals(const ObjColourSink* sink, int32_t number, const char* name,
                        size_t length) {
  const uint32_t start = sink->starts[number];
  return sink->starts[number + 1] - start == length &&
         memcmp(sink->names + start, name, length) == 0;
}

// The slot holding name's number + 1, or the free slot where it would go.
static int32_t find_slot(const ObjColourSink* sink, const char* name, size_t length) {
  const uint32_t mask = static_cast<uint32_t>(sink->slot_count) - 1;
  uint32_t i = name_hash(name, length) & mask;
  while (sink->slots[i] != 0 && !name_equals(sink, sink->slots[i] - 1, name, length)) {
    i = (i + 1) & mask;
  }
  return static_cast<int32_t>(i);
}

// name's number + 1, or 0 when it was never used.
static int32_t lookup_name(const ObjColourSink* sink, const char* name, size_t length) {
  if (sink->name_count == 0) return 0;
  return sink->slots[find_slot(sink, name, length)];
}

static bool grow_slots(ObjColourSink* sink) {
  const int32_t count = sink->slot_count ? sink->slot_count * 2 : 64;
  int32_t* slots = static_cast<int32_t*>(calloc(static_cast<size_t>(count), sizeof(int32_t)));
  if (!slots) return false;
  int32_t* old = sink->slots;
  sink->slots = slots;
  sink->slot_count = count;
  for (int32_t n = 0; n < sink->name_count; n++) {
    const uint32_t start = sink->starts[n];
    sink->slots[find_slot(sink, sink->names + start, sink->starts[n + 1] - start)] = n + 1;
  }
  free(old);
  return true;
}

// name's number + 1, adding it when new; 0 past the limits.
static int32_t intern_name(ObjColourSink* sink, const char* name, size_t length) {
  const int32_t known = lookup_name(sink, name, length);
  if (known != 0) return known;
  if (sink->name_count >= kObjMaxMaterialNames || sink->names_length + length > kObjMaxNameBytes) {
    return 0;
  }
  if (2 * (sink->name_count + 1) >= sink->slot_count && !grow_slots(sink)) return -1;
  if (sink->name_count + 2 > sink->name_capacity) {
    const int32_t capacity = sink->name_capacity ? sink->name_capacity * 2 : 64;
    void* starts = realloc(sink->starts, static_cast<size_t>(capacity) * sizeof(uint32_t));
    if (!starts) return -1;
    sink->starts = static_cast<uint32_t*>(starts);
    sink->name_capacity = capacity;
    sink->starts[0] = 0;
  }
  if (sink->names_length + length > sink->names_capacity) {
    size_t capacity = sink->names_capacity ? sink->names_capacity : 4096;
    while (capacity < sink->names_length + length) capacity *= 2;
    void* names = realloc(sink->names, capacity);
    if (!names) return -1;
    sink->names = static_cast<char*>(names);
    sink->names_capacity = capacity;
  }
  if (length > 0) memcpy(sink->names + sink->names_length, name, length);
  sink->names_length += length;
  const int32_t number = sink->name_count++;
  sink->starts[number + 1] = static_cast<uint32_t>(sink->names_length);
  sink->slots[find_slot(sink, name, length)] = number + 1;
  return number + 1;
}

static bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

static void trim(const char** text, size_t* length) {
  const char* p = *text;
  const char* end = p + *length;
  while (p < end && is_blank(*p)) p++;
  while (end > p && is_blank(end[-1])) end--;
  *text = p;
  *length = static_cast<size_t>(end - p);
}

void obj_sink_use_material(ObjColourSink* sink, const char* name, size_t length) {
  if (sink->failed || !sink->materials) return;
  trim(&name, &length);
  const int32_t number = length > 0 ? intern_name(sink, name, length) : 0;
  if (number < 0) {
    sink_fail(sink);
    return;
  }
  sink->material = number;
}

void obj_sink_library(ObjColourSink* sink, const char* text, size_t length) {
  if (sink->failed || !sink->materials || sink->library_lines >= kObjMaxLibraries) return;
  trim(&text, &length);
  if (length == 0 || memchr(text, 0, length)) return;
  void* grown = realloc(sink->libraries, sink->libraries_length + length + 1);
  if (!grown) {
    sink_fail(sink);
    return;
  }
  sink->libraries = static_cast<char*>(grown);
  memcpy(sink->libraries + sink->libraries_length, text, length);
  sink->libraries[sink->libraries_length + length] = '\0';
  sink->libraries_length += length + 1;
  sink->library_lines++;
}

// What the libraries say of each used name.
struct MaterialColours {
  uint32_t* kd;    // kNoColour until a usable Kd is read
  uint8_t* state;  // kDefined, kTextured bits
  int files_read;
  int names_tried;  // names looked for, found or not
};

static const uint8_t kDefined = 1;   // a newmtl of this name was read: later ones are skipped
static const uint8_t kTextured = 2;  // map_Kd: its colour is a picture, which is not read

static bool starts_word(const char* p, const char* end, const char* word) {
  const size_t n = strlen(word);
  return static_cast<size_t>(end - p) > n && memcmp(p, word, n) == 0 && is_blank(p[n]);
}

// One library's text: newmtl, Kd (r, or r g b; each 0..1, clamped) and map_Kd.
static void read_library(const ObjColourSink* sink, const char* text, size_t size,
                         MaterialColours* out) {
  const char* p = text;
  const char* const end = text + size;
  int32_t current = -1;  // the number of the material being read, -1 for one not used
  while (p < end) {
    const char* line_end = p;
    while (line_end < end && *line_end != '\n' && *line_end != '\r') line_end++;
    while (p < line_end && is_blank(*p)) p++;
    if (starts_word(p, line_end, "newmtl")) {
      const char* name = p + 6;
      size_t length = static_cast<size_t>(line_end - name);
      trim(&name, &length);
      current = lookup_name(sink, name, length) - 1;
      if (current >= 0) {
        if (out->state[current] & kDefined) {
          current = -1;  // the first definition of a name counts
        } else {
          out->state[current] |= kDefined;
        }
      }
    } else if (current >= 0 && starts_word(p, line_end, "Kd")) {
      float rgb[3];
      const char* stop;
      const int n = scan_line_float3(p + 2, line_end, rgb, &stop);
      if (n == 1) rgb[1] = rgb[2] = rgb[0];
      bool usable = n == 1 || n == 3;
      for (int k = 0; k < 3 && usable; k++) usable = rgb[k] == rgb[k];
      out->kd[current] = usable ? colour_rgb(channel_from_unit(rgb[0]), channel_from_unit(rgb[1]),
                                             channel_from_unit(rgb[2]))
                                : kNoColour;
    } else if (current >= 0 && starts_word(p, line_end, "map_Kd")) {
      out->state[current] |= kTextured;
    }
    p = line_end < end ? line_end + 1 : end;
  }
}

// Reads the library at path when it is a regular file within the limits.
static bool read_library_file(const ObjColourSink* sink, const char* path, MaterialColours* out) {
  FILE* f = platform_fopen_regular(path);
  if (!f) return false;
  const int64_t size = stream_size(f);
  bool ok = size >= 0 && size <= kObjMaxLibraryBytes && fseek(f, 0, SEEK_SET) == 0;
  char* text = ok ? static_cast<char*>(malloc(static_cast<size_t>(size) + 1)) : nullptr;
  if (text) {
    const size_t got = fread(text, 1, static_cast<size_t>(size), f);
    if (!ferror(f)) read_library(sink, text, got, out);
    free(text);
  }
  fclose(f);
  out->files_read++;
  return ok;
}

static bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Opens the library name (length bytes, no NUL) beside the OBJ (folder is
// obj_path's first folder_length bytes). A name written on Windows may use
// backslashes; an absolute name (another machine's folder) is looked for by
// its last component beside the OBJ.
static bool read_named_library(const ObjColourSink* sink, const char* obj_path,
                               size_t folder_length, const char* name, size_t length,
                               MaterialColours* out) {
  if (length == 0 || out->files_read >= kObjMaxLibraries ||
      out->names_tried >= 4 * kObjMaxLibraries) {
    return false;
  }
  out->names_tried++;
  const bool absolute =
      name[0] == '/' || name[0] == '\\' ||
      (length >= 2 && name[1] == ':' &&
       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')));
  if (absolute) {
    size_t last = 0;
    for (size_t i = 0; i < length; i++) {
      if (name[i] == '/' || name[i] == '\\') last = i + 1;
    }
    if (length - last == 0 || (length - last == 2 && name[1] == ':')) return false;
    name += last;
    length -= last;
  }
  char* path = static_cast<char*>(malloc(folder_length + length + 1));
  if (!path) return false;
  memcpy(path, obj_path, folder_length);
  for (size_t i = 0; i < length; i++) {
    const char c = name[i];
    path[folder_length + i] = !is_separator('\\') && c == '\\' ? '/' : c;
  }
  path[folder_length + length] = '\0';
  const bool ok = read_library_file(sink, path, out);
  free(path);
  return ok;
}

// An mtllib line names one file (possibly with blanks in its name) or
// several separated by blanks: the whole text first, then each word.
static void read_library_line(const ObjColourSink* sink, const char* obj_path, size_t folder_length,
                              const char* line, MaterialColours* out) {
  const size_t length = strlen(line);
  if (read_named_library(sink, obj_path, folder_length, line, length, out)) return;
  const char* p = line;
  const char* const end = line + length;
  bool single = true;
  for (const char* q = line; q < end; q++) single = single && !is_blank(*q);
  if (single) return;
  while (p < end) {
    while (p < end && is_blank(*p)) p++;
    const char* word = p;
    while (p < end && !is_blank(*p)) p++;
    read_named_library(sink, obj_path, folder_length, word, static_cast<size_t>(p - word), out);
  }
}

int obj_colours_finish(ObjColourSink* sink, const char* obj_path) {
  if (!sink->triangles) return 0;
  if (sink->failed) {
    colours_free(sink->triangles);
    return -1;
  }
  TriangleColours* triangles = sink->triangles;
  MaterialColours materials = {nullptr, nullptr, 0, 0};
  if (sink->materials && obj_path && sink->name_count > 0 && sink->library_lines > 0) {
    materials.kd = static_cast<uint32_t*>(calloc(static_cast<size_t>(sink->name_count), 4));
    materials.state = static_cast<uint8_t*>(calloc(static_cast<size_t>(sink->name_count), 1));
    if (!materials.kd || !materials.state) {
      free(materials.kd);
      free(materials.state);
      sink_fail(sink);
      return -1;
    }
    size_t folder_length = strlen(obj_path);
    while (folder_length > 0 && !is_separator(obj_path[folder_length - 1])) folder_length--;
    for (size_t at = 0; at < sink->libraries_length; at += strlen(sink->libraries + at) + 1) {
      read_library_line(sink, obj_path, folder_length, sink->libraries + at, &materials);
    }
  }
  // Marks become their material's Kd (or the grey); a textured material stays grey.
  for (int32_t i = 0; i < triangles->count; i++) {
    const uint32_t value = triangles->values[i];
    if (colour_is_set(value)) continue;
    uint32_t colour = kNoColour;
    if (value != 0 && materials.kd && !(materials.state[value - 1] & kTextured)) {
      colour = materials.kd[value - 1];
    }
    triangles->values[i] = colour;
  }
  free(materials.kd);
  free(materials.state);
  return 0;
}
