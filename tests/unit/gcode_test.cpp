// G-code thumbnails: base64, QOI, heatshrink and MeatPack against hand-made
// streams, binary G-code built here (checksums, compression), the embedded
// pictures' size rule and signatures, the toolpath's colours, frame and
// modes checked by its pixels, hostile text, and the real files of three
// slicers (PrusaSlicer text and binary, Cura, OrcaSlicer).
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "bgcode.h"
#include "heatshrink.h"
#include "meatpack.h"
#include "png.h"
#include "qoi.h"
#include "support/run.h"
#include "thumbnail_blocks.h"
#include "thumbs.h"

namespace {

const std::string kGcodeData = std::string(ORRERY_CORPUS_DIR) + "/../gcode/";

std::string b64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += i + 1 < bytes.size() ? a[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? a[v & 63] : '=';
  }
  return out;
}

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  return px;
}

std::string png_of(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px = solid(w, h, r, g, b);
  uint8_t* out = nullptr;
  size_t n = 0;
  EXPECT_EQ(png_encode(px.data(), w, h, &out, &n), 0);
  std::string s(reinterpret_cast<char*>(out), n);
  free(out);
  return s;
}

// Every pixel as a QOI_OP_RGBA chunk.
std::string qoi_of(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::string s = "qoif";
  for (int v : {w, h}) {
    for (int k = 3; k >= 0; k--) s += static_cast<char>(v >> (8 * k) & 0xFF);
  }
  s += '\x04';
  s += '\x00';
  for (int i = 0; i < w * h; i++) {
    s += '\xFF';
    s += static_cast<char>(r);
    s += static_cast<char>(g);
    s += static_cast<char>(b);
    s += '\xFF';
  }
  s += std::string(7, '\0') + '\x01';
  return s;
}

std::string jpeg_of(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int x = 0; x < w; x++) {
    row[x * 3] = r;
    row[x * 3 + 1] = g;
    row[x * 3 + 2] = b;
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string s(reinterpret_cast<char*>(buf), size);
  free(buf);
  return s;
}

// A comment block as slicers write it: 78 base64 characters a line.
std::string block(const std::string& tag, int w, int h, const std::string& picture,
                  char separator = 'x') {
  const std::string text = b64(picture);
  std::string s = "; " + tag + " begin " + std::to_string(w) + separator + std::to_string(h) +
                  " " + std::to_string(text.size()) + "\n";
  for (size_t i = 0; i < text.size(); i += 78) s += "; " + text.substr(i, 78) + "\n";
  return s + "; " + tag + " end\n;\n";
}

struct Rendered {
  ThumbsStatus status;
  int32_t w = 0, h = 0, from_picture = 0, format = 0;
  std::vector<uint8_t> rgba;
};

Rendered render(const std::string& bytes, int32_t size, int toolpath = 0, int plate = 1,
                const char* name = "x.gcode") {
  ThumbsOptions o = thumbs_default_options();
  o.toolpath = toolpath;
  o.plate = plate;
  ThumbsImage image;
  Rendered r;
  r.status = thumbs_render_with(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name,
                                size, &o, &image);
  r.w = image.width;
  r.h = image.height;
  r.from_picture = image.from_package_thumbnail;
  r.format = image.format;
  if (image.rgba) r.rgba.assign(image.rgba, image.rgba + static_cast<size_t>(r.w) * r.h * 4);
  thumbs_image_free(&image);
  return r;
}

const uint8_t* centre(const Rendered& r) {
  return &r.rgba[(static_cast<size_t>(r.h / 2) * r.w + r.w / 2) * 4];
}

