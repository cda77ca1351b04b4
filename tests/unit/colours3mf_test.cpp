// 3MF colours in the desktop thumbnails: each property source, how they
// combine, and references that lead nowhere, checked by the colours drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/run.h"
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
std::set<Hue> hues(const std::string& xml, int grey = 0, int plate = 0) {
  ThumbsOptions options = thumbs_default_options();
  options.grey = grey;
  options.plate = plate;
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

// A package of the model and the slicer's parts (name, text), deflated.
std::string package(const std::string& xml,
                    const std::vector<std::pair<std::string, std::string>>& metadata) {
  std::vector<ZipItem> items;
  items.push_back({"3D/3dmodel.model", raw_deflate(xml, 6), 8, static_cast<int64_t>(xml.size())});
  for (const auto& m : metadata) {
    items.push_back({m.first, raw_deflate(m.second, 6), 8, static_cast<int64_t>(m.second.size())});
  }
  return zip_archive(items);
}

const std::string& painted_green(int) {
  static const std::string a = " paint_color=\"8\"";  // a leaf of state 2
  return a;
}
const std::string& painted_half(int i) {
  // A triangle split in two, one half state 3 (an extended state: C, then 0).
  static const std::string split = " paint_color=\"0C41\"", none;
  return i % 2 ? split : none;
}
const std::string& prusa_painted(int i) {
  static const std::string a = " slic3rpe:mmu_segmentation=\"4\"",
                           bad = " slic3rpe:mmu_segmentation=\"4G\"";
  return i < 6 ? a : bad;
}

const std::string kBambuColours =
    "{\n  \"filament_colour\": [\"#D01010\", \"#10D010\", \"#1010D0\"],\n  \"x\": 1\n}\n";

std::string bambu_object(int id, int extruder, const std::string& parts = "") {
  return "<object id=\"" + std::to_string(id) + "\"><metadata key=\"name\" value=\"o\"/>" +
         "<metadata key=\"extruder\" value=\"" + std::to_string(extruder) + "\"/>" + parts +
         "</object>";
}

std::string bambu_plate(int id, const std::vector<int>& objects) {
  std::string xml = "<plate><metadata key=\"plater_id\" value=\"" + std::to_string(id) + "\"/>";
  for (int o : objects) {
    xml += "<model_instance><metadata key=\"object_id\" value=\"" + std::to_string(o) +
           "\"/><metadata key=\"instance_id\" value=\"0\"/></model_instance>";
  }
  return xml + "</plate>";
}

TEST(Colours3mf, SlicerProjects) {
  const std::string two =
      "<item objectid=\"2\"/><item objectid=\"3\" transform=\"1 0 0 0 1 0 0 0 1 30 0 0\"/>";
  const std::string cubes =
      model(kBase + cube_object(2, " pid=\"1\" pindex=\"0\"") + cube_object(3, ""), two);
  const std::string settings = "Metadata/project_settings.config";
  const std::string config = "Metadata/model_settings.config";
  const std::string objects = bambu_object(2, 2) + bambu_object(3, 3);
  const std::string assembly =
      model(cube_object(10, "") + cube_object(11, "") + cube_object(12, "") +
                "<object id=\"2\"><components><component objectid=\"10\"/><component "
                "objectid=\"11\" transform=\"1 0 0 0 1 0 0 0 1 0 0 20\"/><component "
                "objectid=\"12\" transform=\"1 0 0 0 1 0 0 0 1 0 20 0\"/></components></object>",
            "<item objectid=\"2\"/>");
  const std::string parts =
      "<part id=\"10\" subtype=\"normal_part\"/><part id=\"11\" subtype=\"normal_part\">"
      "<metadata key=\"extruder\" value=\"3\"/></part><part id=\"12\" subtype=\"modifier_part\">"
      "<metadata key=\"extruder\" value=\"2\"/></part>";
  const std::string prusa_settings =
      "; extruder_colour = #D01010;#10D010;\n; filament_colour = #1010D0;#1010D0;#1010D0\n";
  const std::string prusa_model =
      "<?xml version=\"1.0\"?><config><object id=\"5\" instances_count=\"1\">"
      "<metadata type=\"object\" key=\"extruder\" value=\"1\"/><volume firstid=\"0\" lastid=\"5\">"
      "<metadata type=\"volume\" key=\"extruder\" value=\"2\"/></volume><volume firstid=\"6\" "
      "lastid=\"11\"><metadata type=\"volume\" key=\"extruder\" "
      "value=\"0\"/></volume></object></config>";
  struct SlicerCase {
    const char* what;
    std::string file;
    int plate;
    std::set<Hue> want;
  };
  const SlicerCase cases[] = {
      {"filament per object, over the file's own material",
       package(cubes, {{settings, kBambuColours}, {config, "<config>" + objects + "</config>"}}),
       0,
       {kGreen, kBlue}},
      {"no filament colours: the file's own",
       package(cubes, {{config, "<config>" + objects + "</config>"}}),
       0,
       {kRed, kGrey}},
      {"a part's filament over its object's; a modifier is not drawn",
       package(assembly, {{settings, kBambuColours},
                          {config, "<config>" + bambu_object(2, 1, parts) + "</config>"}}),
       0,
       {kRed, kBlue}},
      {"painted regions over the object's filament",
       package(
           model(cube_object(2, "", painted_green), "<item objectid=\"2\"/>"),
           {{settings, kBambuColours}, {config, "<config>" + bambu_object(2, 1) + "</config>"}}),
       0,
       {kGreen}},
      {"a triangle painted in part, an extended state",
       package(
           model(cube_object(2, "", painted_half), "<item objectid=\"2\"/>"),
           {{settings, kBambuColours}, {config, "<config>" + bambu_object(2, 1) + "</config>"}}),
       0,
       {kRed, kBlue}},
      {"plate 1 by default",
       package(cubes, {{settings, kBambuColours},
                       {config, "<config>" + objects + bambu_plate(1, {2}) + bambu_plate(2, {3}) +
                                    "</config>"}}),
       0,
       {kGreen}},
      {"plate 2 on request",
       package(cubes, {{settings, kBambuColours},
                       {config, "<config>" + objects + bambu_plate(1, {2}) + bambu_plate(2, {3}) +
                                    "</config>"}}),
       2,
       {kBlue}},
      {"a plate that is not there: the whole build",
       package(cubes, {{settings, kBambuColours},
                       {config, "<config>" + objects + bambu_plate(1, {2}) + "</config>"}}),
       7,
       {kGreen, kBlue}},
      {"a plate naming missing objects only: the whole build",
       package(cubes, {{settings, kBambuColours},
                       {config, "<config>" + objects + bambu_plate(1, {99}) + "</config>"}}),
       0,
       {kGreen, kBlue}},
      {"a model configuration that is not XML",
       package(cubes, {{settings, kBambuColours}, {config, "<<<\x01\xff<config"}}),
       0,
       {kRed, kGrey}},
      {"PrusaSlicer: extruder colours, volumes by triangle range, the object's for the rest",
       package(model(cube_object(5, ""), "<item objectid=\"5\"/>"),
               {{"Metadata/Slic3r_PE.config", prusa_settings},
                {"Metadata/Slic3r_PE_model.config", prusa_model}}),
       0,
       {kRed, kGreen}},
      {"PrusaSlicer: painted triangles, a malformed string left unpainted",
       package(model(cube_object(5, "", prusa_painted), "<item objectid=\"5\"/>"),
               {{"Metadata/Slic3r_PE.config",
                 "; extruder_colour = \"\";\"\"\n; filament_colour = #D01010;#10D010\n"}}),
       0,
       {kRed, kGrey}},
  };
  for (const SlicerCase& c : cases) {
    EXPECT_EQ(hues(c.file, 0, c.plate), c.want) << c.what;
  }
  // Plate 1 is framed as a build of its items alone.
  auto picture = [](const std::string& file) {
    ThumbsImage image;
    std::vector<uint8_t> rgba;
    if (thumbs_render(reinterpret_cast<const uint8_t*>(file.data()), file.size(), nullptr, 96, 1,
                      &image) == kThumbsOk) {
      rgba.assign(image.rgba, image.rgba + 4 * image.width * image.height);
      thumbs_image_free(&image);
    }
    return rgba;
  };
  const std::string plates =
      "<config>" + objects + bambu_plate(1, {2}) + bambu_plate(2, {3}) + "</config>";
  const std::string alone =
      model(kBase + cube_object(2, " pid=\"1\" pindex=\"0\"") + cube_object(3, ""),
            "<item objectid=\"2\"/>");
  const std::vector<uint8_t> whole =
      picture(package(cubes, {{settings, kBambuColours}, {config, plates}}));
  EXPECT_FALSE(whole.empty());
  EXPECT_TRUE(whole == picture(package(alone, {{settings, kBambuColours}, {config, plates}})));
  // The grey picture is the whole build, whatever the plates say.
  EXPECT_EQ(hues(cases[6].file, 1, 2), std::set<Hue>{kGrey});
}

// The share of the fully drawn pixels of a file's thumbnail that show
// colour c lit: a multiple of it within a few levels in every channel.
std::vector<double> shares(const std::string& path, int plate,
                           const std::vector<uint32_t>& colours) {
  ThumbsOptions options = thumbs_default_options();
  options.plate = plate;
  ThumbsImage image;
  std::vector<double> out(colours.size(), 0.0);
  if (thumbs_render_file_with(path.c_str(), 128, &options, &image) != kThumbsOk) return out;
  int drawn = 0;
  for (int i = 0; i < image.width * image.height; i++) {
    const uint8_t* p = image.rgba + 4 * i;
    if (p[3] != 255) continue;
    drawn++;
    for (size_t k = 0; k < colours.size(); k++) {
      const double c[3] = {double(colours[k] >> 16 & 0xFF), double(colours[k] >> 8 & 0xFF),
                           double(colours[k] & 0xFF)};
      const double lit = (p[0] * c[0] + p[1] * c[1] + p[2] * c[2]) /
                         (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + 1e-9);
      bool match = true;
      for (int j = 0; j < 3; j++) match = match && std::abs(p[j] - lit * c[j]) <= 6.0;
      if (match) {
        out[k] += 1;
        break;
      }
    }
  }
  thumbs_image_free(&image);
  for (double& v : out) v = drawn ? v / drawn : 0.0;
  return out;
}

// Real projects in their slicers' colours (0xRRGGBB), as their own plate
// pictures show them.
TEST(Colours3mf, RealProjectsInTheirSlicersColours) {
  struct Row {
    const char* file;
    int plate;
    std::vector<uint32_t> colours;
    double total;  // the share they cover together (thin stripes mix at their edges)
  };
  // Greys are multiples of white: one entry stands for all of them.
  const Row rows[] = {
      {"lanbu__multiplate_separated_filaments.3mf", 1, {0x996633}, 0.8},
      {"lanbu__multiplate_separated_filaments.3mf", 2, {0x0000FF}, 0.8},
      {"lanbu__multiplate_separated_filaments.3mf", 4, {0x800080, 0x21FF06}, 0.8},
      {"lanbu__multicolor-test-coin.3mf", 1, {0x0000FF, 0xFFFFFF}, 0.8},
      {"prusaslicer__IDEX_Calibration.3mf", 1, {0x007577, 0xC0C0C0}, 0.5},
      {"prusaslicer__CR-3D_Calibration_Cube.3mf", 1, {0xFFFF00}, 0.8},
      {"prusaslicer__t180.3mf", 1, {0x29B2B2}, 0.8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " plate " + std::to_string(row.plate));
    const std::vector<double> got =
        shares(std::string(ORRERY_DATA_DIR) + "/slicer/" + row.file, row.plate, row.colours);
    double total = 0;
    for (size_t k = 0; k < got.size(); k++) {
      EXPECT_GT(got[k], 0.02) << "colour " << k;
      total += got[k];
    }
    EXPECT_GT(total, row.total);
  }
}

}  // namespace
