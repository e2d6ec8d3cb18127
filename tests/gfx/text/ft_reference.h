/*
 * Opens one font file with FreeType so that tests can compare a character's advance or bitmap with
 * what the glyph fonts produce. Both advance and render go through load, which sets the pixel size
 * before each character, so one object serves several sizes.
 */
#pragma once
// FreeType used directly on the bundle's font files: the figures the glyph fonts must reproduce.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"

namespace qxn::test {

class RefFace {
 public:
  explicit RefFace(const std::string& name) {
    // An absolute name replaces the bundle root in this join, so a font file outside the bundle
    // can be opened too.
    path_ = (platform::Files::bundleRoot() / name).string();
    if (FT_Init_FreeType(&lib_) != 0 || FT_New_Face(lib_, path_.c_str(), 0, &face_) != 0) {
      ADD_FAILURE() << "cannot open " << path_;
      // With a null face, has and load return false, so later calls fail without touching
      // FreeType.
      face_ = nullptr;
    }
  }
  ~RefFace() {
    if (face_) FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  RefFace(const RefFace&) = delete;
  RefFace& operator=(const RefFace&) = delete;

  bool has(char32_t c) const { return face_ && FT_Get_Char_Index(face_, c) != 0; }
  // Advance in 1/64 pixel with the default load flags, -1 when the load fails.
  long advance(char32_t c, int pixelSize) {
    if (!load(c, pixelSize)) return -1;
    return face_->glyph->advance.x;
  }
  // The returned slot belongs to the face, and the next load overwrites it.
  FT_GlyphSlot render(char32_t c, int pixelSize) {
    if (!load(c, pixelSize) || FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0) return nullptr;
    return face_->glyph;
  }
  bool load(char32_t c, int pixelSize) {
    return face_ && FT_Set_Pixel_Sizes(face_, 0, pixelSize) == 0 && FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0;
  }
  FT_Face face() const { return face_; }

 private:
  std::string path_;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

inline const char* const kRegular = "font/Roboto-Regular.ttf";
inline const char* const kBold = "font/Roboto-Bold.ttf";
inline const char* const kFallback = "font/DroidSansFallback.ttf";
inline const char* const kSymbols = "font/NotoSansSymbols-Regular-Subsetted.ttf";

}  // namespace qxn::test
