// G-code thumbnails: the pictures slicers embed (text comment blocks,
// binary G-code thumbnail blocks, a .gcode.3mf's plate picture), chosen by
// size, and the toolpath drawn as thin solids when there is none.
#include <cstdlib>
#include <cstring>

#include "base64.h"
#include "bgcode.h"
#include "input3mf.h"
#include "picture.h"
#include "runtime_lighting.h"
#include "thumbnail_blocks.h"
#include "thumbs_internal.h"
#include "toolpath.h"
#include "zip.h"

// Triangles per segment: the top and both sides of a flat bar.
static const int kTrianglesPerSegment = 6;
static const uint32_t kSegmentBudget = 500000 / kTrianglesPerSegment;
static const size_t kPieceBytes = 1048576;
// The largest base64 text decoded for one picture.
static const size_t kMaxPictureBytes = 67108864;

static int read_at(const GcodeInput* in, uint64_t offset, uint8_t* buf, size_t n) {
  if (offset > in->length || n > in->length - offset) return -1;
  if (in->data) {
    if (n > 0) memcpy(buf, in->data + offset, n);
    return 0;
  }
#ifdef _WIN32
  if (_fseeki64(in->file, static_cast<int64_t>(offset), SEEK_SET) != 0) return -1;
#else
  if (fseeko(in->file, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
#endif
  return fread(buf, 1, n, in->file) == n ? 0 : -1;
}

static int bgcode_read(void* context, uint64_t offset, uint8_t* buf, size_t n) {
  return read_at(static_cast<const GcodeInput*>(context), offset, buf, n);
}

// The first pictures in order until one decodes; kThumbsNothingToDraw when
// none does. bytes(i) gives candidate i's picture bytes (malloc'd) or null.
template <typename Fetch>
static ThumbsStatus first_picture(const int32_t (*edges)[2], int count, int32_t size,
                                  int32_t opaque, Fetch bytes, ThumbsImage* out) {
  int order[kGcodeMaxPictures];
  gcode_picture_order(edges, count, size, order);
  for (int k = 0; k < count; k++) {
    size_t length = 0;
    uint8_t* data = bytes(order[k], &length);
    if (!data) continue;
    uint8_t* rgba = nullptr;
    int32_t w = 0, h = 0;
    const int rc = picture_decode_rgba(data, length, &rgba, &w, &h);
    free(data);
    if (rc == 0) return thumbs_scale_picture(rgba, w, h, size, opaque, out);
  }
  return kThumbsNothingToDraw;
}

static ThumbsStatus text_picture(const char* head, uint64_t head_length, int32_t size,
                                 int32_t opaque, ThumbsImage* out) {
  GcodePictureBlock blocks[kGcodeMaxPictures];
  const int count = gcode_find_pictures(head, head_length, blocks, kGcodeMaxPictures);
  int32_t edges[kGcodeMaxPictures][2];
  for (int i = 0; i < count; i++) {
    edges[i][0] = blocks[i].width;
    edges[i][1] = blocks[i].height;
  }
  return first_picture(
      edges, count, size, opaque,
      [&](int i, size_t* length) -> uint8_t* {
        uint8_t* data = nullptr;
        if (base64_decode(head + blocks[i].begin, static_cast<size_t>(blocks[i].end - blocks[i].begin),
                          kMaxPictureBytes, &data, length) != 0)
          return nullptr;
        return data;
      },
      out);
}

// Two triangles of the quad p0 p1 p2 p3 (in turn), with their colour.
static int push_quad(Model* model, TriangleColours* colours, const float p[4][3], uint32_t colour) {
  const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (int t = 0; t < 2; t++) {
    Triangle tri;
    for (int v = 0; v < 3; v++) memcpy(tri.vertices[v], p[corners[t][v]], sizeof tri.vertices[v]);
    facet_normal(tri.vertices[0], tri.vertices[1], tri.vertices[2], tri.normal);
    if (model_push(model, &tri) != 0) return -1;
    if (colours && colour != kNoColour && colours_set(colours, model->count - 1, colour) != 0)
      return -1;
  }
  return 0;
}

// Printer coordinates (Z up, the bed at the bottom) to the renderers' frame,
// where a model rests on the face that points to -Y: (x, y, z) -> (x, z, -y).
static void to_view(const float in[3], float out[3]) {
  out[0] = in[0];
  out[1] = in[2];
  out[2] = -in[1];
}

// Each segment as a flat bar: its width across, half its width deep below
// the nozzle's path, top and two sides.
static ThumbsStatus build_toolpath_model(const Toolpath* path, Model* model,
                                         TriangleColours* colours) {
  if (model_init(model) != 0) return kThumbsOutOfMemory;
  for (uint32_t i = 0; i < path->count; i++) {
    const ToolpathSegment& s = path->segments[i];
    const float dx = s.b[0] - s.a[0], dy = s.b[1] - s.a[1];
    float side[3] = {-dy, dx, 0.0f};
    const float length2 = dx * dx + dy * dy;
    if (!(length2 > 1e-12f)) {
      side[0] = 1.0f;
      side[1] = 0.0f;
    }
    vec3_normalize(side);
    const float half = s.width * 0.5f;
    float corner[2][4][3];  // per end: top left, top right, bottom right, bottom left
    const float* ends[2] = {s.a, s.b};
    for (int e = 0; e < 2; e++) {
      for (int k = 0; k < 4; k++) {
        const float across = (k == 0 || k == 3) ? half : -half;
        const float down = k >= 2 ? half : 0.0f;
        const float p[3] = {ends[e][0] + side[0] * across, ends[e][1] + side[1] * across,
                            ends[e][2] - down};
        to_view(p, corner[e][k]);
      }
    }
    const uint32_t colour =
        s.tool >= 0 && s.tool < path->colour_count ? path->colours[s.tool] : kNoColour;
    const float top[4][3] = {
        {corner[0][0][0], corner[0][0][1], corner[0][0][2]},
        {corner[0][1][0], corner[0][1][1], corner[0][1][2]},
        {corner[1][1][0], corner[1][1][1], corner[1][1][2]},
        {corner[1][0][0], corner[1][0][1], corner[1][0][2]}};
    const float right[4][3] = {
        {corner[0][1][0], corner[0][1][1], corner[0][1][2]},
        {corner[0][2][0], corner[0][2][1], corner[0][2][2]},
        {corner[1][2][0], corner[1][2][1], corner[1][2][2]},
        {corner[1][1][0], corner[1][1][1], corner[1][1][2]}};
    const float left[4][3] = {
        {corner[0][3][0], corner[0][3][1], corner[0][3][2]},
        {corner[0][0][0], corner[0][0][1], corner[0][0][2]},
        {corner[1][0][0], corner[1][0][1], corner[1][0][2]},
        {corner[1][3][0], corner[1][3][1], corner[1][3][2]}};
    if (push_quad(model, colours, top, colour) != 0 ||
        push_quad(model, colours, right, colour) != 0 ||
        push_quad(model, colours, left, colour) != 0) {
      return kThumbsOutOfMemory;
    }
  }
  return model->count == 0 ? kThumbsNothingToDraw : kThumbsOk;
}

static ThumbsStatus draw_toolpath(const Toolpath* path, int32_t size, const ThumbsOptions* options,
                                  ThumbsImage* out) {
  if (path->failed) return kThumbsOutOfMemory;
  if (path->count == 0) return kThumbsNothingToDraw;
  Model model;
  TriangleColours colours = {};
  TriangleColours* wanted = options->grey ? nullptr : &colours;
  ThumbsStatus status = build_toolpath_model(path, &model, wanted);
  const Lighting lights = k_constant_lighting;
  if (status == kThumbsOk)
    status = thumbs_draw_model(&model, &colours, &lights, size, options->opaque, 0, out);
  colours_free(&colours);
  model_free(&model);
  return status;
}

static ThumbsStatus text_toolpath(const GcodeInput* in, int32_t size, const ThumbsOptions* options,
                                  ThumbsImage* out) {
  Toolpath path;
  if (toolpath_init(&path, kSegmentBudget) != 0) return kThumbsOutOfMemory;
  GcodeScanner* scanner = static_cast<GcodeScanner*>(malloc(sizeof(GcodeScanner)));
  uint8_t* piece = in->data ? nullptr : static_cast<uint8_t*>(malloc(kPieceBytes));
  ThumbsStatus status = kThumbsOk;
  if (!scanner || (!in->data && !piece)) status = kThumbsOutOfMemory;
  if (status == kThumbsOk) {
    scanner_init(scanner, &path);
    if (in->data) {
      scanner_feed(scanner, reinterpret_cast<const char*>(in->data), static_cast<size_t>(in->length));
    } else {
      for (uint64_t at = 0; at < in->length && status == kThumbsOk;) {
        const uint64_t left = in->length - at;
        const size_t n = left < kPieceBytes ? static_cast<size_t>(left) : kPieceBytes;
        if (read_at(in, at, piece, n) != 0) status = kThumbsCannotRead;
        if (status == kThumbsOk) scanner_feed(scanner, reinterpret_cast<const char*>(piece), n);
        at += n;
      }
    }
    scanner_finish(scanner);
  }
  free(piece);
  free(scanner);
  if (status == kThumbsOk) status = draw_toolpath(&path, size, options, out);
  toolpath_free(&path);
  return status;
}

ThumbsStatus thumbs_render_gcode(const GcodeInput* in, int32_t size, const ThumbsOptions* options,
                                 ThumbsImage* out) {
  const uint64_t head_length = in->length < kGcodeHeadBytes ? in->length : kGcodeHeadBytes;
  uint8_t* head_copy = nullptr;
  const uint8_t* head = in->data;
  if (!head) {
    head_copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(head_length) + 1));
    if (!head_copy) return kThumbsOutOfMemory;
    if (read_at(in, 0, head_copy, static_cast<size_t>(head_length)) != 0) {
      free(head_copy);
      return kThumbsCannotRead;
    }
    head = head_copy;
  }
  ThumbsStatus status = kThumbsNothingToDraw;
  if (!options->toolpath) {
    status = text_picture(reinterpret_cast<const char*>(head), head_length, size, options->opaque, out);
  }
  if (status == kThumbsNothingToDraw) status = text_toolpath(in, size, options, out);
  if (status == kThumbsNothingToDraw && options->toolpath) {
    status = text_picture(reinterpret_cast<const char*>(head), head_length, size, options->opaque, out);
  }
  free(head_copy);
  return status;
}

