// The slicers' configuration parts: filament colours, extruders per object
// and part, plates; on small texts and on real projects.
#include "slicer3mf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "colour.h"
#include "guarded_text.h"
#include "zip.h"

namespace {

const uint32_t kRed = colour_rgb(0xFF, 0, 0);
const uint32_t kGreen = colour_rgb(0, 0xFF, 0);
const uint32_t kBlue = colour_rgb(0, 0, 0xFF);

std::vector<uint32_t> listed(const FilamentColours& c) {
  return std::vector<uint32_t>(c.colour, c.colour + c.count);
}

std::vector<uint32_t> bambu_colours(const std::string& s, int* found) {
  GuardedText text(s);
  FilamentColours c;
  *found = read_bambu_filament_colours(text.begin(), text.size(), &c);
  return listed(c);
}

std::vector<uint32_t> prusa_colours(const std::string& s, int* found) {
  GuardedText text(s);
  FilamentColours c;
  *found = read_prusa_colours(text.begin(), text.size(), &c);
  return listed(c);
}

// "o<id>:<extruder>[<part>:<extruder>:<type> ...]" per object, then
// "p<id>:(object,instance) ..." per plate.
std::string describe(const SlicerModel& m) {
  std::string s;
  for (int32_t i = 0; i < m.object_count; ++i) {
    const SlicerObject& o = m.objects[i];
    s += "o" + std::to_string(o.id) + ":" + std::to_string(o.extruder) + "[";
    for (int32_t k = 0; k < o.part_count; ++k) {
      const SlicerPart& p = m.parts[o.first_part + k];
      if (k) s += " ";
      s += std::to_string(p.id) + ":" + std::to_string(p.extruder) + ":" + std::to_string(p.type);
      if (p.last_triangle != UINT32_MAX)
        s += ":" + std::to_string(p.first_triangle) + "-" + std::to_string(p.last_triangle);
    }
    s += "] ";
  }
  for (int32_t i = 0; i < m.plate_count; ++i) {
    const SlicerPlate& p = m.plates[i];
    s += "p" + std::to_string(p.id) + ":";
    for (int32_t k = 0; k < p.item_count; ++k) {
      const SlicerPlateItem& it = m.items[p.first_item + k];
      s += "(" + std::to_string(it.object_id) + "," + std::to_string(it.instance_id) + ")";
    }
    s += " ";
  }
  return s;
}

std::string read_package_part(const std::string& file, const char* part) {
  std::string path = std::string(ORRERY_DATA_DIR) + "/slicer/" + file;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "";
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  fclose(f);
  uint8_t* out = nullptr;
  uint64_t length = 0;
  if (!zip_extract_entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), part, &out,
                         &length))
    return "";
  std::string text(reinterpret_cast<char*>(out), length);
  free(out);
  return text;
}

}  // namespace

