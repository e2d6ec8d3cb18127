#pragma once
// Animation files for the resource suites (the writer is in tools/content) and small image sets for them.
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

using content::CtnDesc;
using content::ctn;
using content::stepWord;
using content::v1Part;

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
