// Fuzzes the G-code toolpath scanner: the whole input at once and again in
// pieces of a few bytes (which must keep the same segments and colours), the
// picture block search and order on it, and the thumbnail of it as text
// G-code, picture or toolpath.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "thumbnail_blocks.h"
#include "thumbs.h"
#include "toolpath.h"

static void scan(const uint8_t* data, size_t size, size_t piece, Toolpath* path) {
  if (toolpath_init(path, 64) != 0) abort();
  GcodeScanner* scanner = static_cast<GcodeScanner*>(malloc(sizeof(GcodeScanner)));
  scanner_init(scanner, path);
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    scanner_feed(scanner, reinterpret_cast<const char*>(data + at), n);
  }
  scanner_finish(scanner);
  free(scanner);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Toolpath whole, pieces;
  scan(data, size, size ? size : 1, &whole);
  scan(data, size, 1 + size % 7, &pieces);
  if (whole.count != pieces.count || whole.seen != pieces.seen ||
      whole.colour_count != pieces.colour_count ||
      (whole.count && memcmp(whole.segments, pieces.segments, sizeof(ToolpathSegment) * whole.count)) ||
      memcmp(whole.colours, pieces.colours, sizeof whole.colours)) {
    abort();
  }
  if (whole.count > whole.capacity) abort();
  toolpath_free(&whole);
  toolpath_free(&pieces);

  GcodePictureBlock blocks[kGcodeMaxPictures];
  const int count = gcode_find_pictures(reinterpret_cast<const char*>(data), size, blocks, kGcodeMaxPictures);
  int32_t edges[kGcodeMaxPictures][2];
  for (int i = 0; i < count; i++) {
    if (blocks[i].begin > blocks[i].end || blocks[i].end > size) abort();
    edges[i][0] = blocks[i].width;
    edges[i][1] = blocks[i].height;
  }
  int order[kGcodeMaxPictures];
  gcode_picture_order(edges, count, 1 + static_cast<int32_t>(size % 300), order);
  for (int toolpath = 0; toolpath < 2; toolpath++) {
    ThumbsOptions options = thumbs_default_options();
    options.toolpath = toolpath;
    ThumbsImage image;
    if (thumbs_render_with(data, size, "x.gcode", 24, &options, &image) == kThumbsOk && !image.rgba)
      abort();
    thumbs_image_free(&image);
  }
  return 0;
}