TEST(SlicerColours, BambuFilamentColourArray) {
  struct Case {
    const char* text;
    int found;
    std::vector<uint32_t> colours;
  } cases[] = {
      {"{\"filament_colour\": [\"#FF0000\", \"#00ff0080\", \"nope\", \"\"]}",
       1,
       {kRed, kGreen, kNoColour, kNoColour}},
      // Other keys before it, with nested values, brackets and the name
      // itself inside strings; escapes.
      {"{\"a\": [1, {\"b\": \"]}\"}], \"c\": \"filament_colour\", \"d\\\"\": [\"filament_colour\"],"
       " \"e\": true, \"filament_colour\" : [ \"#0000FF\" ] }",
       1,
       {kBlue}},
      {"{\"filament_colour\": []}", 1, {}},
      {"{\"filament_colours\": [\"#FF0000\"]}", 0, {}},
      {"{\"filament_colour\": \"#FF0000\"}", 0, {}},         // not an array: the key is skipped
      {"{\"filament_colour\": [\"#FF0000\"", 0, {}},         // cut off
      {"{\"filament_colour\": [\"#FF0000\", \"#00", 0, {}},  // cut off inside an entry
      {"[\"filament_colour\"]", 0, {}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    int found = -1;
    EXPECT_EQ(bambu_colours(c.text, &found), c.colours) << c.text;
    EXPECT_EQ(found, c.found) << c.text;
  }
  // More entries than kept.
  std::string many = "{\"filament_colour\": [";
  for (int i = 0; i < kMaxFilaments + 5; ++i) many += i ? ",\"#FF0000\"" : "\"#FF0000\"";
  int found = 0;
  EXPECT_EQ(bambu_colours(many + "]}", &found).size(), static_cast<size_t>(kMaxFilaments));
}

TEST(SlicerColours, PrusaExtruderColourOverFilamentColour) {
  struct Case {
    const char* text;
    int found;
    std::vector<uint32_t> colours;
  } cases[] = {
      {"; extruder_colour = #FF0000;\"\";#0000FF\n; filament_colour = #111111;#00FF00\n",
       1,
       {kRed, kGreen, kBlue}},
      {"; filament_colour = #00FF00\r\n; extruder_colour = \"\"\r\n", 1, {kGreen}},
      {"; filament_colour = \"#FF0000\";\"#0000FF\"", 1, {kRed, kBlue}},
      {"; extruder_colour = #FF0000;bad", 1, {kRed, kNoColour}},
      // Keys must start their line; similar names are other keys.
      {"; wipe_tower_extruder_colour = #FF0000\n;extruder_colour=#0000FF\n", 1, {kBlue}},
      {"; extruder_colours = #FF0000\n", 0, {}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    int found = -1;
    EXPECT_EQ(prusa_colours(c.text, &found), c.colours) << c.text;
    EXPECT_EQ(found, c.found) << c.text;
  }
  FilamentColours c;
  GuardedText text("; extruder_colour = #FF0000;#0000FF");
  read_prusa_colours(text.begin(), text.size(), &c);
  EXPECT_EQ(filament_colour(&c, 0), kNoColour);
  EXPECT_EQ(filament_colour(&c, 1), kRed);
  EXPECT_EQ(filament_colour(&c, 2), kBlue);
  EXPECT_EQ(filament_colour(&c, 3), kNoColour);
}

TEST(SlicerModelSettings, BambuObjectsPartsAndPlates) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"<?xml version=\"1.0\"?><config>"
       "<object id=\"6\"><metadata key=\"name\" value=\"a > b\"/><metadata key=\"extruder\" "
       "value=\"3\"/><metadata face_count=\"12\"/>"
       "<part id=\"5\" subtype=\"normal_part\"><metadata key=\"extruder\" value=\"2\"/></part>"
       "<part id=\"7\" subtype=\"modifier_part\"><metadata key=\"extruder\" value=\"0\"/></part>"
       "</object>"
       "<object id=\"2\"><part id=\"1\" subtype=\"negative_part\"/><part id=\"3\" "
       "subtype=\"support_blocker\"></part><part id=\"4\" subtype=\"what\"></part></object>"
       "<plate><metadata key=\"plater_id\" value=\"1\"/><model_instance><metadata "
       "key=\"object_id\" value=\"6\"/><metadata key=\"instance_id\" value=\"1\"/>"
       "<metadata key=\"identify_id\" value=\"99\"/></model_instance></plate>"
       "<plate><metadata key=\"plater_id\" value=\"2\"/></plate>"
       "<assemble><assemble_item object_id=\"6\" instance_id=\"0\"/></assemble></config>",
       "o2:0[1:0:2 3:0:3 4:0:5] o6:3[5:2:0 7:0:1] p1:(6,1) p2: "},
      // Comments and a declaration are skipped; an object without a usable
      // id is left out with what it holds; its metadata do not leak.
      {"<!-- <object id=\"9\"> --><!DOCTYPE x><config><object id=\"x\"><metadata key=\"extruder\" "
       "value=\"4\"/><part id=\"1\"/></object><object id=\"3\"></object></config>",
       "o3:0[] "},
      // A plate without plater_id and an instance without object_id.
      {"<plate><model_instance><metadata key=\"instance_id\" "
       "value=\"2\"/></model_instance></plate>",
       "p-1:(0,2) "},
      // Cut off inside a tag: what came before stays.
      {"<object id=\"4\"><metadata key=\"extruder\" value=\"2\"/><part id=\"1", "o4:2[] "},
      {"", ""},
  };
  for (const Case& c : cases) {
    GuardedText text(c.text);
    SlicerModel m{};
    ASSERT_EQ(read_bambu_model_settings(text.begin(), text.size(), &m), 1);
    EXPECT_EQ(describe(m), c.expected) << c.text;
    EXPECT_EQ(m.truncated, 0);
    slicer_model_free(&m);
  }
}

