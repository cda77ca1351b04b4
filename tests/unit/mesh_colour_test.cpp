// STL and OBJ colours in the thumbnails, judged by the drawn pixels: small
// generated files with known colours (every source, the precedence between
// them, malformed and hostile cases), drawn by thumbs as the desktop
// handlers draw them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "colour.h"
#include "obj.h"
#include "obj_colour.h"
#include "thumbs.h"

namespace {

const uint32_t kGrey = kNoColour;

struct Picture {
  ThumbsStatus status;
  std::vector<uint8_t> rgba;
  int32_t size;
};

// path: the file's path (its material libraries beside it), or null for
// bytes alone as Explorer's stream gives them.
Picture draw(const std::string& data, const char* path, const char* name, bool grey = false) {
  ThumbsOptions options = thumbs_default_options();
  options.grey = grey;
  ThumbsImage image;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  Picture p;
  p.size = 64;
  // A bare name (thumbs_render) is no path: nothing beside it is read.
  p.status = path || grey ? thumbs_render_with(bytes, data.size(), path ? path : name, p.size,
                                               &options, &image)
                          : thumbs_render(bytes, data.size(), name, p.size, 0, &image);
  if (image.rgba) p.rgba.assign(image.rgba, image.rgba + 4 * image.width * image.height);
  thumbs_image_free(&image);
  return p;
}

// Whether pixel px is colour c lit as the grey is: c * intensity + specular
// in each channel (truncated, then averaged by the downscale), fitted on
// c's brightest and darkest channels and checked on the third. The grey is
// 175, 175, 178.
bool lit_as(const uint8_t* px, uint32_t c) {
  if (!colour_is_set(c)) return px[0] == px[1] && px[2] >= px[0] && px[2] - px[0] <= 3;
  const float base[3] = {static_cast<float>(c & 0xFF), static_cast<float>(c >> 8 & 0xFF),
                         static_cast<float>(c >> 16 & 0xFF)};
  int hi = 0, lo = 0;
  for (int k = 1; k < 3; k++) {
    if (base[k] > base[hi]) hi = k;
    if (base[k] < base[lo]) lo = k;
  }
  const int mid = 3 - hi - lo;
  const float intensity = (px[hi] - px[lo]) / (base[hi] - base[lo]);
  const float specular = px[lo] - base[lo] * intensity;
  const float predicted = base[mid] * intensity + specular;
  return intensity > 0.15f && intensity < 1.05f && specular > -2.0f && predicted - px[mid] < 3.0f &&
         px[mid] - predicted < 3.0f;
}

// The pixels inside faces (opaque, and equal to their four neighbours) for
// which test is false; -1 when there are no pixels inside faces.
template <typename Test>
int pixels_failing(const Picture& p, Test test) {
  if (p.status != kThumbsOk) return -1;
  int inside = 0, wrong = 0;
  const int w = p.size;
  for (int y = 1; y + 1 < w; y++) {
    for (int x = 1; x + 1 < w; x++) {
      const uint8_t* px = &p.rgba[4 * (y * w + x)];
      if (px[3] != 255) continue;
      const int neighbours[4] = {-4, 4, -4 * w, 4 * w};
      bool flat = true;
      for (int n : neighbours) flat = flat && memcmp(px, px + n, 4) == 0;
      if (!flat) continue;
      inside++;
      if (!test(px)) wrong++;
    }
  }
  return inside > 20 ? wrong : -1;
}

// The pixels inside faces that are lit_as none of colours.
int wrong_pixels(const Picture& p, std::vector<uint32_t> colours) {
  return pixels_failing(p, [&](const uint8_t* px) {
    for (uint32_t c : colours) {
      if (lit_as(px, c)) return true;
    }
    return false;
  });
}

const float kCube[8][3] = {{0, 0, 0},  {10, 0, 0},  {10, 10, 0},  {0, 10, 0},
                           {0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}};
// Quads, so that faces are fans of two triangles.
const int kQuads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                          {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};

// A binary STL cube: header text at offset tag_at, and attribute(i) on
// facet i; records cut after keep bytes of the body (all: -1).
std::string stl_cube(const std::string& tag, size_t tag_at, uint16_t (*attribute)(int),
                     long keep = -1) {
  std::string header(80, ' ');
  header.replace(tag_at, tag.size(), tag);
  std::string s = header.substr(0, 80);
  const uint32_t count = 12;
  s.append(reinterpret_cast<const char*>(&count), 4);
  std::string body;
  for (int q = 0; q < 6; q++) {
    for (int t = 0; t < 2; t++) {
      const int* f = kQuads[q];
      const int corners[3] = {f[0], f[t + 1], f[t + 2]};
      float record[12] = {};
      for (int v = 0; v < 3; v++) memcpy(&record[3 + 3 * v], kCube[corners[v]], 12);
      body.append(reinterpret_cast<const char*>(record), 48);
      const uint16_t a = attribute(2 * q + t);
      body.append(reinterpret_cast<const char*>(&a), 2);
    }
  }
  if (keep >= 0) body.resize(static_cast<size_t>(keep));
  return s + body;
}

uint16_t part_bit(int) {
  return 0x8000;
}
uint16_t own_orange(int) {
  return 31 | 8 << 5 | 0 << 10;
}  // red in the low bits
uint16_t zero(int) {
  return 0;
}
uint16_t own_or_part(int i) {
  return i % 2 ? 0x8000 | 0x1234 : (4 << 10 | 20 << 5 | 2);
}

std::string colour_tag(uint8_t r, uint8_t g, uint8_t b) {
  return std::string("COLOR=") + static_cast<char>(r) + static_cast<char>(g) +
         static_cast<char>(b) + '\xff';
}

TEST(MeshColours, BinaryStl) {
  const std::string part = colour_tag(200, 60, 20);
  const std::string material =
      part + ",MATERIAL=" + std::string("\x7f\x7f\x7f\xff", 4) + std::string(8, '\x10');
  struct Case {
    const char* name;
    std::string data;
    bool grey_option;
    uint32_t expected;
  };
  const Case cases[] = {
      {"part colour for every facet (bit 15)", stl_cube(part, 0, part_bit), false,
       colour_rgb(200, 60, 20)},
      {"the tag anywhere in the header", stl_cube("STLB ATF " + part, 11, part_bit), false,
       colour_rgb(200, 60, 20)},
      {"facet colours, red in the low bits", stl_cube(part, 0, own_orange), false,
       colour_rgb(255, 66, 0)},
      {"attributes all zero: the part colour", stl_cube(colour_tag(20, 120, 220), 0, zero), false,
       colour_rgb(20, 120, 220)},
      {"MATERIAL= does not replace the part colour", stl_cube(material, 0, part_bit), false,
       colour_rgb(200, 60, 20)},
      {"a short file: the records it holds", stl_cube(part, 0, part_bit, 11 * 50 + 31), false,
       colour_rgb(200, 60, 20)},
      {"no COLOR=: attributes are not guessed at", stl_cube("MATERIAL=", 0, own_orange), false,
       kGrey},
      {"COLOR= without its four bytes in the header", stl_cube(part.substr(0, 7), 73, part_bit),
       false, kGrey},
      {"the grey option", stl_cube(part, 0, part_bit), true, kGrey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrong_pixels(draw(c.data, nullptr, "x.stl", c.grey_option), {c.expected}), 0);
  }
  // Facets of two colours: each pixel is one of them, and both are seen.
  const Picture two = draw(stl_cube(part, 0, own_or_part), nullptr, "x.stl");
  const uint32_t own = colour_rgb(2 << 3 | 2 >> 2, 20 << 3 | 20 >> 2, 4 << 3 | 4 >> 2);
  const uint32_t part_colour = colour_rgb(200, 60, 20);
  EXPECT_EQ(wrong_pixels(two, {own, part_colour}), 0);
  EXPECT_GT(wrong_pixels(two, {own}), 0);
  EXPECT_GT(wrong_pixels(two, {part_colour}), 0);
}

// A folder of its own for each test's files.
struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/orrery_colour_XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~Folder() {
    if (!path.empty()) (void)system(("rm -rf '" + path + "'").c_str());
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string full = path + "/" + name;
    FILE* f = fopen(full.c_str(), "wb");
    if (f) {
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
    }
    return full;
  }
};

