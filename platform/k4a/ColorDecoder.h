// Decodes recorded colour (MJPG through TurboJPEG, NV12, YUY2 as BT.601 full range, BGRA as
// is) to BGRA32. One TurboJPEG handle per decoder; a decoder belongs to one playback and is
// locked while decoding, so images of a playback may be decoded from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/k4a/k4a.h"

namespace k4a {

class ColorDecoder {
 public:
  ColorDecoder() = default;
  ~ColorDecoder();
  ColorDecoder(const ColorDecoder&) = delete;
  ColorDecoder& operator=(const ColorDecoder&) = delete;

  // Writes width x height BGRA pixels (stride width * 4) to out. False with *error when the
  // data does not decode or does not have that size.
  bool toBgra(k4a_image_format_t format, const uint8_t* data, size_t size, int width, int height, uint8_t* out,
              std::string* error);

  static void nv12ToBgra(const uint8_t* data, int width, int height, uint8_t* out);
  static void yuy2ToBgra(const uint8_t* data, int width, int height, uint8_t* out);

 private:
  bool jpegToBgra(const uint8_t* data, size_t size, int width, int height, uint8_t* out, std::string* error);

  std::mutex mutex_;
  void* jpeg_ = nullptr;  // tjhandle
};

}  // namespace k4a
