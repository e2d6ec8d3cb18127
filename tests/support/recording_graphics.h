#pragma once
// A Graphics that records every drawing call with its arguments, the colour and the clip at that moment, and
// draws nothing: drawing code is tested as data, with no GL context. State calls (colour, font, clip) act as on a
// real Graphics over a target of the given size, so clipping and colours read back as they would. Fakes that draw
// into it (frame sources) add their own calls with record(). Any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/graphics.h"

namespace qxn::test {

struct DrawCall {
  std::string op;             // the Graphics method, or what a fake recorded
  std::vector<int64_t> args;  // integer arguments in call order
  std::vector<double> reals;  // floating-point arguments in call order
  std::u16string text;        // drawString, drawSubstring, drawChar, drawChars
  const void* object = nullptr;  // the image, texture or frame source drawn
  int32_t colour = 0;            // 0xRRGGBB at the call
  int32_t clipX = 0, clipY = 0, clipW = 0, clipH = 0;

  // "fillRect(1, 2, 3, 4) #ff0000 clip(0, 0, 1520, 720)", with the text in quotes.
  std::string describe() const;
};

class RecordingGraphics : public gfx::Graphics {
 public:
  explicit RecordingGraphics(int width = 1520, int height = 720);

  void fillRect(int x, int y, int w, int h) override;
  void drawRect(int x, int y, int w, int h) override;
  void drawLine(int x1, int y1, int x2, int y2) override;
  void fillTriangle(int x1, int y1, int x2, int y2, int x3, int y3) override;
  void fillRoundRect(int x, int y, int w, int h, int arcW, int arcH) override;
  void drawRoundRect(int x, int y, int w, int h, int arcW, int arcH) override;
  void fillArc(int x, int y, int w, int h, int startAngle, int arcAngle) override;
  void drawArc(int x, int y, int w, int h, int startAngle, int arcAngle) override;
  void copyArea(int xSrc, int ySrc, int w, int h, int xDst, int yDst, int anchor) override;
  void drawString(std::u16string_view text, int x, int y, int anchor) override;
  void drawSubstring(std::u16string_view text, int offset, int length, int x, int y, int anchor) override;
  void drawChar(char16_t ch, int x, int y, int anchor) override;
  void drawChars(std::span<const char16_t> chars, int offset, int length, int x, int y, int anchor) override;
  void drawImage(const std::shared_ptr<gfx::Image>& image, int x, int y, int anchor) override;
  void drawRegion(const std::shared_ptr<gfx::Image>& image, int xSrc, int ySrc, int w, int h, int transform, int x,
                  int y, int anchor) override;
  void drawRGB(std::span<const int32_t> argb, int offset, int scanLength, int x, int y, int w, int h,
               bool processAlpha) override;
  void drawRotatedTexture(const platform::GlTexture& texture, float uLeft, float vTop, float uRight, float vBottom,
                          double cx, double cy, int side, float cos, float sin) override;
  void setTargetScale(int numerator, int denominator) override;

  // Adds a call, stamped with the current colour and clip.
  void record(std::string op, std::vector<int64_t> args, const void* object = nullptr, std::u16string text = {},
              std::vector<double> reals = {});

  std::vector<DrawCall> calls() const;
  // The calls of one op, in order.
  std::vector<DrawCall> callsOf(std::string_view op) const;
  size_t count(std::string_view op) const;
  // Every call's describe(), one a line: for readable failures.
  std::string log() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<DrawCall> calls_;
};

}  // namespace qxn::test