TEST(SlicerModelSettings, LookupsAndPrusaVolumes) {
  GuardedText bambu(
      "<config><object id=\"6\"><metadata key=\"extruder\" value=\"3\"/>"
      "<part id=\"5\"><metadata key=\"extruder\" value=\"2\"/></part><part id=\"7\"/></object>"
      "<object id=\"6\"><metadata key=\"extruder\" value=\"9\"/></object>"
      "<object id=\"1\"/><plate><metadata key=\"plater_id\" value=\"2\"/></plate></config>");
  SlicerModel m{};
  ASSERT_EQ(read_bambu_model_settings(bambu.begin(), bambu.size(), &m), 1);
  EXPECT_EQ(slicer_part_extruder(&m, 6, 5), 2);
  EXPECT_EQ(slicer_part_extruder(&m, 6, 7), 3);   // no extruder of its own
  EXPECT_EQ(slicer_part_extruder(&m, 6, 42), 3);  // unknown part
  EXPECT_EQ(slicer_part_extruder(&m, 8, 5), 0);   // unknown object
  ASSERT_NE(slicer_find_object(&m, 6), nullptr);
  EXPECT_EQ(slicer_find_object(&m, 6)->extruder, 3);  // the first of equal ids
  EXPECT_EQ(slicer_find_object(&m, 1)->extruder, 0);
  EXPECT_EQ(slicer_find_plate(&m, 1), nullptr);
  EXPECT_NE(slicer_find_plate(&m, 2), nullptr);
  slicer_model_free(&m);

  GuardedText prusa(
      "<?xml version=\"1.0\"?><config><object id=\"1\" instances_count=\"1\">"
      "<metadata type=\"object\" key=\"extruder\" value=\"2\"/>"
      "<volume firstid=\"0\" lastid=\"11\"><metadata type=\"volume\" key=\"extruder\" value=\"1\"/>"
      "<metadata type=\"volume\" key=\"volume_type\" value=\"ModelPart\"/></volume>"
      "<volume firstid=\"12\" lastid=\"23\"><metadata type=\"volume\" key=\"volume_type\" "
      "value=\"ParameterModifier\"/></volume>"
      "<volume firstid=\"30\" lastid=\"29\"/><volume lastid=\"40\"></volume>"
      "<volume firstid=\"24\" lastid=\"35\"><metadata type=\"volume\" key=\"extruder\" "
      "value=\"3\"/></volume></object></config>");
  ASSERT_EQ(read_prusa_model_config(prusa.begin(), prusa.size(), &m), 1);
  EXPECT_EQ(describe(m), "o1:2[0:1:0:0-11 1:0:1:12-23 2:3:0:24-35] ");
  const uint32_t probes[][2] = {{0, 0}, {11, 0}, {12, 1}, {35, 2}, {36, 99}};
  for (const auto& probe : probes) {
    const SlicerPart* v = slicer_find_volume(&m, 1, probe[0]);
    if (probe[1] == 99) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr) << probe[0];
      EXPECT_EQ(v->id, probe[1]) << probe[0];
    }
  }
  EXPECT_EQ(slicer_part_extruder(&m, 1, 1), 2);
  slicer_model_free(&m);
}