// An OBJ cube: vertex_colour(i) after vertex i's x y z; head before the
// faces (mtllib, usemtl).
std::string obj_cube(const std::string& head, std::string (*vertex_colour)(int)) {
  std::string s;
  for (int i = 0; i < 8; i++) {
    s += "v " + std::to_string(kCube[i][0]) + " " + std::to_string(kCube[i][1]) + " " +
         std::to_string(kCube[i][2]) + vertex_colour(i) + "\n";
  }
  s += head;
  for (const auto& q : kQuads) {
    s += "f " + std::to_string(q[0] + 1) + " " + std::to_string(q[1] + 1) + " " +
         std::to_string(q[2] + 1) + " " + std::to_string(q[3] + 1) + "\n";
  }
  return s;
}

std::string none(int) {
  return "";
}
std::string unit_green(int) {
  return " 0.1 0.8 0.3";
}
std::string byte_blue(int) {
  return " 30 60 200";
}
std::string some_only(int i) {
  return i == 6 ? "" : " 0.1 0.8 0.3";
}
std::string with_nan(int i) {
  return i == 6 ? " nan 0.8 0.3" : " 0.1 0.8 0.3";
}
std::string with_w(int) {
  return " 1";
}  // x y z w: no colour
// Red at half the corners: the fan triangles are red, or two red corners and
// a blue one, or one red and two blue; never half red, half blue (the mean of
// a face's four corners).
std::string corners(int i) {
  return i == 0 || i == 4 || i == 2 || i == 1 ? " 1 0 0" : " 0 0 1";
}