TEST(GcodeBase64, Table) {
  struct Case {
    const char* text;
    const char* bytes;  // null: refused
  } cases[] = {
      {"TWFu", "Man"},      {"TWE=", "Ma"},      {"TQ==", "M"},   {"TWE", "Ma"},
      {"; TW\r\n; Fu", "Man"}, {"", ""},          {"TWFuT", nullptr}, {"TW=u", nullptr},
      {"TQ===", nullptr},   {"T!Fu", nullptr},   {"T===", nullptr}, {"TWFu=", nullptr},
  };
  for (const Case& c : cases) {
    uint8_t* out = nullptr;
    size_t n = 0;
    const int rc = base64_decode(c.text, strlen(c.text), 1 << 20, &out, &n);
    if (c.bytes) {
      ASSERT_EQ(rc, 0) << c.text;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes) << c.text;
    } else {
      EXPECT_EQ(rc, -1) << c.text;
      EXPECT_EQ(out, nullptr);
    }
    free(out);
  }
  uint8_t* out = nullptr;
  size_t n = 0;
  EXPECT_EQ(base64_decode("TWFuTWFu", 8, 5, &out, &n), -1);  // over the cap
}

TEST(GcodeQoi, EveryChunkKindAndLimits) {
  // 2x2: RGB, DIFF (+1 -1 0), LUMA (dg 5, dr-dg -3, db-dg 2), INDEX of the first.
  std::string q = "qoif";
  q += std::string("\0\0\0\2\0\0\0\2\4\0", 10);
  q += std::string("\xFE\x0A\x14\x1E\x76\xA5\x5A\x09", 8);
  q += std::string(7, '\0') + '\x01';
  uint8_t* rgba = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_EQ(qoi_decode_rgba(reinterpret_cast<const uint8_t*>(q.data()), q.size(), &rgba, &w, &h), 0);
  const uint8_t want[16] = {10, 20, 30, 255, 11, 19, 30, 255, 13, 24, 37, 255, 10, 20, 30, 255};
  EXPECT_EQ(memcmp(rgba, want, 16), 0);
  free(rgba);
  // A run fills the rest; an edge over 16384 and a short header are refused.
  std::string run = "qoif" + std::string("\0\0\0\3\0\0\0\1\4\0", 10) + "\xFE\x01\x02\x03\xC1";
  ASSERT_EQ(qoi_decode_rgba(reinterpret_cast<const uint8_t*>(run.data()), run.size(), &rgba, &w, &h), 0);
  EXPECT_EQ(rgba[8], 1);
  EXPECT_EQ(rgba[10], 3);
  free(rgba);
  std::string wide = "qoif" + std::string("\0\0\x40\x01\0\0\0\1\4\0", 10);
  EXPECT_EQ(qoi_decode_rgba(reinterpret_cast<const uint8_t*>(wide.data()), wide.size(), &rgba, &w, &h), -1);
  EXPECT_EQ(qoi_decode_rgba(reinterpret_cast<const uint8_t*>(q.data()), 13, &rgba, &w, &h), -1);
  EXPECT_EQ(rgba, nullptr);
}

struct Bits {
  std::string bytes;
  int used = 8;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (used == 8) {
        bytes += '\0';
        used = 0;
      }
      if ((v >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> used));
      used++;
    }
  }
};

TEST(GcodeHeatshrink, LiteralsAndBackReferences) {
  Bits b;
  b.put(1, 1);
  b.put('a', 8);
  b.put(1, 1);
  b.put('b', 8);
  b.put(0, 1);
  b.put(1, 11);  // two back
  b.put(3, 4);   // four bytes
  uint8_t out[6];
  ASSERT_EQ(heatshrink_decode(reinterpret_cast<const uint8_t*>(b.bytes.data()), b.bytes.size(), 11,
                              4, out, 6),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "ababab");
  EXPECT_EQ(heatshrink_decode(reinterpret_cast<const uint8_t*>(b.bytes.data()), b.bytes.size(), 11,
                              4, out, 5),
            -1);  // would write past the stated size
  EXPECT_EQ(heatshrink_decode(reinterpret_cast<const uint8_t*>(b.bytes.data()), 1, 11, 4, out, 6), -1);
}

