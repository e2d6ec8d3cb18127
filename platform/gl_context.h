#pragma once
// A window with an OpenGL ES 2.0 context on SDL2. With SDL_VIDEODRIVER=offscreen it is a real GLES context on
// Mesa with no display, which the tests use.
#include <memory>
#include <string>

struct SDL_Window;

namespace qxn::platform {

class GlContext {
 public:
  struct Options {
    std::string title = "qxn";
    int width = 1520;
    int height = 720;
    bool hidden = false;
    bool vsync = true;
  };
  // Initialises SDL video if needed, opens the window and makes its context current on the calling thread.
  // Throws std::runtime_error when no GLES 2.0 context can be had.
  explicit GlContext(const Options& options);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  void makeCurrent();
  void swap();
  // Size of the back buffer in pixels.
  int drawableWidth() const;
  int drawableHeight() const;
  SDL_Window* window() const { return window_; }

 private:
  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace qxn::platform