static ThumbsStatus bgcode_picture(BgcodeFile* file, int32_t size, int32_t opaque,
                                   ThumbsImage* out) {
  BgcodeBlock blocks[kGcodeMaxPictures];
  int32_t edges[kGcodeMaxPictures][2];
  int count = 0;
  BgcodeBlock block;
  while (count < kGcodeMaxPictures && bgcode_next_block(file, &block)) {
    if (block.type == kBgcodeGcode) break;  // pictures come before the G-code
    if (block.type != kBgcodeThumbnail) continue;
    blocks[count] = block;
    edges[count][0] = block.params[1];
    edges[count][1] = block.params[2];
    count++;
  }
  return first_picture(
      edges, count, size, opaque,
      [&](int i, size_t* length) -> uint8_t* {
        uint8_t* data = nullptr;
        return bgcode_block_payload(file, &blocks[i], &data, length) == 0 ? data : nullptr;
      },
      out);
}

static ThumbsStatus bgcode_toolpath(BgcodeFile* file, int32_t size, const ThumbsOptions* options,
                                    ThumbsImage* out) {
  Toolpath path;
  if (toolpath_init(&path, kSegmentBudget) != 0) return kThumbsOutOfMemory;
  GcodeScanner* scanner = static_cast<GcodeScanner*>(malloc(sizeof(GcodeScanner)));
  if (!scanner) {
    toolpath_free(&path);
    return kThumbsOutOfMemory;
  }
  scanner_init(scanner, &path);
  BgcodeBlock block;
  while (bgcode_next_block(file, &block)) {
    if (block.type != kBgcodeGcode && block.type != kBgcodeSlicerMetadata) continue;
    uint8_t* text = nullptr;
    size_t length = 0;
    if (bgcode_block_payload(file, &block, &text, &length) != 0) continue;  // a bad block is skipped
    if (block.type == kBgcodeSlicerMetadata) {
      // "key=value" lines; the colours read as the text form's comments.
      scanner_feed(scanner, "\n; ", 3);
      for (size_t i = 0; i < length; i++) {
        scanner_feed(scanner, reinterpret_cast<const char*>(text + i), 1);
        if (text[i] == '\n') scanner_feed(scanner, "; ", 2);
      }
      scanner_feed(scanner, "\n", 1);
    } else {
      scanner_feed(scanner, reinterpret_cast<const char*>(text), length);
    }
    free(text);
  }
  scanner_finish(scanner);
  free(scanner);
  const ThumbsStatus status = draw_toolpath(&path, size, options, out);
  toolpath_free(&path);
  return status;
}