TEST(GcodeMeatPack, PackedFullWidthAndModes) {
  const std::string packed = std::string("\xFF\xFF\xFB", 3) + "\x1D\xEB\x01\xCA" + "\x1F" + "M" +
                             std::string("\xFF\xFF\xF7", 3) + "\xB1" +
                             std::string("\xFF\xFF\xFA", 3) + "ok";
  uint8_t* out = nullptr;
  size_t n = 0;
  ASSERT_EQ(meatpack_decode(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), 1 << 20,
                            &out, &n),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "G1 X10.\nM11Eok");
  free(out);
  EXPECT_EQ(meatpack_decode(reinterpret_cast<const uint8_t*>(packed.data()), 8, 1 << 20, &out, &n),
            -1);  // cut inside the full-width byte
}

void put16(std::string* s, uint16_t v) {
  *s += static_cast<char>(v & 0xFF);
  *s += static_cast<char>(v >> 8);
}

// One block: header, parameters, data (deflated when compression is 1),
// CRC-32 (spoilt when bad is set).
std::string bg_block(uint16_t type, uint16_t compression, std::vector<uint16_t> params,
                     const std::string& data, bool bad = false) {
  std::string stored = data;
  if (compression == 1) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    stored = z.substr(0, n);
  }
  std::string s;
  put16(&s, type);
  put16(&s, compression);
  put_u32(&s, static_cast<uint32_t>(data.size()));
  if (compression != 0) put_u32(&s, static_cast<uint32_t>(stored.size()));
  for (uint16_t p : params) put16(&s, p);
  s += stored;
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()),
                                             static_cast<uInt>(s.size())));
  if (bad) crc ^= 1;
  put_u32(&s, crc);
  return s;
}

std::string bg_file(const std::vector<std::string>& blocks) {
  std::string s = "GCDE";
  put_u32(&s, 1);
  put16(&s, 1);
  for (const std::string& b : blocks) s += b;
  return s;
}

const char kSquares[] =
    "; filament_colour = #FF0000;#0000FF\n"
    "G21\nG90\nM82\nG92 E0\nT0\nG0 X0 Y0 Z0.2\n"
    "G1 X10 E1\nG1 Y10 E2\nG1 X0 E3\nG1 Y0 E4\n"
    "T1\nG0 X20 Y0\nG1 X30 E5\nG1 Y10 E6\nG1 X20 E7\nG1 Y0 E8\n"
    "G0 X250 Y250 Z50\n";  // parking: neither drawn nor framed

TEST(GcodeBgcode, BadChecksumSkippedAndGcodeBlocksRead) {
  const std::string file = bg_file({
      bg_block(kBgcodePrinterMetadata, 0, {0}, "printer_model=X\n"),
      bg_block(kBgcodeThumbnail, 0, {0, 64, 64}, png_of(64, 64, 255, 0, 0), true),
      bg_block(kBgcodeThumbnail, 7, {0, 48, 48}, png_of(48, 48, 0, 255, 0)),
      bg_block(kBgcodeThumbnail, 1, {2, 32, 32}, qoi_of(32, 32, 0, 0, 255)),
      bg_block(kBgcodeGcode, 1, {0}, kSquares),
  });
  Rendered r = render(file, 64, 0, 1, "x.bgcode");
  ASSERT_EQ(r.status, kThumbsOk);
  EXPECT_EQ(r.format, kThumbsFormatBgcode);
  EXPECT_EQ(r.from_picture, 1);
  EXPECT_EQ(centre(r)[2], 255);  // the QOI: the bad PNG and the unknown compression are skipped
  EXPECT_EQ(centre(r)[0], 0);
  Rendered t = render(file, 64, 1, 1, "x.bgcode");
  ASSERT_EQ(t.status, kThumbsOk);
  EXPECT_EQ(t.from_picture, 0);
  // The same toolpath as the text form.
  Rendered text = render(kSquares, 64, 1);
  ASSERT_EQ(text.status, kThumbsOk);
  EXPECT_EQ(t.rgba, text.rgba);
  // A file header of version 2 is not read.
  std::string v2 = file;
  v2[4] = 2;
  EXPECT_EQ(render(v2, 64, 0, 1, "x.bgcode").status, kThumbsCannotParse);
}

