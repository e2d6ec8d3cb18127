#pragma once
// Animation files for the resource suites: a readable description written as a .ctn file.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "res/image_set.h"
#include "support/res_fixtures.h"

namespace qxn::res {

using test::Bytes;
using test::ByteWriter;

// A .ctn file: version, frames of part words (with the y int16 for version 2), animations of step words, names.
struct CtnDesc {
  int version = 1;
  std::vector<std::vector<std::pair<uint32_t, int>>> frames;  // (word, y for version 2)
  std::vector<std::vector<uint32_t>> anims;
  std::vector<std::string> images;
  std::optional<int> frameCountOverride;
};

inline Bytes ctn(const CtnDesc& d) {
  ByteWriter w;
  w.u16(d.version << 14 | d.frameCountOverride.value_or(static_cast<int>(d.frames.size())));
  for (const auto& f : d.frames) {
    w.u8(static_cast<int>(f.size()));
    for (auto [word, y] : f) {
      w.i32(static_cast<int32_t>(word));
      if (d.version == 2) w.u16(y & 0xFFFF);
    }
  }
  w.u8(static_cast<int>(d.anims.size()));
  for (const auto& a : d.anims) {
    w.u8(static_cast<int>(a.size()));
    for (uint32_t s : a) w.i32(static_cast<int32_t>(s));
  }
  w.u8(static_cast<int>(d.images.size()));
  for (const auto& n : d.images) w.utf(n);
  return w.bytes();
}

inline uint32_t v1Part(int image, int frame, int transform, int x, int y) {
  return static_cast<uint32_t>(image) << 27 | static_cast<uint32_t>(frame) << 19 |
         static_cast<uint32_t>(transform) << 16 | (static_cast<uint32_t>(x) & 0xFF) << 8 |
         (static_cast<uint32_t>(y) & 0xFF);
}
inline uint32_t stepWord(int frame, int dx, int dy, int ticks) {
  return static_cast<uint32_t>(frame) << 24 | (static_cast<uint32_t>(dx) & 0x3FF) << 14 |
         (static_cast<uint32_t>(dy) & 0x3FF) << 4 | static_cast<uint32_t>(ticks);
}

inline std::shared_ptr<ImageSet> paletteSet(int frames, int w = 4, int h = 3) {
  test::PaletteZibDesc d;
  d.palettes = {{0xFF000000u}};
  for (int i = 0; i < frames; ++i) {
    test::PaletteImageDesc img;
    img.width = w;
    img.height = h;
    img.indices.assign(static_cast<size_t>(w) * h, 0);
    d.images.push_back(img);
  }
  return std::make_shared<ImageSet>(test::paletteZib(d));
}


}  // namespace qxn::res
