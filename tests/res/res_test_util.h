/*
 * Lets a test see what resource code draws and prints. RecordingDraws overrides the two image
 * calls and appends each one as a DrawCall, in call order, while CaptureOut points the platform
 * log at a LogLines buffer for as long as it lives.
 */
#pragma once
// Shared by the resource suites: a Graphics that records image draws instead of drawing, and a log capture.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "platform/log.h"

namespace qxn::test {

struct DrawCall {
  std::string op;  // "region" or "image"
  std::shared_ptr<gfx::Image> image;
  int sx, sy, w, h, transform, x, y, anchor;
};

class RecordingDraws : public gfx::Graphics {
 public:
  // The base class is given a surface to draw on; 1x1 is enough because the overridden calls put
  // nothing on it.
  RecordingDraws() : gfx::Graphics(gfx::ImageSurface::createMutable(1, 1)) {}
  void drawImage(const std::shared_ptr<gfx::Image>& image, int x, int y, int anchor) override {
    // A whole-image draw has no source rectangle or transform, so those five fields are 0.
    calls.push_back({"image", image, 0, 0, 0, 0, 0, x, y, anchor});
  }
  void drawRegion(const std::shared_ptr<gfx::Image>& image, int sx, int sy, int w, int h, int transform, int x,
                  int y, int anchor) override {
    calls.push_back({"region", image, sx, sy, w, h, transform, x, y, anchor});
  }
  std::vector<DrawCall> calls;
};

class LogLines : public platform::OutputStream {
 public:
  // Lines may come from several threads.
  void write(const uint8_t* data, size_t size) override {
    std::lock_guard lock(mutex);
    text.append(reinterpret_cast<const char*>(data), size);
  }
  // Only text closed by a newline comes back: after "a\nb" the result is just "a".
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') {
        out.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    return out;
  }
  mutable std::mutex mutex;
  std::string text;
};

// Captures standard output for the scope.
class CaptureOut {
 public:
  CaptureOut() : lines_(std::make_shared<LogLines>()) { platform::Log::out().setStream(lines_); }
  // This goes back to the console, not to the stream that was set before, so captures must not be
  // nested: the inner one would end the outer one too.
  ~CaptureOut() { platform::Log::out().setStream(platform::Log::consoleOut()); }
  std::vector<std::string> lines() const { return lines_->lines(); }

 private:
  std::shared_ptr<LogLines> lines_;
};

}  // namespace qxn::test
