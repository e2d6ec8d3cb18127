/*
 * Turns each drawing call into a stored record instead of pixels. The overrides pass their name
 * and arguments to one recording method, which adds the colour and clip read from the base class
 * and appends the result to a list under a mutex. Queries hand out copies of that list, so a test
 * can go through them while other threads keep drawing.
 */
#include "support/recording_graphics.h"

#include <cstdio>

#include "core/utf.h"
#include "gfx/image_surface.h"

namespace qxn::test {

std::string DrawCall::describe() const {
  std::string out = op + "(";
  bool first = true;
  auto sep = [&] {
    if (!first) out += ", ";
    first = false;
  };
  // The text comes before the numbers, whatever its place in the call. The name check makes
  // drawString and drawChars print "" for an empty text instead of dropping it.
  if (!text.empty() || op.find("String") != std::string::npos || op.find("Char") != std::string::npos) {
    sep();
    out += "\"" + core::toUtf8(text) + "\"";
  }
  for (int64_t a : args) {
    sep();
    out += std::to_string(a);
  }
  for (double r : reals) {
    sep();
    char buf[32];
    // Six significant digits at most, without trailing zeros: 0.5 prints as 0.5 and 2.0 as 2.
    std::snprintf(buf, sizeof buf, "%g", r);
    out += buf;
  }
  char tail[96];
  // The mask drops the top byte, so 0xFFFF0000 prints as #ff0000. Four clip values of up to 11
  // characters each still fit the buffer.
  std::snprintf(tail, sizeof tail, ") #%06x clip(%d, %d, %d, %d)", static_cast<uint32_t>(colour) & 0xFFFFFFu, clipX,
                clipY, clipW, clipH);
  return out + tail;
}

RecordingGraphics::RecordingGraphics(int width, int height)
    : gfx::Graphics(gfx::ImageSurface::createMutable(width, height)) {}

void RecordingGraphics::record(std::string op, std::vector<int64_t> args, const void* object, std::u16string text,
                               std::vector<double> reals) {
  DrawCall c;
  c.op = std::move(op);
  c.args = std::move(args);
  c.reals = std::move(reals);
  c.text = std::move(text);
  // Only the address is kept, for comparing identity. The record does not keep the object alive,
  // so it must not be dereferenced later on the strength of the record.
  c.object = object;
  // Colour and clip are copied now, so later state changes leave earlier records as they were.
  // They are read before the lock is taken, which covers just the list.
  c.colour = getColor();
  c.clipX = getClipX();
  c.clipY = getClipY();
  c.clipW = getClipWidth();
  c.clipH = getClipHeight();
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(c));
}

void RecordingGraphics::fillRect(int x, int y, int w, int h) { record("fillRect", {x, y, w, h}); }
void RecordingGraphics::drawRect(int x, int y, int w, int h) { record("drawRect", {x, y, w, h}); }
void RecordingGraphics::drawLine(int x1, int y1, int x2, int y2) { record("drawLine", {x1, y1, x2, y2}); }
void RecordingGraphics::fillTriangle(int x1, int y1, int x2, int y2, int x3, int y3) {
  record("fillTriangle", {x1, y1, x2, y2, x3, y3});
}
void RecordingGraphics::fillRoundRect(int x, int y, int w, int h, int arcW, int arcH) {
  record("fillRoundRect", {x, y, w, h, arcW, arcH});
}
void RecordingGraphics::drawRoundRect(int x, int y, int w, int h, int arcW, int arcH) {
  record("drawRoundRect", {x, y, w, h, arcW, arcH});
}
void RecordingGraphics::fillArc(int x, int y, int w, int h, int startAngle, int arcAngle) {
  record("fillArc", {x, y, w, h, startAngle, arcAngle});
}
void RecordingGraphics::drawArc(int x, int y, int w, int h, int startAngle, int arcAngle) {
  record("drawArc", {x, y, w, h, startAngle, arcAngle});
}
void RecordingGraphics::copyArea(int xSrc, int ySrc, int w, int h, int xDst, int yDst, int anchor) {
  record("copyArea", {xSrc, ySrc, w, h, xDst, yDst, anchor});
}
void RecordingGraphics::drawString(std::u16string_view text, int x, int y, int anchor) {
  record("drawString", {x, y, anchor}, nullptr, std::u16string(text));
}
void RecordingGraphics::drawSubstring(std::u16string_view text, int offset, int length, int x, int y, int anchor) {
  // The whole text is stored with offset and length beside it, not the slice they select;
  // drawChars does the same.
  record("drawSubstring", {offset, length, x, y, anchor}, nullptr, std::u16string(text));
}
void RecordingGraphics::drawChar(char16_t ch, int x, int y, int anchor) {
  record("drawChar", {x, y, anchor}, nullptr, std::u16string(1, ch));
}
void RecordingGraphics::drawChars(std::span<const char16_t> chars, int offset, int length, int x, int y,
                                  int anchor) {
  record("drawChars", {offset, length, x, y, anchor}, nullptr, std::u16string(chars.begin(), chars.end()));
}
void RecordingGraphics::drawImage(const std::shared_ptr<gfx::Image>& image, int x, int y, int anchor) {
  record("drawImage", {x, y, anchor}, image.get());
}
void RecordingGraphics::drawRegion(const std::shared_ptr<gfx::Image>& image, int xSrc, int ySrc, int w, int h,
                                   int transform, int x, int y, int anchor) {
  record("drawRegion", {xSrc, ySrc, w, h, transform, x, y, anchor}, image.get());
}
void RecordingGraphics::drawRGB(std::span<const int32_t> argb, int offset, int scanLength, int x, int y, int w,
                                int h, bool processAlpha) {
  // The object is the address of the first pixel; the pixels themselves are not copied.
  record("drawRGB", {offset, scanLength, x, y, w, h, processAlpha ? 1 : 0}, argb.data());
}
void RecordingGraphics::drawRotatedTexture(const platform::GlTexture& texture, float uLeft, float vTop,
                                           float uRight, float vBottom, double cx, double cy, int side, float cos,
                                           float sin) {
  // The integer side goes into args and the eight floating-point values into reals, so describe()
  // prints side first although it comes after cy in the call.
  record("drawRotatedTexture", {side}, &texture, {}, {uLeft, vTop, uRight, vBottom, cx, cy, cos, sin});
}
void RecordingGraphics::setTargetScale(int numerator, int denominator) {
  record("setTargetScale", {numerator, denominator});
}

std::vector<DrawCall> RecordingGraphics::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<DrawCall> RecordingGraphics::callsOf(std::string_view op) const {
  std::vector<DrawCall> out;
  std::lock_guard lock(mutex_);
  for (const DrawCall& c : calls_)
    if (c.op == op) out.push_back(c);
  return out;
}

size_t RecordingGraphics::count(std::string_view op) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const DrawCall& c : calls_) n += c.op == op;
  return n;
}

std::string RecordingGraphics::log() const {
  std::string out;
  // Works on the copy from calls(), so the mutex is free again while the text is built. Locking
  // here as well would deadlock, as the mutex is not recursive.
  for (const DrawCall& c : calls()) out += c.describe() + "\n";
  return out;
}

void RecordingGraphics::clear() {
  // Forgets the records only; the current colour and clip stay in force for the next call.
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace qxn::test