const char kRedMtl[] = "newmtl red\nKd 0.8 0.1 0.1\nnewmtl blue\nKd 0.1 0.2 0.9\n";

TEST(MeshColours, Obj) {
  struct File {
    const char* name;
    std::string text;
  };
  struct Case {
    const char* name;
    std::string obj;
    std::vector<File> beside;
    bool with_path;
    std::vector<uint32_t> expected;  // every pixel is one of them, and each is seen
  };
  const uint32_t green = colour_rgb(26, 204, 77);
  const std::string huge = "newmtl red\nKd 0.8 0.1 0.1\n" + std::string(kObjMaxLibraryBytes, '#');
  const Case cases[] = {
      {"vertex colours 0..1", obj_cube("", unit_green), {}, false, {colour_rgb(26, 204, 77)}},
      {"vertex colours 0..255", obj_cube("", byte_blue), {}, false, {colour_rgb(30, 60, 200)}},
      {"x y z w is no colour", obj_cube("", with_w), {}, false, {kGrey}},
      {"Kd of the material used",
       obj_cube("mtllib m.mtl\nusemtl red\n", none),
       {{"m.mtl", kRedMtl}},
       true,
       {colour_rgb(204, 26, 26)}},
      {"no path, no materials",
       obj_cube("mtllib m.mtl\nusemtl red\n", none),
       {{"m.mtl", kRedMtl}},
       false,
       {kGrey}},
      {"vertex colours before Kd",
       obj_cube("mtllib m.mtl\nusemtl red\n", unit_green),
       {{"m.mtl", kRedMtl}},
       true,
       {colour_rgb(26, 204, 77)}},
      {"a face missing a vertex colour takes Kd",
       obj_cube("mtllib m.mtl\nusemtl blue\n", some_only),
       {{"m.mtl", kRedMtl}},
       true,
       {green, colour_rgb(26, 51, 230)}},
      {"a face missing a vertex colour, no material",
       obj_cube("", some_only),
       {},
       false,
       {green, kGrey}},
      {"a NaN vertex colour is none", obj_cube("", with_nan), {}, false, {green, kGrey}},
      {"missing library", obj_cube("mtllib gone.mtl\nusemtl red\n", none), {}, true, {kGrey}},
      {"several names on a line, the first missing",
       obj_cube("mtllib gone.mtl m.mtl\nusemtl blue\n", none),
       {{"m.mtl", kRedMtl}},
       true,
       {colour_rgb(26, 51, 230)}},
      {"one name with a blank",
       obj_cube("mtllib my m.mtl\nusemtl red\n", none),
       {{"my m.mtl", kRedMtl}},
       true,
       {colour_rgb(204, 26, 26)}},
      {"another machine's folder",
       obj_cube("mtllib C:\\work\\m.mtl\nusemtl red\n", none),
       {{"m.mtl", kRedMtl}},
       true,
       {colour_rgb(204, 26, 26)}},
      {"a second library, the first definition counts",
       obj_cube("mtllib a.mtl\nmtllib m.mtl\nusemtl red\n", none),
       {{"a.mtl", "newmtl red\nKd 0.9 0.6 0.1\n"}, {"m.mtl", kRedMtl}},
       true,
       {colour_rgb(230, 153, 26)}},
      {"Kd out of range is clamped",
       obj_cube("mtllib m.mtl\nusemtl red\n", none),
       {{"m.mtl", "newmtl red\nKd 2 0.5 -1\n"}},
       true,
       {colour_rgb(255, 128, 0)}},
      {"Kd not numbers",
       obj_cube("mtllib m.mtl\nusemtl red\n", none),
       {{"m.mtl", "newmtl red\nKd spectral red.rfl\n"}},
       true,
       {kGrey}},
      {"a textured material stays grey",
       obj_cube("mtllib m.mtl\nusemtl red\n", none),
       {{"m.mtl", "newmtl red\nKd 0.8 0.1 0.1\nmap_Kd red.png\n"}},
       true,
       {kGrey}},
      {"a name no library defines",
       obj_cube("mtllib m.mtl\nusemtl green\n", none),
       {{"m.mtl", kRedMtl}},
       true,
       {kGrey}},
      {"usemtl without a name ends the material",
       obj_cube("mtllib m.mtl\nusemtl red\nusemtl\n", none),
       {{"m.mtl", kRedMtl}},
       true,
       {kGrey}},
      {"a library over the size limit",
       obj_cube("mtllib m.mtl\nusemtl red\n", none),
       {{"m.mtl", huge}},
       true,
       {kGrey}},
      {"a folder named as the library",
       obj_cube("mtllib sub\nusemtl red\n", none),
       {{"sub/m.mtl", kRedMtl}},
       true,
       {kGrey}},
      {"the mean of each fan triangle's corners", obj_cube("", corners), {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    for (const File& f : c.beside) {
      if (strchr(f.name, '/')) mkdir((folder.path + "/sub").c_str(), 0700);
      folder.write(f.name, f.text);
    }
    const std::string path = folder.write("x.obj", c.obj);
    const Picture p = draw(c.obj, c.with_path ? path.c_str() : nullptr, "x.obj");
    if (strstr(c.name, "mean")) {
      const uint32_t red = colour_rgb(255, 0, 0), reddish = colour_rgb(170, 0, 85),
                     bluish = colour_rgb(85, 0, 170);
      EXPECT_EQ(wrong_pixels(p, {red, reddish, bluish}), 0);
      EXPECT_GT(wrong_pixels(p, {red, reddish}), 0);
      EXPECT_GT(wrong_pixels(p, {red, bluish}), 0);
      EXPECT_GT(wrong_pixels(p, {colour_rgb(128, 0, 128)}), 0);
      continue;
    }
    EXPECT_EQ(wrong_pixels(p, c.expected), 0);
    for (size_t k = 0; k < c.expected.size() && c.expected.size() > 1; k++) {
      std::vector<uint32_t> others = c.expected;
      others.erase(others.begin() + static_cast<long>(k));
      EXPECT_GT(wrong_pixels(p, others), 0) << "colour " << k << " is not seen";
    }
  }
}

// The reader with a sink gives the same model as without, and the colours
// follow its triangles exactly, also past faces whose triangles are dropped.
TEST(MeshColours, ObjSinkKeepsTheModel) {
  const std::string obj =
      "v 0 0 0 1 0 0\nv 1 0 0 1 0 0\nv 0 1 0 1 0 0\nv 1 1 0 0 0 1\nv 2 2 0\n"
      "f 1 2 5\n"                              // a corner without colour: none
      "f 1 2 9 3\n"                            // both fan triangles dropped
      "f 1 2 3 9\n"                            // red; the second dropped
      "f -4 -3 -2\n"                           // red, red, blue
      "usemtl x\nmtllib x.mtl\nf 2 3 4 99\n";  // no materials asked for
  Model plain, coloured;
  ASSERT_EQ(parse_obj_bytes(reinterpret_cast<const uint8_t*>(obj.data()), obj.size(), &plain), 0);
  TriangleColours colours = {};
  ObjColourSink sink;
  obj_sink_init(&sink, &colours, false);
  ASSERT_EQ(
      parse_obj_bytes(reinterpret_cast<const uint8_t*>(obj.data()), obj.size(), &coloured, &sink),
      0);
  ASSERT_EQ(obj_colours_finish(&sink, nullptr), 0);
  obj_sink_free(&sink);
  ASSERT_EQ(plain.count, coloured.count);
  EXPECT_EQ(memcmp(plain.triangles, coloured.triangles, sizeof(Triangle) * plain.count), 0);
  EXPECT_EQ(plain.source_count, coloured.source_count);
  ASSERT_EQ(plain.count, 4);
  const uint32_t expected[4] = {kNoColour, colour_rgb(255, 0, 0), colour_rgb(170, 0, 85),
                                colour_rgb(170, 0, 85)};
  EXPECT_LE(colours.count, 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(colours_get(&colours, i), expected[i]) << i;
  colours_free(&colours);
  model_free(&plain);
  model_free(&coloured);
}

// Real files (tests/data/SOURCES): a colour header whose part and facet
// colours are a neutral grey (r = g = b, unlike the renderers' bluish grey),
// and vertex colours with a NaN colour on one corner (its faces grey).
TEST(MeshColours, RealFiles) {
  const auto read = [](const char* name) {
    std::string data;
    if (FILE* f = fopen((std::string(ORRERY_CORPUS_DIR) + "/" + name).c_str(), "rb")) {
      char buffer[65536];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
      fclose(f);
    }
    return data;
  };
  const std::string cube = read("stl/trimesh__20mm-xyz-cube.stl");
  const auto neutral = [](const uint8_t* px) { return px[0] == px[1] && px[1] == px[2]; };
  EXPECT_EQ(pixels_failing(draw(cube, nullptr, "x.stl"), neutral), 0);
  EXPECT_GT(pixels_failing(draw(cube, nullptr, "x.stl", true), neutral), 0);
  const Picture nan = draw(read("obj/trimesh__nancolor.obj"), nullptr, "x.obj");
  const auto green = [](const uint8_t* px) { return px[1] > px[0] + 10 && px[1] > px[2] + 10; };
  EXPECT_EQ(pixels_failing(nan, [&](const uint8_t* px) { return green(px) || lit_as(px, kGrey); }),
            0);
  EXPECT_GT(pixels_failing(nan, green), 0);
  EXPECT_GT(pixels_failing(nan, [](const uint8_t* px) { return lit_as(px, kGrey); }), 0);
}

}  // namespace
