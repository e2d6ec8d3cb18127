#pragma once
// ARGB pixel arrays registered once under a name and a number, drawn as textured squares of any size rotated by
// whole degrees about their centre on the screen Graphics. A texture is made on the GL thread at the first draw;
// draws from other threads are posted there. Entries are never removed.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxn::platform {
class GlTexture;
}

namespace qxn::gfx {

class ImageTextureRegistry {
 public:
  struct RegisteredImage {
    std::vector<int32_t> pixels;  // released once the texture is made
    int32_t width = 0, height = 0;
    std::shared_ptr<platform::GlTexture> texture;  // GL thread only
  };

  // The ten arguments of one draw, run again on the GL thread.
  struct RotatedDrawTask {
    int32_t n, id, srcX, srcY, srcW, srcH;
    double centreX, centreY;
    int32_t side, degrees;
    void run() const;
  };

  // The id of name + U+0000 + number: the first registration's, whatever the later arguments; -1 (and no id used)
  // when pixels is null, a side is below 1 or the array holds fewer than width x height pixels.
  static int32_t registerImage(std::u16string_view name, int32_t number, const std::vector<int32_t>* pixels,
                               int32_t width, int32_t height);
  // Source rectangle of entry id as a square of `side` pixels centred on (centreX, centreY), rotated by degrees;
  // n is not read. Nothing for an unknown id, a side below 1 or no screen Graphics.
  static void drawRotated(int32_t n, int32_t id, int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH,
                          double centreX, double centreY, int32_t side, int32_t degrees);
  // cos and sin of the degrees, each rounded to 4 decimals (halves up).
  static std::pair<float, float> rotation(int32_t degrees);

  static int32_t lastId();
  static std::u16string keyOf(std::u16string_view name, int32_t number);
  // Tests.
  static bool hasTexture(int32_t id);
  static void resetForTests();
};

}  // namespace qxn::gfx
