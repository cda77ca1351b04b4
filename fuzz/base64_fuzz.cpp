// Fuzzes the base64 decoder: what it accepts must encode back to the same
// alphabet text (skipped bytes and padding removed), and a cap below the
// result must refuse it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* out = nullptr;
  size_t n = 0;
  const char* text = reinterpret_cast<const char*>(data);
  if (base64_decode(text, size, size, &out, &n) != 0) {
    if (out || n) abort();
    return 0;
  }
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string kept, again;
  for (size_t i = 0; i < size; i++) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '/')
      kept += c;
  }
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = static_cast<uint32_t>(out[i]) << 16;
    if (i + 1 < n) v |= static_cast<uint32_t>(out[i + 1]) << 8;
    if (i + 2 < n) v |= out[i + 2];
    const size_t chars = i + 2 < n ? 4 : i + 1 < n ? 3 : 2;
    for (size_t k = 0; k < chars; k++) again += a[v >> (18 - 6 * k) & 63];
  }
  // The last group's unused low bits may be anything in the input.
  if (again.size() != kept.size() || (n > 0 && again.compare(0, again.size() - 1, kept, 0, kept.size() - 1) != 0))
    abort();
  if (n > 0) {
    uint8_t* refused = nullptr;
    size_t m = 0;
    if (base64_decode(text, size, n - 1, &refused, &m) == 0) abort();
  }
  free(out);
  return 0;
}