TEST(SlicerModelSettings, CapsLeaveEntriesOut) {
  std::string s;
  for (int i = 0; i < kMaxSlicerPlates + 3; ++i)
    s +=
        "<plate><model_instance><metadata key=\"object_id\" value=\"1\"/></model_instance></plate>";
  GuardedText text(s);
  SlicerModel m{};
  ASSERT_EQ(read_bambu_model_settings(text.begin(), text.size(), &m), 1);
  EXPECT_EQ(m.plate_count, kMaxSlicerPlates);
  EXPECT_EQ(m.item_count, kMaxSlicerPlates);  // those of left-out plates are left out too
  EXPECT_EQ(m.truncated, 1);
  slicer_model_free(&m);
}

TEST(SlicerProjects, RealFilesGiveTheirSlicersColoursExtrudersAndPlates) {
  struct Case {
    const char* file;
    bool bambu;
    std::vector<uint32_t> first_colours;  // the first filament colours
    const char* model;                    // describe() of the model part, parts cut short
  } cases[] = {
      {"lanbu__multiplate_separated_filaments.3mf",
       true,
       {colour_rgb(0x99, 0x66, 0x33), colour_rgb(0xFB, 0x02, 0x07), colour_rgb(0xFD, 0x80, 0x08),
        colour_rgb(0, 0, 0xFF)},
       "o2:1[1:0:0] o4:4[3:0:0] o6:12[5:0:0] o8:8[7:0:0] o10:5[9:0:0] "
       "p1:(2,0) p2:(4,0) p3:(6,0) p4:(8,0)(10,0) "},
      {"blender3mf__CubesWithAll5Modifiers.3mf",
       true,
       {colour_rgb(0xFF, 0xFF, 0xFF)},
       "o3:1[1:0:0 2:0:1] o6:1[4:0:0 5:0:2] o7:1[4:0:0 5:0:3] o8:1[4:0:0 5:0:4] "
       "o9:1[4:0:0 5:0:0] p1:(3,0)(6,0)(7,0)(8,0)(9,0) "},
      {"prusaslicer__IDEX_Calibration.3mf",
       false,
       {colour_rgb(0x00, 0x75, 0x77), colour_rgb(0xC0, 0xC0, 0xC0)},
       "o1:0[0:1:0:0-459 1:2:0:460-919 2:1:0:920-1379"},
      {"prusaslicer__t180.3mf", false, {colour_rgb(0x29, 0xB2, 0xB2)}, "o1:0[0:0:0:0-1065] "},
      {"prusaslicer__CR-3D_Calibration_Cube.3mf", false, {colour_rgb(0xFF, 0xFF, 0x00)}, "o1:0["},
  };
  for (const Case& c : cases) {
    const std::string colours = read_package_part(
        c.file, c.bambu ? "Metadata/project_settings.config" : "Metadata/Slic3r_PE.config");
    const std::string model = read_package_part(
        c.file, c.bambu ? "Metadata/model_settings.config" : "Metadata/Slic3r_PE_model.config");
    ASSERT_FALSE(colours.empty()) << c.file;
    ASSERT_FALSE(model.empty()) << c.file;
    FilamentColours f;
    const int found = c.bambu ? read_bambu_filament_colours(colours.data(), colours.size(), &f)
                              : read_prusa_colours(colours.data(), colours.size(), &f);
    EXPECT_EQ(found, 1) << c.file;
    std::vector<uint32_t> got = listed(f);
    got.resize(std::min(got.size(), c.first_colours.size()));
    EXPECT_EQ(got, c.first_colours) << c.file;
    SlicerModel m{};
    ASSERT_EQ(c.bambu ? read_bambu_model_settings(model.data(), model.size(), &m)
                      : read_prusa_model_config(model.data(), model.size(), &m),
              1);
    const std::string expected = c.model;
    EXPECT_EQ(describe(m).substr(0, expected.size()), expected) << c.file;
    slicer_model_free(&m);
  }
}
