#include "jpeg_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "picture_limits.h"

static bool within_limits(uint64_t w, uint64_t h) {
  return w > 0 && h > 0 && w <= kPictureMaxEdge && h <= kPictureMaxEdge && w * h <= kPictureMaxPixels;
}

#ifdef _WIN32

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

// WIC needs COM on the calling thread; Explorer's threads have it, and a
// thread without it gets it for the call only. The factory is created
// through COM, so the DLL imports nothing beyond ole32.
int jpeg_decode_rgba(const uint8_t* data, uint64_t length, uint8_t** rgba, int32_t* width,
                     int32_t* height) {
  *rgba = nullptr;
  *width = 0;
  *height = 0;
  if (!data || length < 3 || length > 0xFFFFFFFFu || data[0] != 0xFF || data[1] != 0xD8) return -1;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const bool uninit = SUCCEEDED(init);
  int rc = -1;
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  UINT w = 0, h = 0;
  uint8_t* out = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
    goto done;
  // The factory's own stream over the caller's bytes: nothing beyond ole32.
  if (FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(length))))
    goto done;
  if (FAILED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                              &decoder)))
    goto done;
  if (FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&w, &h))) goto done;
  if (!within_limits(w, h)) goto done;
  if (FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom)))
    goto done;
  out = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h * 4));
  if (!out) goto done;
  if (FAILED(converter->CopyPixels(nullptr, w * 4, w * h * 4, out))) {
    free(out);
    out = nullptr;
    goto done;
  }
  for (uint64_t i = 0; i < static_cast<uint64_t>(w) * h; i++) out[i * 4 + 3] = 255;
  *rgba = out;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  rc = 0;
done:
  if (converter) converter->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (stream) stream->Release();
  if (factory) factory->Release();
  if (uninit) CoUninitialize();
  return rc;
}

#else

#include <jpeglib.h>

namespace {
struct ErrorTrap {
  jpeg_error_mgr base;
  jmp_buf escape;
};
}  // namespace

static void on_error(j_common_ptr info) {
  longjmp(reinterpret_cast<ErrorTrap*>(info->err)->escape, 1);
}

static void on_message(j_common_ptr, int) {}

// Everything the decoder touches after setjmp lives in this frame or on
// the heap through the pointers declared volatile, so the jump back leaves
// nothing undefined.
int jpeg_decode_rgba(const uint8_t* data, uint64_t length, uint8_t** rgba, int32_t* width,
                     int32_t* height) {
  *rgba = nullptr;
  *width = 0;
  *height = 0;
  if (!data || length < 3 || length > 0xFFFFFFFFu || data[0] != 0xFF || data[1] != 0xD8) return -1;
  jpeg_decompress_struct info;
  ErrorTrap trap;
  info.err = jpeg_std_error(&trap.base);
  trap.base.error_exit = on_error;
  trap.base.emit_message = on_message;
  uint8_t* volatile out = nullptr;
  uint8_t* volatile row = nullptr;
  if (setjmp(trap.escape)) {
    jpeg_destroy_decompress(&info);
    free(out);
    free(row);
    return -1;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
  jpeg_read_header(&info, TRUE);
  if (!within_limits(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return -1;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const uint32_t w = info.output_width, h = info.output_height;
  if (!within_limits(w, h) || info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    return -1;
  }
  out = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h * 4));
  row = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * 3));
  if (!out || !row) {
    jpeg_destroy_decompress(&info);
    free(out);
    free(row);
    return -1;
  }
  while (info.output_scanline < h) {
    const uint32_t y = info.output_scanline;
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    uint8_t* dst = out + static_cast<size_t>(y) * w * 4;
    for (uint32_t x = 0; x < w; x++) {
      dst[x * 4] = row[x * 3];
      dst[x * 4 + 1] = row[x * 3 + 1];
      dst[x * 4 + 2] = row[x * 3 + 2];
      dst[x * 4 + 3] = 255;
    }
  }
  const bool whole = info.output_scanline == h;
  if (whole) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  free(row);
  if (!whole) {
    free(out);
    return -1;
  }
  *rgba = out;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return 0;
}

#endif
