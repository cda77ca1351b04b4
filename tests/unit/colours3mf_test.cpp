// 3MF colours in the desktop thumbnails: each property source, how they
// combine, and references that lead nowhere, checked by the colours drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "thumbs.h"

namespace {

// A cube of 12 triangles, in a 3MF object with the given start-tag
// attributes; tri_attrs(i) gives triangle i's extra attributes.
std::string cube_object(int id, const std::string& attrs,
                        const std::string& (*tri_attrs)(int) = nullptr) {
  static const int kFaces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7},
                                    {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},
                                    {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::string xml =
      "<object id=\"" + std::to_string(id) + "\" type=\"model\"" + attrs + "><mesh><vertices>";
  for (int v = 0; v < 8; v++) {
    xml += "<vertex x=\"" + std::to_string((v == 1 || v == 2 || v == 5 || v == 6) * 10) +
           "\" y=\"" + std::to_string((v == 2 || v == 3 || v == 6 || v == 7) * 10) + "\" z=\"" +
           std::to_string((v >= 4) * 10) + "\"/>";
  }
  xml += "</vertices><triangles>";
  for (int i = 0; i < 12; i++) {
    xml += "<triangle v1=\"" + std::to_string(kFaces[i][0]) + "\" v2=\"" +
           std::to_string(kFaces[i][1]) + "\" v3=\"" + std::to_string(kFaces[i][2]) + "\"" +
           (tri_attrs ? tri_attrs(i) : std::string()) + "/>";
  }
  return xml + "</triangles></mesh></object>";
}

std::string model(const std::string& resources, const std::string& build) {
  return "<?xml version=\"1.0\"?><model unit=\"millimeter\" "
         "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\"><resources>" +
         resources + "</resources><build>" + build + "</build></model>";
}

enum Hue { kGrey, kRed, kGreen, kBlue, kOther };

// The hue of a drawn pixel: the channel that stands out, or grey.
Hue hue(const uint8_t* p) {
  const int r = p[0], g = p[1], b = p[2];
  if (std::abs(r - g) < 12 && std::abs(g - b) < 12) return kGrey;
  if (r > 2 * g && r > 2 * b) return kRed;
  if (g > 2 * r && g > 2 * b) return kGreen;
  if (b > 2 * r && b > 2 * g) return kBlue;
  return kOther;
}

// The hues of the file's transparent thumbnail: those of at least a
// twentieth of its fully drawn pixels (where two colours meet, the halving
// mixes them).
std::set<Hue> hues(const std::string& xml, int grey = 0) {
  ThumbsOptions options = thumbs_default_options();
  options.grey = grey;
  ThumbsImage image;
  std::set<Hue> found;
  if (thumbs_render_with(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), nullptr, 64,
                         &options, &image) != kThumbsOk) {
    return found;
  }
  int counts[kOther + 1] = {}, drawn = 0;
  for (int i = 0; i < image.width * image.height; i++) {
    if (image.rgba[4 * i + 3] == 255) {
      counts[hue(image.rgba + 4 * i)]++;
      drawn++;
    }
  }
  thumbs_image_free(&image);
  for (int h = kGrey; h <= kOther; h++) {
    if (counts[h] * 20 >= drawn) found.insert(static_cast<Hue>(h));
  }
  return found;
}

const std::string kBase =
    "<basematerials id=\"1\"><base name=\"r\" displaycolor=\"#D01010\"/>"
    "<base name=\"g\" displaycolor=\"#10D010FF\"/><base name=\"b\" displaycolor=\"#1010d0\"/>"
    "</basematerials>";
const std::string kGroup =
    "<m:colorgroup id=\"2\"><m:color color=\"#1010D0\"/><m:color color=\"#D01010\"/>"
    "</m:colorgroup>";