TEST(GcodePictures, SizeRuleAndSignatures) {
  const std::string text = block("thumbnail", 16, 16, png_of(16, 16, 255, 0, 0)) +
                           block("thumbnail", 64, 32, png_of(64, 32, 0, 255, 0)) +
                           block("thumbnail_QOI", 128, 128, qoi_of(128, 128, 255, 255, 255)) +
                           // A JPEG in a block tagged PNG, in Creality's form.
                           block("png", 300, 300, jpeg_of(300, 300, 0, 0, 255), '*') +
                           "G28\nG1 X10 Y10 E1\n";
  struct Case {
    int32_t size;
    int32_t w, h;
    uint8_t r, g, b;
  } cases[] = {
      {8, 8, 8, 255, 0, 0},     {16, 16, 16, 255, 0, 0},  {20, 20, 10, 0, 255, 0},
      {100, 100, 100, 255, 255, 255}, {200, 200, 200, 0, 0, 254}, {400, 400, 400, 0, 0, 254},
  };
  for (const Case& c : cases) {
    Rendered r = render(text, c.size);
    ASSERT_EQ(r.status, kThumbsOk) << c.size;
    EXPECT_EQ(r.format, kThumbsFormatGcode);
    EXPECT_EQ(r.from_picture, 1);
    EXPECT_EQ(r.w, c.w) << c.size;
    EXPECT_EQ(r.h, c.h) << c.size;
    const uint8_t* p = centre(r);
    EXPECT_NEAR(p[0], c.r, 2) << c.size;
    EXPECT_NEAR(p[1], c.g, 2) << c.size;
    EXPECT_NEAR(p[2], c.b, 2) << c.size;
  }
  // A truncated block (its base64 cut to a single character in the last
  // group) and a picture over the caps fall to the next candidate.
  std::string cut = block("thumbnail", 64, 64, png_of(64, 64, 255, 0, 0));
  cut.insert(cut.find("; thumbnail end"), "; A\n");
  const std::string huge = "qoif" + std::string("\0\0\x40\x00\0\0\x40\x01\4\0", 10) + std::string(8, '\0');
  Rendered r = render(cut + block("thumbnail_QOI", 100, 100, huge) +
                          block("thumbnail_QOI", 32, 32, qoi_of(32, 32, 0, 255, 0)),
                      64);
  ASSERT_EQ(r.status, kThumbsOk);
  EXPECT_EQ(r.w, 64);
  EXPECT_EQ(centre(r)[1], 255);
}

int drawn_columns(const Rendered& r, int* first, int* last) {
  *first = r.w;
  *last = -1;
  for (int y = 0; y < r.h; y++) {
    for (int x = 0; x < r.w; x++) {
      if (r.rgba[(static_cast<size_t>(y) * r.w + x) * 4 + 3] != 0) {
        if (x < *first) *first = x;
        if (x > *last) *last = x;
      }
    }
  }
  return *last - *first + 1;
}

