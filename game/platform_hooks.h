#pragma once
// The few points where the game asks something of the device it runs on: the game loop's frame wait, an image
// transform, a scale on a Graphics, the zoom width override and the world-scaling switch. A diagnostic watch (process property "qxn.goloi") prints the game
// loop's last error text whenever it changes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qxn::gfx {
class Graphics;
class Image;
}  // namespace qxn::gfx

namespace qxn::game {

class PlatformHooks {
 public:
  // Game thread, once per loop pass: the watch when it is on, then the host's frame wait.
  static void frameWait(int32_t frameTime);
  static void watchSystemError();
  // Any drawing thread: a transformed region of the image shown at the given size.
  static std::shared_ptr<gfx::Image> transformImage(const std::shared_ptr<gfx::Image>& image, int32_t x, int32_t y,
                                                    int32_t width, int32_t height, int32_t transform,
                                                    int32_t displayWidth, int32_t displayHeight);
  // Any drawing thread: the target's scale when a Graphics is given; nothing otherwise.
  static void setGraphicsScale(gfx::Graphics* g, int32_t numerator, int32_t denominator);
  static bool worldScalingEnabled() { return true; }
  static int32_t zoomSizeOverride(int32_t /*zoomLevel*/, int32_t tableWidth) { return tableWidth; }

  static bool systemErrorWatch();
  // Tests: the watch switch read again from the process properties, no error seen.
  static void resetForTests();
};

}  // namespace qxn::game
