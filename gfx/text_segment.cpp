/*
 * Builds the records of laid-out rich text, hands out altered copies of them and prints them for
 * logs. The two factories start from an empty record and fill it by element, one for text and one
 * for inline frames. The copying methods duplicate a record and change the copy, so a list that
 * already holds the first one is undisturbed. What an element means depends on the kind of record,
 * so the accessors check which alternative is held before reading it.
 */
#include "gfx/text_segment.h"

#include <cstdio>

#include "core/utf.h"

namespace qxn::gfx {

TextSegment TextSegment::run(int32_t line, std::optional<int32_t> colour, std::u16string text, int32_t x, bool bar,
                             std::optional<int32_t> outlineOverride) {
  TextSegment s;
  s.line_ = line;
  s.colour_ = colour;
  s.content_ = std::move(text);
  s.x_ = x;
  // Without the mark element 4 stays empty rather than 0, and describe() prints it as null.
  if (bar) s.fourth_ = 1;
  if (outlineOverride) s.fifth_ = *outlineOverride;
  return s;
}

TextSegment TextSegment::frame(int32_t line, Content source, int32_t x, int32_t frame, bool eight,
                               std::shared_ptr<ImageFrameSource> second, int32_t secondOffset, int32_t secondFrame) {
  TextSegment s;
  // The size follows `eight` alone: with no second source the record still has 8 elements, the
  // last three empty, and the given offset and frame are dropped.
  s.size_ = eight ? 8 : 6;
  s.line_ = line;
  // This marks the record as a frame; bar() relies on it, since a frame number of 1 would
  // otherwise read as the bar mark.
  s.colour_ = -1;
  s.content_ = std::move(source);
  s.x_ = x;
  s.fourth_ = frame;
  if (eight && second) {
    s.fifth_ = std::move(second);
    s.sixth_ = secondOffset;
    s.seventh_ = secondFrame;
  }
  return s;
}

std::optional<int32_t> TextSegment::outlineOverride() const {
  if (const int32_t* v = std::get_if<int32_t>(&fifth_)) return *v;
  return std::nullopt;
}

std::shared_ptr<ImageFrameSource> TextSegment::secondSource() const {
  if (const auto* v = std::get_if<std::shared_ptr<ImageFrameSource>>(&fifth_)) return *v;
  return nullptr;
}

TextSegment TextSegment::movedTo(int32_t line, int32_t x) const {
  TextSegment s = *this;
  s.line_ = line;
  s.x_ = x;
  return s;
}

// Colour, bar mark and outline override carry over, so a piece cut from a run is drawn like the
// rest of it.
TextSegment TextSegment::withText(std::u16string text, int32_t x) const {
  TextSegment s = *this;
  s.content_ = std::move(text);
  s.x_ = x;
  return s;
}

TextSegment TextSegment::withOverride(int32_t value) const {
  TextSegment s = *this;
  s.fifth_ = value;
  return s;
}

namespace {

std::string optionalInt(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "null"; }

}  // namespace

std::string TextSegment::describe() const {
  std::string out = "{" + std::to_string(line_) + ", ";
  if (!colour_) {
    out += "null";
  } else if (*colour_ == -1) {
    out += "-1";
  } else {
    char hex[16];
    // The cast prints a negative colour as its bits: -16777216 gives 0xff000000. The longest
    // result is 10 characters and a terminator, which fits the buffer.
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<uint32_t>(*colour_));
    out += hex;
  }
  out += ", ";
  if (const std::u16string* t = text()) {
    out += "\"" + core::toUtf8(*t) + "\"";
  } else if (std::holds_alternative<std::shared_ptr<ImageFrameSource>>(content_)) {
    out += "<image set>";
  } else {
    out += "<animation set>";
  }
  out += ", " + std::to_string(x_) + ", " + optionalInt(fourth_) + ", ";
  if (const int32_t* v = std::get_if<int32_t>(&fifth_)) {
    out += std::to_string(*v);
  } else if (std::holds_alternative<std::shared_ptr<ImageFrameSource>>(fifth_)) {
    out += "<image set>";
  } else {
    out += "null";
  }
  if (size_ == 8) out += ", " + optionalInt(sixth_) + ", " + optionalInt(seventh_);
  return out + "}";
}

}  // namespace qxn::gfx