const std::string& green_triangles(int) {
  static const std::string a = " pid=\"1\" p1=\"1\"";
  return a;
}
const std::string& half_blue(int i) {
  static const std::string blue = " pid=\"2\" p1=\"0\"", none;
  return i < 6 ? blue : none;
}
const std::string& bad_refs(int i) {
  static const std::string refs[4] = {" pid=\"9\" p1=\"0\"", " pid=\"1\" p1=\"7\"",
                                      " p1=\"4000000000\"", " pid=\"x\""};
  return refs[i % 4];
}
const std::string& three_vertex(int) {
  static const std::string a = " pid=\"2\" p1=\"0\" p2=\"1\" p3=\"1\"";
  return a;
}

struct Case {
  const char* what;
  std::string xml;
  std::set<Hue> want;
};

TEST(Colours3mf, EachSourceAndHowTheyCombine) {
  const std::string item1 = "<item objectid=\"5\"/>";
  const Case cases[] = {
      {"no properties: grey", model(cube_object(5, ""), item1), {kGrey}},
      {"object default from base materials",
       model(kBase + cube_object(5, " pid=\"1\" pindex=\"0\""), item1),
       {kRed}},
      {"object default from a colour group (prefixed)",
       model(kGroup + cube_object(5, " pid=\"2\" pindex=\"1\""), item1),
       {kRed}},
      {"pindex absent is entry 0", model(kGroup + cube_object(5, " pid=\"2\""), item1), {kBlue}},
      {"triangles over the object",
       model(kBase + cube_object(5, " pid=\"1\" pindex=\"0\"", green_triangles), item1),
       {kGreen}},
      {"half the triangles their own, the rest the object's",
       model(kBase + kGroup + cube_object(5, " pid=\"1\" pindex=\"1\"", half_blue), item1),
       {kGreen, kBlue}},
      {"vertex colours are mixed",
       model(kGroup + cube_object(5, "", three_vertex), item1),
       {kOther}},
      {"a component keeps its own colour, the parent's is not passed on",
       model(kBase + cube_object(3, " pid=\"1\" pindex=\"2\"") + cube_object(4, "") +
                 "<object id=\"5\" pid=\"1\" pindex=\"0\"><components><component objectid=\"3\"/>"
                 "<component objectid=\"4\" transform=\"1 0 0 0 1 0 0 0 1 20 0 0\"/>"
                 "</components></object>",
             item1),
       {kBlue, kGrey}},
      {"composite materials: the weighted mean",
       model(kBase +
                 "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0 2\">"
                 "<m:composite values=\"1 0\"/></m:compositematerials>" +
                 cube_object(5, " pid=\"3\" pindex=\"0\""),
             item1),
       {kRed}},
      {"multi-properties: the first layer with a colour",
       model(kBase + kGroup +
                 "<m:texture2dgroup id=\"4\" texid=\"9\"><m:tex2coord u=\"0\" v=\"0\"/>"
                 "</m:texture2dgroup><m:multiproperties id=\"6\" pids=\"4 2\">"
                 "<m:multi pindices=\"0 1\"/></m:multiproperties>" +
                 cube_object(5, " pid=\"6\" pindex=\"0\""),
             item1),
       {kRed}},
      {"a texture alone gives no colour",
       model("<m:texture2dgroup id=\"4\" texid=\"9\"><m:tex2coord u=\"0\" v=\"0\"/>"
             "</m:texture2dgroup>" +
                 cube_object(5, " pid=\"4\" pindex=\"0\""),
             item1),
       {kGrey}},
      {"unknown groups, indices out of range, junk: grey",
       model(kBase + cube_object(5, "", bad_refs), item1),
       {kGrey}},
      {"malformed colours: grey",
       model("<basematerials id=\"1\"><base displaycolor=\"#12345\"/><base displaycolor=\"red\"/>"
             "<base displaycolor=\"#1234567890\"/></basematerials>" +
                 cube_object(5, " pid=\"1\" pindex=\"1\""),
             item1),
       {kGrey}},
      {"a group used before it is defined: grey",
       model(cube_object(5, " pid=\"1\" pindex=\"0\"") + kBase, item1),
       {kGrey}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hues(c.xml), c.want) << c.what;
    // The grey option ignores every colour.
    EXPECT_EQ(hues(c.xml, 1), std::set<Hue>{kGrey}) << c.what;
  }
}

}  // namespace
