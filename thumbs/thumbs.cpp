// In-process thumbnails: choose the reader, build the model as that format's
// renderer does, rasterize at twice the size and halve (opaque or
// transparent), or fall back on a 3MF package's own picture.
#include "thumbs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builder.h"
#include "colour.h"
#include "decimate.h"
#include "downscale.h"
#include "image.h"
#include "input3mf.h"
#include "look3mf.h"
#include "model.h"
#include "obj.h"
#include "obj_colour.h"
#include "orient.h"
#include "platform.h"
#include "png_decode.h"
#include "raster.h"
#include "runtime_lighting.h"
#include "stl.h"
#include "thumbnail_blocks.h"
#include "bgcode.h"
#include "thumbs_internal.h"
#include "zip.h"

// The renderers' default triangle budget.
static const int32_t kBudget = 500000;
// How much of the head the content tests look at.
static const uint64_t kObjHeadBytes = 65536;

static bool has_prefix(const uint8_t* data, uint64_t length, const char* prefix) {
  const size_t n = strlen(prefix);
  return length >= n && memcmp(data, prefix, n) == 0;
}

// The first non-blank byte (after a UTF-8 byte-order mark) opens a tag.
static bool looks_like_xml(const uint8_t* data, uint64_t length) {
  uint64_t i = has_prefix(data, length, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < length && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
    i++;
  return i < length && data[i] == '<';
}

// The STL reader's own flavour test finds text evidence (ASCII), or the
// size is within 2 bytes of 84 + 50 x the count at offset 80 (binary): the
// binary reader's fallback for everything else does not count here.
static bool looks_like_stl(const uint8_t* data, uint64_t length) {
  if (length < 84) return false;
  if (is_binary_stl_bytes(data, static_cast<size_t>(length)) == 0) return true;
  const uint32_t count = static_cast<uint32_t>(data[80]) | static_cast<uint32_t>(data[81]) << 8 |
                         static_cast<uint32_t>(data[82]) << 16 |
                         static_cast<uint32_t>(data[83]) << 24;
  // The same wrapping 32-bit test as the reader's.
  const uint32_t slack = 50u * count - static_cast<uint32_t>(length) + 86u;
  return slack <= 4;
}

static bool is_blank(uint8_t c) {
  return c == ' ' || c == '\t';
}

// The first line in the head that is neither blank nor a comment starts with
// an OBJ statement keyword followed by a space or tab; no zero byte before it.
static bool looks_like_obj(const uint8_t* data, uint64_t length) {
  static const char* const kKeywords[] = {"v", "vt", "vn", "vp", "f",      "l",
                                          "p", "o",  "g",  "s",  "usemtl", "mtllib"};
  const uint64_t end = length < kObjHeadBytes ? length : kObjHeadBytes;
  uint64_t i = 0;
  while (i < end) {
    while (i < end && (is_blank(data[i]) || data[i] == '\r' || data[i] == '\n')) i++;
    if (i >= end || data[i] == 0) return false;
    if (data[i] == '#') {
      while (i < end && data[i] != '\n') {
        if (data[i] == 0) return false;
        i++;
      }
      continue;
    }
    uint64_t word_end = i;
    while (word_end < end && data[word_end] > ' ') word_end++;
    if (word_end >= end || !is_blank(data[word_end])) return false;
    const size_t word_length = static_cast<size_t>(word_end - i);
    for (const char* keyword : kKeywords) {
      if (strlen(keyword) == word_length && memcmp(data + i, keyword, word_length) == 0)
        return true;
    }
    return false;
  }
  return false;
}

// ".ext" at the end of name, compared without regard to ASCII case.
static bool has_extension(const char* name, const char* ext) {
  if (!name) return false;
  const size_t n = strlen(name), e = strlen(ext);
  if (n < e) return false;
  for (size_t i = 0; i < e; i++) {
    char c = name[n - e + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

static bool has_gcode_extension(const char* name) {
  return has_extension(name, ".gcode") || has_extension(name, ".gco") || has_extension(name, ".g");
}

ThumbsFormat thumbs_detect(const uint8_t* data, uint64_t length, const char* name) {
  if (!data) length = 0;
  if (looks_like_zip(data, length)) {
    return thumbs_zip_has_gcode(data, length) ? kThumbsFormatGcode3mf : kThumbsFormat3mf;
  }
  if (looks_like_xml(data, length)) return kThumbsFormat3mf;
  if (looks_like_stl(data, length)) return kThumbsFormatStl;
  if (bgcode_magic(data, length)) return kThumbsFormatBgcode;
  if (gcode_looks_like_text(data, length)) return kThumbsFormatGcode;
  if (looks_like_obj(data, length)) return kThumbsFormatObj;
  if (has_extension(name, ".stl")) return kThumbsFormatStl;
  if (has_extension(name, ".gcode.3mf")) return kThumbsFormatGcode3mf;
  if (has_extension(name, ".3mf")) return kThumbsFormat3mf;
  if (has_extension(name, ".obj")) return kThumbsFormatObj;
  if (has_extension(name, ".bgcode")) return kThumbsFormatBgcode;
  if (has_gcode_extension(name)) return kThumbsFormatGcode;
  return kThumbsFormatUnknown;
}

// The same choice from the first bytes of a larger file (head holds at
// least its first 64 KiB), made only where the head decides it: text or
// binary G-code by content, or by extension when no other format's content
// test can match; kThumbsFormatUnknown when the whole file must be looked at.
static ThumbsFormat detect_gcode_head(const uint8_t* head, uint64_t head_length, uint64_t length) {
  if (looks_like_zip(head, head_length) || looks_like_xml(head, head_length))
    return kThumbsFormatUnknown;
  if (length >= 84) {
    const uint32_t count = static_cast<uint32_t>(head[80]) | static_cast<uint32_t>(head[81]) << 8 |
                           static_cast<uint32_t>(head[82]) << 16 |
                           static_cast<uint32_t>(head[83]) << 24;
    const uint32_t slack = 50u * count - static_cast<uint32_t>(length) + 86u;
    if (slack <= 4 || is_binary_stl_bytes(head, static_cast<size_t>(head_length)) == 0)
      return kThumbsFormatUnknown;
  }
  if (bgcode_magic(head, head_length)) return kThumbsFormatBgcode;
  if (gcode_looks_like_text(head, head_length)) return kThumbsFormatGcode;
  return kThumbsFormatUnknown;
}

static void clear_image(ThumbsImage* image) {
  image->rgba = nullptr;
  image->width = 0;
  image->height = 0;
  image->format = kThumbsFormatUnknown;
  image->from_package_thumbnail = 0;
}

// Edge of the picture handed out for a requested size.
static int32_t output_size(int32_t size) {
  return size > kThumbsMaxSize ? kThumbsMaxSize : size;
}

static int32_t render_size(int32_t size) {
  return size < kThumbsMinRenderSize ? kThumbsMinRenderSize : output_size(size);
}

// Orients, thins and draws the model as every renderer does, then halves the
// framebuffer: downscale_2x when opaque, else the transparent halving.
// colours (may hold nothing) has an entry per triangle or none at all; the
// orientation turns triangles in place, so only the thinning moves entries.
ThumbsStatus thumbs_draw_model(Model* model, TriangleColours* colours, const Lighting* lights,
                               int32_t size, int32_t opaque, int orient, ThumbsImage* out) {
  if (colours_fit(colours, model->count) != 0) return kThumbsOutOfMemory;
  if (orient) auto_orient_model(model);
  decimate_inplace(model, kBudget, colours->values);
  const int32_t edge = render_size(size);
  FrameBuffer fb;
  fb_create(&fb, 2 * edge, 2 * edge);
  if (!fb.pixels) return kThumbsOutOfMemory;
  render_thumbnail(model, &fb, lights, colours->values);
  uint8_t* picture =
      opaque ? downscale_2x(fb.pixels, fb.width, fb.height) : image_halve_transparent(&fb);
  fb_free(&fb);
  if (!picture) return kThumbsOutOfMemory;
  const int32_t wanted = output_size(size);
  if (wanted != edge) {
    uint8_t* scaled = image_resample(picture, edge, edge, wanted, wanted);
    free(picture);
    if (!scaled) return kThumbsOutOfMemory;
    picture = scaled;
  }
  out->rgba = picture;
  out->width = wanted;
  out->height = wanted;
  return kThumbsOk;
}

ThumbsStatus thumbs_scale_picture(uint8_t* picture, int32_t w, int32_t h, int32_t size,
                                  int32_t opaque, ThumbsImage* out) {
  const int64_t wanted = output_size(size);
  const int64_t longest = w > h ? w : h;
  int64_t out_w = (2 * wanted * w + longest) / (2 * longest);
  int64_t out_h = (2 * wanted * h + longest) / (2 * longest);
  if (out_w < 1) out_w = 1;
  if (out_h < 1) out_h = 1;
  uint8_t* scaled =
      image_resample(picture, w, h, static_cast<int32_t>(out_w), static_cast<int32_t>(out_h));
  free(picture);
  if (!scaled) return kThumbsOutOfMemory;
  if (opaque) image_flatten(scaled, static_cast<uint64_t>(out_w) * out_h, kBackground);
  out->rgba = scaled;
  out->width = static_cast<int32_t>(out_w);
  out->height = static_cast<int32_t>(out_h);
  out->from_package_thumbnail = 1;
  return kThumbsOk;
}

// The package's own picture (the part its thumbnail relationship names),
// scaled by thumbs_scale_picture.
static ThumbsStatus draw_package_thumbnail(const uint8_t* data, uint64_t length, int32_t size,
                                           int32_t opaque, ThumbsImage* out) {
  char* target = package_relationship_target(data, length, kRelationshipThumbnail);
  uint8_t* part = nullptr;
  uint64_t part_length = 0;
  const int found = target && zip_extract_part(data, length, target, &part, &part_length);
  free(target);
  if (!found) return kThumbsNothingToDraw;
  uint8_t* picture = nullptr;
  int32_t w = 0, h = 0;
  const int rc = png_decode_rgba(part, part_length, &picture, &w, &h);
  free(part);
  if (rc != 0) return kThumbsNothingToDraw;
  return thumbs_scale_picture(picture, w, h, size, opaque, out);
}

// packshot --render-3mf's model: the root model part (or the bare XML) and
// the parts it names, built under the sampling budget; no warnings.
static ThumbsStatus load_3mf(const uint8_t* data, uint64_t length, const ThumbsOptions* options,
                             Model* model, TriangleColours* colours) {
  *model = Model{};  // for model_free on every failure
  const BuildSettings settings = {1, kBudget};
  ObjectInfo* infos = nullptr;
  int count = 0;
  // The grey picture is the renderer's: no slicer look, no plates.
  SlicerLook* slicer = nullptr;
  BuildLook look = {};
  if (colours) {
    slicer = static_cast<SlicerLook*>(malloc(sizeof(SlicerLook)));
    if (!slicer) return kThumbsOutOfMemory;
    if (slicer_look_read(data, length, options->plate, slicer) != 0) {
      free(slicer);
      return kThumbsOutOfMemory;
    }
    slicer_look_bind(slicer, colours, &look);
  }
  const int status = build_3mf_model(data, length, &settings, nullptr, model, &infos, &count,
                                     colours ? &look : nullptr);
  if (slicer) slicer_look_free(slicer);
  free(slicer);
  free(infos);
  if (status != kInput3mfOk) *model = Model{};  // a missing model part leaves it unset
  return status == kInput3mfOk ? kThumbsOk : kThumbsNothingToDraw;
}

// A binary file's colour header and facet colours (stl.h); text files have none.
static ThumbsStatus load_stl(const uint8_t* data, uint64_t length, const ThumbsOptions* options,
                             Model* model, TriangleColours* colours) {
  (void)options;
  if (model_init(model) != 0) return kThumbsOutOfMemory;
  if (parse_stl_bytes(data, static_cast<size_t>(length), model) != 0) return kThumbsCannotParse;
  if (model->count == 0) return kThumbsNothingToDraw;
  // Without memory for the colours the picture is the grey one.
  if (colours && model->is_binary) {
    stl_binary_colours(data, static_cast<size_t>(length), model->count, colours);
  }
  return kThumbsOk;
}

static ThumbsStatus load_obj(const uint8_t* data, uint64_t length, const char* path,
                             const ThumbsOptions* options, Model* model,
                             TriangleColours* colours) {
  (void)options;
  // Vertex colours, then the materials' Kd from the libraries beside path
  // (obj_colour.h); without a path only the vertex colours.
  ObjColourSink sink;
  obj_sink_init(&sink, colours, path != nullptr);
  // Only running out of memory fails here; the model is then released.
  // Without memory for the colours the picture is the grey one.
  const int rc =
      parse_obj_bytes(data, static_cast<size_t>(length), model, colours ? &sink : nullptr);
  if (rc == 0) obj_colours_finish(&sink, path);
  obj_sink_free(&sink);
  if (rc != 0) return kThumbsOutOfMemory;
  return model->count == 0 ? kThumbsNothingToDraw : kThumbsOk;
}

// path, when known, is where the bytes came from (an OBJ's materials lie
// beside it); the grey option hands every reader a null colour array.
static ThumbsStatus render_any(const uint8_t* data, uint64_t length, const char* name,
                               const char* path, int32_t size, const ThumbsOptions* options,
                               ThumbsImage* out) {
  const int32_t opaque = options->opaque;
  const ThumbsFormat format = thumbs_detect(data, length, name);
  out->format = format;
  if (format == kThumbsFormatUnknown) return kThumbsUnknownFormat;
  if (format == kThumbsFormatGcode || format == kThumbsFormatBgcode) {
    const GcodeInput input = {data, nullptr, length};
    return format == kThumbsFormatGcode ? thumbs_render_gcode(&input, size, options, out)
                                        : thumbs_render_bgcode(&input, size, options, out);
  }
  if (format == kThumbsFormatGcode3mf) {
    const ThumbsStatus status = thumbs_render_gcode_3mf(data, length, size, options, out);
    if (status != kThumbsNothingToDraw || !looks_like_zip(data, length)) return status;
  }
  Model model;
  TriangleColours colours = {};
  TriangleColours* wanted = options->grey ? nullptr : &colours;
  ThumbsStatus status;
  Lighting lights = k_constant_lighting;
  if (format == kThumbsFormat3mf || format == kThumbsFormatGcode3mf) {
    status = load_3mf(data, length, options, &model, wanted);
  } else if (format == kThumbsFormatStl) {
    status = load_stl(data, length, options, &model, wanted);
  } else {
    status = load_obj(data, length, path, options, &model, wanted);
    lights = build_runtime_lighting();
  }
  if (status == kThumbsOk) status = thumbs_draw_model(&model, &colours, &lights, size, opaque, 1, out);
  colours_free(&colours);
  model_free(&model);
  if (status == kThumbsNothingToDraw && format == kThumbsFormat3mf &&
      looks_like_zip(data, length)) {
    status = draw_package_thumbnail(data, length, size, opaque, out);
  }
  return status;
}

ThumbsOptions thumbs_default_options() {
  ThumbsOptions options = {};
  options.plate = 1;
  return options;
}

static ThumbsOptions options_or_defaults(const ThumbsOptions* options) {
  ThumbsOptions chosen = options ? *options : thumbs_default_options();
  if (chosen.plate < 1) chosen.plate = 1;
  return chosen;
}

ThumbsStatus thumbs_render_with(const uint8_t* data, uint64_t length, const char* path_hint,
                                int32_t size, const ThumbsOptions* options, ThumbsImage* out) {
  if (!out) return kThumbsBadArgument;
  clear_image(out);
  if ((!data && length > 0) || size < 1) return kThumbsBadArgument;
  const ThumbsOptions chosen = options_or_defaults(options);
  return render_any(data, length, path_hint, path_hint, size, &chosen, out);
}

ThumbsStatus thumbs_render(const uint8_t* data, uint64_t length, const char* name, int32_t size,
                           int32_t opaque, ThumbsImage* out) {
  if (!out) return kThumbsBadArgument;
  clear_image(out);
  if ((!data && length > 0) || size < 1) return kThumbsBadArgument;
  ThumbsOptions options = thumbs_default_options();
  options.opaque = opaque;
  // A bare name is only a hint: nothing beside it is read.
  return render_any(data, length, name, nullptr, size, &options, out);
}

// Reads the whole file into a malloc'd block. Returns kThumbsOk, or the
// failure with *data null.
static ThumbsStatus read_whole_file(const char* path, uint8_t** data, uint64_t* length) {
  *data = nullptr;
  *length = 0;
  FILE* f = platform_fopen(path, "rb");
  if (!f) return kThumbsCannotRead;
  const int64_t size = stream_size(f);
  // A folder opens on POSIX and reports a size, but its first read fails.
  const int first = size >= 0 && fseek(f, 0, SEEK_SET) == 0 ? fgetc(f) : EOF;
  if (ferror(f) || size < 0 || (first == EOF && size > 0)) {
    fclose(f);
    return kThumbsCannotRead;
  }
  if (size > kThumbsMaxFileBytes) {
    fclose(f);
    return kThumbsTooBig;
  }
  // One byte more than the size: a file that grew meanwhile is noticed.
  uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(size) + 1));
  if (!block) {
    fclose(f);
    return kThumbsOutOfMemory;
  }
  size_t got = 0;
  if (first != EOF) {
    block[0] = static_cast<uint8_t>(first);
    got = 1 + fread(block + 1, 1, static_cast<size_t>(size), f);
  }
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed || got != static_cast<size_t>(size)) {
    free(block);
    return kThumbsCannotRead;
  }
  *data = block;
  *length = got;
  return kThumbsOk;
}

// G-code files are read in pieces: the head decides the format, then the
// picture or the toolpath is read as it needs. kThumbsUnknownFormat when the
// file is not G-code by its head (or cannot be opened: the whole-file read
// then reports it), and the caller reads it whole.
static ThumbsStatus render_gcode_file(const char* path, int32_t size, const ThumbsOptions* options,
                                      ThumbsImage* out) {
  FILE* f = platform_fopen(path, "rb");
  if (!f) return kThumbsUnknownFormat;
  const int64_t length = stream_size(f);
  static const size_t kHead = 65536;
  uint8_t* head = static_cast<uint8_t*>(malloc(kHead));
  size_t got = 0;
  if (head && length > 0 && fseek(f, 0, SEEK_SET) == 0) got = fread(head, 1, kHead, f);
  const uint64_t want = static_cast<uint64_t>(length) < kHead ? static_cast<uint64_t>(length) : kHead;
  if (!head || length <= 0 || ferror(f) || got != want) {
    free(head);
    fclose(f);
    return kThumbsUnknownFormat;
  }
  ThumbsFormat format = detect_gcode_head(head, got, static_cast<uint64_t>(length));
  if (format == kThumbsFormatUnknown && !looks_like_zip(head, got) && !looks_like_xml(head, got) &&
      !looks_like_obj(head, got) && static_cast<uint64_t>(length) > kHead) {
    // Large files no content test claims: the G-code extensions decide.
    if (has_extension(path, ".bgcode")) format = kThumbsFormatBgcode;
    if (has_gcode_extension(path)) format = kThumbsFormatGcode;
  }
  free(head);
  if (format == kThumbsFormatUnknown) {
    fclose(f);
    return kThumbsUnknownFormat;
  }
  out->format = format;
  const GcodeInput input = {nullptr, f, static_cast<uint64_t>(length)};
  const ThumbsStatus status = format == kThumbsFormatGcode
                                  ? thumbs_render_gcode(&input, size, options, out)
                                  : thumbs_render_bgcode(&input, size, options, out);
  fclose(f);
  out->format = format;
  return status;
}

ThumbsStatus thumbs_render_file_with(const char* path, int32_t size, const ThumbsOptions* options,
                                     ThumbsImage* out) {
  if (!out) return kThumbsBadArgument;
  clear_image(out);
  if (!path || size < 1) return kThumbsBadArgument;
  const ThumbsOptions chosen = options_or_defaults(options);
  ThumbsImage streamed;
  clear_image(&streamed);
  ThumbsStatus status = render_gcode_file(path, size, &chosen, &streamed);
  if (status != kThumbsUnknownFormat) {
    *out = streamed;
    return status;
  }
  uint8_t* data = nullptr;
  uint64_t length = 0;
  status = read_whole_file(path, &data, &length);
  if (status == kThumbsOk) status = render_any(data, length, path, path, size, &chosen, out);
  free(data);
  return status;
}

ThumbsStatus thumbs_render_file(const char* path, int32_t size, int32_t opaque, ThumbsImage* out) {
  ThumbsOptions options = thumbs_default_options();
  options.opaque = opaque;
  return thumbs_render_file_with(path, size, &options, out);
}

void thumbs_image_free(ThumbsImage* image) {
  if (!image) return;
  free(image->rgba);
  image->rgba = nullptr;
  image->width = 0;
  image->height = 0;
}

const char* thumbs_status_text(int32_t status) {
  switch (status) {
    case kThumbsOk:
      return "ok";
    case kThumbsBadArgument:
      return "invalid argument";
    case kThumbsCannotRead:
      return "cannot read the file";
    case kThumbsTooBig:
      return "file too big (over 512 MiB)";
    case kThumbsUnknownFormat:
      return "not an STL, 3MF or OBJ file";
    case kThumbsCannotParse:
      return "cannot parse the file";
    case kThumbsNothingToDraw:
      return "no triangles to draw";
    case kThumbsOutOfMemory:
      return "out of memory";
    default:
      return "unknown status";
  }
}