ThumbsStatus thumbs_render_bgcode(const GcodeInput* in, int32_t size, const ThumbsOptions* options,
                                  ThumbsImage* out) {
  BgcodeFile file;
  if (bgcode_open(&file, bgcode_read, const_cast<GcodeInput*>(in), in->length) != 0)
    return kThumbsCannotParse;
  ThumbsStatus status = kThumbsNothingToDraw;
  if (!options->toolpath) status = bgcode_picture(&file, size, options->opaque, out);
  if (status == kThumbsNothingToDraw) {
    bgcode_open(&file, bgcode_read, const_cast<GcodeInput*>(in), in->length);
    status = bgcode_toolpath(&file, size, options, out);
  }
  if (status == kThumbsNothingToDraw && options->toolpath) {
    bgcode_open(&file, bgcode_read, const_cast<GcodeInput*>(in), in->length);
    status = bgcode_picture(&file, size, options->opaque, out);
  }
  return status;
}

static bool ends_with_gcode(const char* name, uint64_t n) {
  static const char kExt[] = ".gcode";
  if (n < 6) return false;
  for (int i = 0; i < 6; i++) {
    char c = name[n - 6 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

int thumbs_zip_has_gcode(const uint8_t* data, uint64_t length) {
  ZipDirectory dir;
  if (!zip_open_directory(data, length, &dir)) return 0;
  ZipEntryName entry;
  while (zip_next_entry(data, &dir, &entry)) {
    if (ends_with_gcode(entry.name, entry.name_length)) return 1;
  }
  return 0;
}

ThumbsStatus thumbs_render_gcode_3mf(const uint8_t* data, uint64_t length, int32_t size,
                                     const ThumbsOptions* options, ThumbsImage* out) {
  char png_name[64], gcode_name[64];
  snprintf(png_name, sizeof png_name, "Metadata/plate_%d.png", static_cast<int>(options->plate));
  snprintf(gcode_name, sizeof gcode_name, "Metadata/plate_%d.gcode", static_cast<int>(options->plate));
  auto picture = [&]() -> ThumbsStatus {
    uint8_t* part = nullptr;
    uint64_t part_length = 0;
    int found = zip_extract_part(data, length, png_name, &part, &part_length);
    if (!found && options->plate == 1) {
      char* target = package_relationship_target(data, length, kRelationshipThumbnail);
      found = target && zip_extract_part(data, length, target, &part, &part_length);
      free(target);
    }
    if (!found) return kThumbsNothingToDraw;
    uint8_t* rgba = nullptr;
    int32_t w = 0, h = 0;
    const int rc = picture_decode_rgba(part, part_length, &rgba, &w, &h);
    free(part);
    if (rc != 0) return kThumbsNothingToDraw;
    return thumbs_scale_picture(rgba, w, h, size, options->opaque, out);
  };
  auto toolpath = [&]() -> ThumbsStatus {
    const uint64_t header = zip_find_part(data, length, gcode_name);
    if (header == UINT64_MAX) return kThumbsNothingToDraw;
    ZipEntryReader reader;
    if (!zip_reader_open(&reader, data, length, header)) {
      zip_reader_close(&reader);
      return kThumbsNothingToDraw;
    }
    Toolpath path;
    GcodeScanner* scanner = static_cast<GcodeScanner*>(malloc(sizeof(GcodeScanner)));
    uint8_t* piece = static_cast<uint8_t*>(malloc(kPieceBytes));
    ThumbsStatus status = kThumbsOk;
    if (!scanner || !piece || toolpath_init(&path, kSegmentBudget) != 0) {
      free(scanner);
      free(piece);
      zip_reader_close(&reader);
      return kThumbsOutOfMemory;
    }
    scanner_init(scanner, &path);
    for (;;) {
      const int64_t n = zip_reader_read(&reader, piece, kPieceBytes);
      if (n <= 0) break;  // a damaged entry draws what came before
      scanner_feed(scanner, reinterpret_cast<const char*>(piece), static_cast<size_t>(n));
    }
    scanner_finish(scanner);
    zip_reader_close(&reader);
    free(scanner);
    free(piece);
    status = draw_toolpath(&path, size, options, out);
    toolpath_free(&path);
    return status;
  };
  ThumbsStatus status = options->toolpath ? toolpath() : picture();
  if (status == kThumbsNothingToDraw) status = options->toolpath ? picture() : toolpath();
  return status;
}
