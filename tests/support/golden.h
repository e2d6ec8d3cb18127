#pragma once
// A picture compared with the golden PNG kept in the source tree (QXN_UPDATE_GOLDEN=1 writes the golden anew from
// the picture): same size, and no more than `maxOff` pixels whose worst channel differs by more than `tolerance`
// (glyph edges and blends may move by a shade between FreeType or Mesa builds).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image_codec.h"

namespace qxn::test {

inline std::optional<platform::DecodedImage> readPng(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return std::nullopt;
  return platform::ImageCodec::decodePng(bytes.data(), bytes.size());
}

inline void expectLikeGolden(const std::filesystem::path& picture, const std::filesystem::path& golden,
                             int tolerance, long maxOff) {
  if (std::getenv("QXN_UPDATE_GOLDEN"))
    std::filesystem::copy_file(picture, golden, std::filesystem::copy_options::overwrite_existing);
  auto want = readPng(golden), got = readPng(picture);
  ASSERT_TRUE(want) << golden << " is missing: run with QXN_UPDATE_GOLDEN=1 once and look at it";
  ASSERT_TRUE(got) << picture;
  ASSERT_EQ(got->width, want->width);
  ASSERT_EQ(got->height, want->height);
  long off = 0;
  for (size_t i = 0; i + 3 < got->rgba.size() && i + 3 < want->rgba.size(); i += 4) {
    int worst = 0;
    for (size_t k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int{got->rgba[i + k]} - int{want->rgba[i + k]}));
    off += worst > tolerance;
  }
  EXPECT_LE(off, maxOff) << off << " pixels of " << picture << " differ from " << golden;
}

}  // namespace qxn::test