TEST(GcodeToolpath, ColoursFrameAndModes) {
  Rendered r = render(kSquares, 128);
  ASSERT_EQ(r.status, kThumbsOk);
  EXPECT_EQ(r.from_picture, 0);
  int reddish = 0, bluish = 0, first = 0, last = 0;
  for (size_t i = 0; i < r.rgba.size(); i += 4) {
    if (r.rgba[i + 3] != 255) continue;
    if (r.rgba[i] > 2 * r.rgba[i + 2] + 20) reddish++;
    if (r.rgba[i + 2] > 2 * r.rgba[i] + 20) bluish++;
  }
  EXPECT_GT(reddish, 50);
  EXPECT_GT(bluish, 50);
  // Framed by the two squares only: they fill most of the width.
  EXPECT_GT(drawn_columns(r, &first, &last), 70);
  // The same squares in relative positions and extrusion, in inches, with
  // arcs' neighbours (a line number, lower case, no spaces) give the same pixels.
  const char kInches[] =
      "; filament_colour = #FF0000;#0000FF\n"
      "G20\nG92 E0\nT0\nG0 X0 Y0 Z0.5\n"
      "G0 X-2.5 Y-2.5\nG0 X0 Y0\n"  // travel
      "G91\nG1 X0.5 Y0 E1\nN10 g1 Y0.5 E1\nG1X-0.5E1\nG1 Y-0.5 E1\nG90\n"
      "T1\nG0 X1 Y0\nM83\nG1 X2 E1\nG1 Y0.5 E1\nG1 X1 E1\nG1 Y0 E1\n";
  const std::string mm =
      "; filament_colour = #FF0000;#0000FF\n"
      "G92 E0\nT0\nG0 X0 Y0 Z12.7\n"
      "G1 X12.7 E1\nG1 Y12.7 E2\nG1 X0 E3\nG1 Y0 E4\n"
      "T1\nG0 X25.4 Y0\nG1 X50.8 E5\nG1 Y12.7 E6\nG1 X25.4 E7\nG1 Y0 E8\n";
  Rendered inches = render(kInches, 64);
  Rendered plain = render(mm, 64);
  ASSERT_EQ(inches.status, kThumbsOk);
  ASSERT_EQ(plain.status, kThumbsOk);
  EXPECT_EQ(inches.rgba, plain.rgba);
  // A whole circle (I J form) covers far more of the picture than the
  // diameter alone, and as much as its two halves (the second by R).
  Rendered arc = render("G0 X0 Y0\nG92 E0\nG2 X0 Y0 I10 J0 E5\n", 64);
  Rendered halves = render("G0 X0 Y0\nG92 E0\nG2 X20 Y0 I10 J0 E5\nG2 X0 Y0 R10 E10\n", 64);
  Rendered chord = render("G0 X0 Y0\nG92 E0\nG1 X20 Y0 E5\n", 64);
  ASSERT_EQ(arc.status, kThumbsOk);
  ASSERT_EQ(chord.status, kThumbsOk);
  auto count = [](const Rendered& x) {
    int n = 0;
    for (size_t i = 3; i < x.rgba.size(); i += 4) n += x.rgba[i] != 0;
    return n;
  };
  EXPECT_GT(count(arc), 2 * count(chord));
  EXPECT_NEAR(count(arc), count(halves), count(arc) / 10);
}

TEST(GcodeHostile, NothingOrNextSourceNeverACrash) {
  struct Case {
    std::string text;
    ThumbsStatus status;
  } cases[] = {
      {"G1 X1000000000000 Y0 E1\nG1 X9999999999999999999999 Y1 E2\n", kThumbsNothingToDraw},
      {"G1 X1000000000000 Y0 E1\nG1 X0 Y1 E2\n", kThumbsOk},  // the next good move draws
      {"G1 X1e39 Y0 E1\n", kThumbsOk},  // no exponents: X1, E39, Y0, E1: a move of 1 mm
      {"G1 Xnan Y5 E1\nG1 X1 Y1 E2\n", kThumbsOk},
      {"G28\nG1 X" + std::string(10000000, '9') + "\n", kThumbsNothingToDraw},
      {"; thumbnail begin 99999x99999 5\n; AAAA\n; thumbnail end\nG28\n", kThumbsNothingToDraw},
      {"G28\n" + std::string(5000000, 'G'), kThumbsNothingToDraw},
      {"hello world, this is not G-code at all\n", kThumbsNothingToDraw},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(c.text, 64).status, c.status) << c.text.substr(0, 40);
  }
  // Random text without a G-code name is no G-code.
  EXPECT_EQ(render("hello world\nfoo bar\n", 64, 0, 1, "x.txt").status, kThumbsUnknownFormat);
  EXPECT_EQ(thumbs_detect(reinterpret_cast<const uint8_t*>("GCDE"), 4, nullptr), kThumbsFormatBgcode);
  EXPECT_EQ(thumbs_detect(reinterpret_cast<const uint8_t*>("G28\nG1 X1\n"), 10, nullptr),
            kThumbsFormatGcode);
}

