#pragma once
// The host's 1520 x 720 screen image read back on the GL thread, written as a PNG and read again, so that tests
// assert on the picture a person would look at.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/image_surface.h"
#include "platform/files.h"
#include "platform/gl_context.h"
#include "platform/image_codec.h"

namespace qxn::test {

// Mesa's driver is unloaded when the last context goes, and what it still holds would then read as leaks of an
// unknown module. One small context, never destroyed, keeps the driver loaded until the process ends.
class KeepGlDriverLoaded : public ::testing::Environment {
 public:
  void SetUp() override {
    static auto* keep = new platform::GlContext({.title = "qxn-test", .width = 16, .height = 16, .hidden = true,
                                                 .vsync = false});
    (void)keep;
  }
};
inline const bool kGlDriverKept = (::testing::AddGlobalTestEnvironment(new KeepGlDriverLoaded), true);

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // 0xRRGGBB of the pixel.
  uint32_t rgb(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
};

// GL thread: the surface's pixels into an opaque RGBA PNG file; false when it could not be written.
inline bool saveSurfacePng(gfx::ImageSurface& surface, const std::filesystem::path& file) {
  const int w = surface.width(), h = surface.height();
  std::vector<int32_t> argb(static_cast<size_t>(w) * static_cast<size_t>(h));
  surface.readPixels(argb, 0, w, 0, 0, w, h);
  auto png = platform::ImageCodec::encodeOpaquePng(w, h, argb.data(), argb.size());
  return png && platform::Files::writeAtomic(file, png->data(), png->size());
}

inline std::optional<Shot> loadPng(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = platform::ImageCodec::decodePng(bytes.data(), bytes.size());
  if (!decoded) return std::nullopt;
  return Shot{decoded->width, decoded->height, std::move(decoded->rgba)};
}

}  // namespace qxn::test
