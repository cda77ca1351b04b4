// G-code thumbnails on a generated 100 MB text G-code (a 300x300 PNG picture
// in its head, then about 3.3 million extruding moves of a cylinder's
// layers, the settings with filament_colour at the end): the embedded
// picture (only the head is read) and the toolpath (every piece read), each
// through thumbs_render_file_with at size 256, with the process's peak
// resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "png.h"
#include "thumbs.h"

namespace {

const uint64_t kTargetBytes = 100u * 1000u * 1000u;

std::string base64(const uint8_t* p, size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(p[i]) << 16;
    if (i + 1 < n) v |= static_cast<uint32_t>(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += i + 1 < n ? a[v >> 6 & 63] : '=';
    out += i + 2 < n ? a[v & 63] : '=';
  }
  return out;
}

const std::string& input_path() {
  static std::string path;
  if (!path.empty()) return path;
  const char* base = getenv("TMPDIR");
  const std::string name = std::string(base && *base ? base : "/tmp") + "/gcode_bench.gcode";
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) return path;
  std::vector<uint8_t> px(300 * 300 * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : (i * 7) % 251);
  uint8_t* png = nullptr;
  size_t png_length = 0;
  png_encode(px.data(), 300, 300, &png, &png_length);
  const std::string text = base64(png, png_length);
  free(png);
  fprintf(f, "; generated for the benchmark\n\n; thumbnail begin 300x300 %zu\n", text.size());
  for (size_t i = 0; i < text.size(); i += 78) fprintf(f, "; %s\n", text.substr(i, 78).c_str());
  fprintf(f, "; thumbnail end\n\nG21\nG90\nM83\nG92 E0\n");
  uint64_t written = 0;
  double e = 0;
  for (int layer = 0; written < kTargetBytes; layer++) {
    written += static_cast<uint64_t>(fprintf(f, ";LAYER_CHANGE\n;Z:%.2f\n;WIDTH:0.45\nG1 Z%.2f F720\n",
                                             0.2 + layer * 0.2, 0.2 + layer * 0.2));
    for (int i = 0; i < 720 && written < kTargetBytes; i++) {
      const double a = i * 3.14159265358979 / 360.0;
      const double r = 20.0 + (layer % 7) * 0.45;
      e = 0.0321;
      written += static_cast<uint64_t>(
          fprintf(f, "G1 X%.3f Y%.3f E%.5f\n", 100.0 + r * cos(a), 100.0 + r * sin(a), e));
    }
  }
  fprintf(f, "G0 X250 Y250 Z100\n; prusaslicer_config = begin\n; filament_colour = #FF8000\n"
             "; prusaslicer_config = end\n");
  fclose(f);
  path = name;
  return path;
}

void report_memory(benchmark::State& state) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_GcodeEmbeddedPicture(benchmark::State& state) {
  const std::string& path = input_path();
  if (path.empty()) {
    state.SkipWithError("cannot write the input");
    return;
  }
  ThumbsOptions options = thumbs_default_options();
  for (auto _ : state) {
    ThumbsImage image;
    if (thumbs_render_file_with(path.c_str(), 256, &options, &image) != kThumbsOk ||
        !image.from_package_thumbnail)
      state.SkipWithError("no picture");
    thumbs_image_free(&image);
  }
  report_memory(state);
}
BENCHMARK(BM_GcodeEmbeddedPicture)->Unit(benchmark::kMillisecond);

void BM_GcodeToolpath(benchmark::State& state) {
  const std::string& path = input_path();
  if (path.empty()) {
    state.SkipWithError("cannot write the input");
    return;
  }
  ThumbsOptions options = thumbs_default_options();
  options.toolpath = 1;
  for (auto _ : state) {
    ThumbsImage image;
    if (thumbs_render_file_with(path.c_str(), 256, &options, &image) != kThumbsOk)
      state.SkipWithError("no toolpath");
    thumbs_image_free(&image);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTargetBytes));
  report_memory(state);
}
BENCHMARK(BM_GcodeToolpath)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!input_path().empty()) remove(input_path().c_str());
  return 0;
}