TEST(GcodeThreeMf, PlatePictureThenToolpath) {
  const std::string package =
      zip_archive({{"Metadata/plate_1.png", png_of(40, 20, 255, 0, 0)},
                   {"Metadata/plate_2.png", png_of(20, 40, 0, 255, 0)},
                   {"Metadata/plate_1.gcode", kSquares},
                   {"Metadata/plate_3.gcode", raw_deflate(kSquares, 6), 8,
                    static_cast<int64_t>(strlen(kSquares))}});
  Rendered one = render(package, 64, 0, 1, "x.gcode.3mf");
  ASSERT_EQ(one.status, kThumbsOk);
  EXPECT_EQ(one.format, kThumbsFormatGcode3mf);
  EXPECT_EQ(one.w, 64);
  EXPECT_EQ(one.h, 32);
  Rendered two = render(package, 64, 0, 2, "x.gcode.3mf");
  ASSERT_EQ(two.status, kThumbsOk);
  EXPECT_EQ(two.w, 32);
  Rendered three = render(package, 64, 0, 3, "x.gcode.3mf");
  ASSERT_EQ(three.status, kThumbsOk);
  EXPECT_EQ(three.from_picture, 0);
  EXPECT_EQ(three.rgba, render(kSquares, 64, 1).rgba);
  EXPECT_EQ(render(package, 64, 0, 4, "x.gcode.3mf").status, kThumbsNothingToDraw);
}

TEST(GcodeRealFiles, EachDrawsPictureAndToolpath) {
  struct Case {
    const char* file;
    ThumbsFormat format;
    int32_t picture_h;  // at 256: 0 when the file holds no picture
  } cases[] = {
      {"prusaslicer_calicat_trimmed.gcode", kThumbsFormatGcode, (2 * 256 * 285 + 380) / 760},
      {"prusaslicer_mini_cube.bgcode", kThumbsFormatBgcode, (2 * 256 * 173 + 313) / 626},
      {"cura_hex.gcode", kThumbsFormatGcode, 0},
      {"orcaslicer_lightning_trimmed.gcode", kThumbsFormatGcode, 0},
  };
  for (const Case& c : cases) {
    const std::string path = kGcodeData + c.file;
    const std::string bytes = read_file(path);
    ASSERT_FALSE(bytes.empty()) << path;
    Rendered r = render(bytes, 256, 0, 1, nullptr);
    ASSERT_EQ(r.status, kThumbsOk) << c.file;
    EXPECT_EQ(r.format, c.format) << c.file;
    EXPECT_EQ(r.from_picture, c.picture_h > 0 ? 1 : 0) << c.file;
    if (c.picture_h > 0) {
      EXPECT_EQ(r.h, c.picture_h) << c.file;
    }
    Rendered t = render(bytes, 256, 1, 1, nullptr);
    ASSERT_EQ(t.status, kThumbsOk) << c.file;
    int first = 0, last = 0;
    EXPECT_GT(drawn_columns(t, &first, &last), 60) << c.file;
    // The file read in pieces gives the same pixels as the bytes in memory.
    ThumbsOptions o = thumbs_default_options();
    o.toolpath = 1;
    ThumbsImage image;
    ASSERT_EQ(thumbs_render_file_with(path.c_str(), 256, &o, &image), kThumbsOk);
    EXPECT_EQ(std::vector<uint8_t>(image.rgba, image.rgba + 256 * 256 * 4), t.rgba) << c.file;
    thumbs_image_free(&image);
  }
}

}  // namespace
