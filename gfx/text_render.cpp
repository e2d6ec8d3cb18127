#include "gfx/text_render.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <mutex>
#include <deque>
#include <set>
#include <span>
#include <unordered_map>

#include "core/global_vars.h"
#include "core/int32_ops.h"
#include "core/utf.h"
#include "gfx/draw_util.h"
#include "gfx/failure_log.h"
#include "gfx/font.h"
#include "gfx/frame_source.h"
#include "gfx/graphics.h"
#include "gfx/text_settings.h"
#include "platform/errors.h"

namespace qxn::gfx {

using core::wrapAdd;
using core::wrapMul;
using core::wrapSub;

namespace {

// Inline frames and icon numbers are laid out and drawn every frame.
FailureLog& failures() {
  static FailureLog log("[chu] ");
  return log;
}

void reportFailure(const char* where, std::exception_ptr e) { failures().report(where, e); }

// ---------------------------------------------------------------- small helpers

// Decimal int32: optional sign, ASCII digits; nothing else.
std::optional<int32_t> parseInt(std::u16string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == u'-' || s[0] == u'+')) {
    negative = s[0] == u'-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return std::nullopt;
    v = v * 10 + (s[i] - u'0');
    if (v > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

int32_t requireInt(std::u16string_view s) {
  if (auto v = parseInt(s)) return *v;
  throw FormatError("so khong hop le \"" + core::toUtf8(s) + "\"");
}

bool isHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

int hexValue(char16_t c) {
  if (c <= u'9') return c - u'0';
  if (c >= u'a') return c - u'a' + 10;
  return c - u'A' + 10;
}

// Lower case, no leading zeros.
void appendHex(std::u16string& out, uint32_t v) {
  char16_t digits[8];
  size_t n = 8;
  do {
    digits[--n] = u"0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  out.append(digits + n, 8 - n);
}

bool contains(std::u16string_view set, char16_t c) { return set.find(c) != std::u16string_view::npos; }

// Membership in a set of UTF-16 units by a bit table: the back-off asks it at every piece of a line.
class UnitSet {
 public:
  constexpr explicit UnitSet(std::u16string_view set) {
    for (char16_t c : set) bits_[c >> 6] |= uint64_t{1} << (c & 63);
  }
  bool has(char16_t c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

 private:
  std::array<uint64_t, 1024> bits_{};
};
constexpr UnitSet kOpening(TextRender::OPENING), kClosing(TextRender::CLOSING);

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// A break before index i would split a surrogate pair.
bool insidePair(std::u16string_view text, size_t i) {
  return i > 0 && i < text.size() && isLowSurrogate(text[i]) && isHighSurrogate(text[i - 1]);
}

int32_t charSum(const TextMetrics& font, std::u16string_view text) {
  int32_t sum = 0;
  for (char16_t c : text) sum = wrapAdd(sum, font.charWidth(c));
  return sum;
}

// Element 2 as the line breaking reads it: empty for inline frames and sources.
std::u16string_view breakText(const TextSegment& s) {
  if (s.isImageSegment()) return {};
  const std::u16string* t = s.text();
  return t ? std::u16string_view(*t) : std::u16string_view();
}

std::vector<std::u16string_view> splitFields(std::u16string_view s) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(u',', start);
    if (comma == std::u16string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, comma - start));
    start = comma + 1;
    if (out.size() > 4) return out;  // more fields than any markup has
  }
}

// ---------------------------------------------------------------- line breaking over either list

// A segment while a layout is made: its text is a span of one buffer, so breaking a line and rewrapping copy no
// strings. Frame data sits beside the pieces.
struct Piece {
  int32_t line = 0, x = 0;
  int32_t colour = 0;
  bool hasColour = false;
  bool bar = false;
  int8_t outlineOverride = 0;  // 0 none
  int32_t frame = -1;          // index of the frame data, -1 for a run
  size_t start = 0, length = 0;

  bool isImage() const { return hasColour && colour == -1; }
};

struct FrameData {
  TextSegment::Content content;  // the source; unset when frames are not resolved (the markup is the text)
  int32_t frame = 0;
  bool eight = false;
  std::shared_ptr<ImageFrameSource> second;
  int32_t offset = 0, frame2 = 0;
};

// What the line breaking reads of a segment list, and what it changes.
struct SegmentReader {
  const SegmentList& v;
  size_t size() const { return v.size(); }
  int32_t line(size_t k) const { return v[k].line(); }
  int32_t x(size_t k) const { return v[k].x(); }
  std::u16string_view text(size_t k) const { return breakText(v[k]); }
};

struct SegmentOps {
  SegmentList& v;
  size_t size() const { return v.size(); }
  int32_t line(size_t k) const { return v[k].line(); }
  int32_t x(size_t k) const { return v[k].x(); }
  std::u16string_view text(size_t k) const { return breakText(v[k]); }
  void moveTo(size_t k, int32_t line, int32_t x) { v[k] = v[k].movedTo(line, x); }
  // Segment j keeps its text before sp; the rest after sp goes into a copy at j + 1, at x.
  void split(size_t j, size_t sp, int32_t x) {
    std::u16string_view t = text(j);
    TextSegment rest = v[j].withText(std::u16string(t.substr(sp + 1)), x);
    v[j] = v[j].withText(std::u16string(t.substr(0, sp)), v[j].x());
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(j + 1), std::move(rest));
  }
};

struct PieceOps {
  std::vector<Piece>& v;
  const std::u16string& texts;
  size_t size() const { return v.size(); }
  int32_t line(size_t k) const { return v[k].line; }
  int32_t x(size_t k) const { return v[k].x; }
  std::u16string_view text(size_t k) const {
    const Piece& p = v[k];
    if (p.isImage()) return {};
    return std::u16string_view(texts).substr(p.start, p.length);
  }
  void moveTo(size_t k, int32_t line, int32_t x) {
    v[k].line = line;
    v[k].x = x;
  }
  void split(size_t j, size_t sp, int32_t x) {
    Piece rest = v[j];
    rest.start += sp + 1;
    rest.length -= sp + 1;
    rest.x = x;
    v[j].length = sp;
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(j + 1), rest);
  }
};

template <class List>
int32_t movedTextExcessIn(const List& list, size_t first, std::u16string_view head, std::u16string_view mid,
                          std::u16string_view tail, const TextMetrics& font) {
  std::u16string all(head);
  for (size_t k = first; k < list.size(); ++k) {
    std::u16string_view t = list.text(k);
    if (t.find(u'<') == std::u16string_view::npos) all += t;
  }
  all += mid;
  all += tail;
  return TextMeasure::stringWidth(font, all);
}

template <class List>
bool movedTextOverflowsIn(int32_t start, int32_t width, const List& list, size_t first, std::u16string_view head,
                          std::u16string_view mid, std::u16string_view tail, const TextMetrics& font) {
  int32_t e = wrapAdd(start, charSum(font, tail));
  if (e <= width) return false;
  int64_t n = static_cast<int64_t>(head.size() + mid.size() + tail.size());
  for (size_t k = first; k < list.size(); ++k) n += static_cast<int64_t>(list.text(k).size());
  if (int64_t{e} - n > width) return true;
  return wrapSub(e, movedTextExcessIn(list, first, head, mid, tail, font)) > width;
}

// Advances of source[start, end) the caller has at hand.
struct KnownAdvances {
  const int32_t* advances = nullptr;
  size_t start = 0, end = 0;
  // the moved text's last part (mid) measured too: its character sum and advances, none of them negative
  bool midMeasured = false;
  int64_t midSum = 0, midUnits = 0;
};

// movedTextOverflowsIn with the word after index as the tail, without building more of the word than it takes:
// with no negative advance both measures only grow with the tail (the sum less the excess is the width of the
// moved text measured whole), so once a part of the word overflows, the whole word does. Text without spaces is
// one long word; reading all of it at each break would make a line's layout cost the rest of the text.
template <class List>
bool wordAfterOverflowsIn(int32_t start, int32_t width, const List& list, size_t first, std::u16string_view head,
                          std::u16string_view mid, std::u16string_view source, size_t index,
                          const TextMetrics& font, const KnownAdvances& known) {
  // advances a block at a time (the scan mostly stops within a line's worth); a character's width is its advance
  // rounded up
  constexpr size_t kBlock = 32;
  int32_t adv[kBlock];
  const int64_t per = std::max(1, font.unitsPerPixel());
  int64_t before = 0, units = 0;  // the moved text ahead of the word: its character sum and its advances
  bool negative = false;
  auto ahead = [&](std::u16string_view t) {
    for (size_t at = 0; at < t.size(); at += kBlock) {
      const size_t m = std::min(kBlock, t.size() - at);
      font.advancesOf(t.substr(at, m), adv);
      for (size_t k = 0; k < m; ++k) {
        const int64_t a = adv[k];
        negative = negative || a < 0;
        before += (a + per - 1) / per;
        units += a;
      }
    }
  };
  ahead(head);
  for (size_t k = first; k < list.size(); ++k) {
    std::u16string_view t = list.text(k);
    if (t.find(u'<') == std::u16string_view::npos) ahead(t);
  }
  if (known.midMeasured) {
    before += known.midSum;
    units += known.midUnits;
  } else {
    ahead(mid);
  }
  size_t blockAt = 0, blockEnd = 0;
  const int32_t* block = adv;
  int64_t sum = 0;
  const int64_t room = int64_t{width} - start, roomWhole = int64_t{width} - start + before;
  size_t i = index + 1;
  for (; i < source.size();) {
    char16_t c = source[i];
    if (c == u' ' || c == u'\n') break;
    if (c == u'<' || c == u'{') {
      size_t close = source.find(c == u'<' ? u'>' : u'}', i);
      if (close == std::u16string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (i >= blockEnd) {
      blockAt = i;
      if (i >= known.start && i < known.end) {
        // the layout measured these already
        blockEnd = known.end;
        block = known.advances + (i - known.start);
      } else {
        blockEnd = std::min(source.size(), i + kBlock);
        font.advancesOf(source.substr(blockAt, blockEnd - blockAt), adv);
        block = adv;
      }
    }
    const int64_t a = block[i - blockAt];
    negative = negative || a < 0;
    sum += (a + per - 1) / per;
    units += a;
    ++i;
    // both the sum and the whole measure (units rounded up once) past the room
    if (!negative && sum > room && (units + per - 1) / per > roomWhole) return true;
  }
  return movedTextOverflowsIn(start, width, list, first, head, mid, TextRender::wordAfter(source, index), font);
}

template <class List>
int32_t breakLineAtIn(List& list, int32_t line, int32_t x, int32_t runWidth, int32_t width, const TextMetrics& font,
                      std::u16string_view source, size_t index, std::u16string_view pending,
                      const KnownAdvances& known = {}) {
  int32_t nextLine = wrapAdd(line, 1);
  auto moveFrom = [&](size_t first, int32_t m) {
    for (size_t k = first; k < list.size(); ++k) list.moveTo(k, nextLine, wrapSub(list.x(k), m));
    return wrapSub(x, m);
  };
  int32_t end = wrapAdd(x, runWidth);
  for (size_t j = list.size(); j-- > 0;) {
    if (list.line(j) != line) return -1;
    bool last = j + 1 == list.size();
    std::u16string_view next = last ? pending : list.text(j + 1);
    std::u16string_view self = list.text(j);
    if ((!next.empty() && kOpening.has(next.front())) || (!self.empty() && kClosing.has(self.back()))) {
      if (last) return 0;
      int32_t m = list.x(j + 1);
      if (wordAfterOverflowsIn(wrapSub(end, m), width, list, j + 1, u"", pending, source, index, font, known))
        return -1;
      return moveFrom(j + 1, m);
    }
    size_t sp = self.rfind(u' ');
    if (sp != std::u16string_view::npos) {
      bool spaceLast = sp + 1 == self.size();
      if (spaceLast && last) return 0;
      int32_t m = spaceLast ? list.x(j + 1) : wrapAdd(list.x(j), charSum(font, self.substr(0, sp + 1)));
      if (wordAfterOverflowsIn(wrapSub(end, m), width, list, j + 1, self.substr(sp + 1), pending, source, index,
                               font, known)) {
        return -1;
      }
      if (!spaceLast) list.split(j, sp, m);
      return moveFrom(j + 1, m);
    }
  }
  return -1;
}

// ---------------------------------------------------------------- layout

class Layout {
 public:
  Layout(std::u16string_view s, int32_t width, const TextMetrics& font, bool resolve)
      : s_(s), width_(width), font_(font), resolve_(resolve) {
    pieces_.reserve(s.size() / 8 + 4);  // short coloured runs make a piece every few characters
    texts_.reserve(s.size() + 16);
    text_.reserve(32);
    int32_t per = font.unitsPerPixel();
    if (per > 0 && (per & (per - 1)) == 0) shift_ = std::countr_zero(static_cast<uint32_t>(per));
  }

  // The segments, for callers that keep them.
  SegmentList segments() {
    run();
    SegmentList out;
    out.reserve(pieces_.size());
    for (const Piece& p : pieces_) {
      std::u16string_view t = std::u16string_view(texts_).substr(p.start, p.length);
      if (p.frame >= 0) {
        FrameData& f = frames_[static_cast<size_t>(p.frame)];
        TextSegment::Content content = resolve_ ? std::move(f.content) : TextSegment::Content(std::u16string(t));
        out.push_back(TextSegment::frame(p.line, std::move(content), p.x, f.frame, f.eight, std::move(f.second),
                                         f.offset, f.frame2));
      } else {
        out.push_back(TextSegment::run(p.line, p.hasColour ? std::optional<int32_t>(p.colour) : std::nullopt,
                                       std::u16string(t), p.x, p.bar,
                                       p.outlineOverride ? std::optional<int32_t>(p.outlineOverride) : std::nullopt));
      }
    }
    return out;
  }

  // One markup string per line, straight from the pieces (frames not resolved).
  std::vector<std::u16string> lines() {
    run();
    std::vector<std::u16string> lines;
    if (!pieces_.empty()) lines.reserve(static_cast<size_t>(std::clamp(pieces_.back().line, 0, 4096)) + 1);
    std::u16string& current = text_;  // the pending run's buffer is free now
    current.clear();
    int32_t currentLine = 0;
    std::u16string_view texts(texts_);
    for (const Piece& p : pieces_) {
      if (p.line != currentLine) {
        lines.emplace_back(current);
        current.clear();
        currentLine = p.line;
      }
      std::u16string_view t = texts.substr(p.start, p.length);
      if (p.hasColour && p.colour != -1) {
        current += u"<c";
        appendHex(current, static_cast<uint32_t>(p.colour));
        current += p.outlineOverride == 0 ? u">" : p.outlineOverride == 2 ? u">{d}" : u">{x}";
        current += t;
        current += u"</c>";
      } else {
        current += t;
      }
    }
    if (!current.empty() || lines.empty()) lines.emplace_back(current);
    return lines;
  }

 private:
  void run() {
    size_t n = s_.size();
    size_t i = 0;
    bool lastPlacedOwn = false;  // the last character was markup or '\n'
    while (i < n) {
      if (i >= windowEnd_) measureWindow(i);
      // the common case first: a stretch of plain characters that fit by their rounded widths
      size_t j = i;
      int64_t room = int64_t{width_} - x_ - w_, sum = 0, units = 0;
      if (shift_ >= 0) {
        const int sh = shift_;
        const uint32_t round = (uint32_t{1} << sh) - 1;
        j = scan(i, room, sum, units, [sh, round](int32_t a) { return (static_cast<uint32_t>(a) + round) >> sh; });
      } else {
        j = scan(i, room, sum, units, [this](int32_t a) { return font_.widthOfUnits(a); });
      }
      if (j > i) {
        text_.append(s_.substr(i, j - i));
        w_ = wrapAdd(w_, static_cast<int32_t>(sum));
        runSum_ = wrapAdd(runSum_, static_cast<int32_t>(sum));
        runUnits_ += units;
        i = j;
        lastPlacedOwn = false;
        continue;
      }
      char16_t c = s_[i];
      size_t next = 0;
      if (c == u'{' && i + 1 < n && s_[i + 1] == u'#' && inlineFrame(i, next)) {
        i = next;
        lastPlacedOwn = true;
        continue;
      }
      if (c == u'<' && TextRender::isTagStart(s_, i) && tag(i, next)) {
        i = next;
        lastPlacedOwn = true;
        continue;
      }
      lastPlacedOwn = ordinary(i);
      ++i;
    }
    if (n > 0 && !lastPlacedOwn) {
      pushRun(bar_);
      bar_ = false;
    }
  }

  // The pending run as a piece at the current line and x.
  Piece pendingPiece(bool bar, size_t length, std::optional<int32_t> outlineOverride = std::nullopt) {
    Piece p;
    p.line = line_;
    p.x = x_;
    p.hasColour = colour_.has_value();
    p.colour = colour_.value_or(0);
    p.bar = bar;
    p.outlineOverride = static_cast<int8_t>(outlineOverride.value_or(0));
    p.start = texts_.size();
    p.length = length;
    texts_.append(text_, 0, length);
    return p;
  }

  void pushRun(bool bar, std::optional<int32_t> outlineOverride = std::nullopt) {
    pieces_.push_back(pendingPiece(bar, text_.size(), outlineOverride));
  }

  Piece markupPiece(std::u16string_view markup) {
    Piece p;
    p.line = line_;
    p.x = x_;
    p.start = texts_.size();
    p.length = markup.size();
    texts_.append(markup);
    return p;
  }

  // Closes the pending run when it has width; true when a segment was appended.
  bool closeRun(bool clearsFlag, std::optional<int32_t> outlineOverride = std::nullopt) {
    if (w_ <= 0) return false;
    pushRun(bar_, outlineOverride);
    if (clearsFlag) bar_ = false;
    x_ = wrapAdd(x_, w_);
    clearPending();
    return true;
  }

  void newLineIfOver(int32_t width) {
    if (wrapAdd(x_, width) > width_) {
      x_ = 0;
      line_ = wrapAdd(line_, 1);
    }
  }

  // "{#name,frame}" or "{#name,frame,name2,frame2}" ending at the first '}' after it.
  bool inlineFrame(size_t i, size_t& next) {
    size_t e = s_.find(u'}', i + 2);
    if (e == std::u16string_view::npos) return false;
    std::vector<std::u16string_view> fields = splitFields(s_.substr(i + 2, e - i - 2));
    if (fields.size() != 2 && fields.size() != 4) return false;
    closeRun(false);
    try {
      int32_t frame = requireInt(fields[1]);
      ResolvedFrames first = FrameResolver::resolve(core::GlobalVars::get(fields[0]));
      std::shared_ptr<ImageFrameSource> second;
      int32_t offset = 0, frame2 = 0;
      if (fields.size() == 4) {
        frame2 = requireInt(fields[3]);
        if (frame2 >= 0) {
          second = FrameResolver::resolve(core::GlobalVars::get(fields[2])).images;
          if (!first.images) throw KindError("khung noi dong: \"" + core::toUtf8(fields[0]) + "\" khong phai bo anh");
          if (!second) throw KindError("khung noi dong: \"" + core::toUtf8(fields[2]) + "\" khong phai bo anh");
          int64_t w1 = first.images->frameWidth(frame), w2 = second->frameWidth(frame2);
          offset = static_cast<int32_t>((w1 > w2 ? w1 - w2 : w2 - w1) / 2);
        }
      }
      if (!first) return false;
      int32_t fw = first.images ? first.images->frameWidth(frame) : first.animations->animationBounds(frame)[2];
      newLineIfOver(fw);
      FrameData data;
      if (resolve_) {
        if (first.images) {
          data.content = first.images;
        } else {
          data.content = first.animations;
        }
      }
      data.frame = frame;
      data.eight = fields.size() == 4;
      if (data.eight && second) {
        data.second = std::move(second);
        data.offset = offset;
        data.frame2 = frame2;
      }
      Piece p = markupPiece(resolve_ ? std::u16string_view() : s_.substr(i, e + 1 - i));
      p.hasColour = true;
      p.colour = -1;
      p.frame = static_cast<int32_t>(frames_.size());
      frames_.push_back(std::move(data));
      pieces_.push_back(p);
      x_ = wrapAdd(x_, fw);
      next = e + 1;
      return true;
    } catch (...) {
      reportFailure("khung noi dong", std::current_exception());
      return false;
    }
  }

  bool tag(size_t i, size_t& next) {
    size_t n = s_.size();
    char16_t kind = s_[i + 1];
    if (kind == u'i') {
      if (i + 2 >= n || s_[i + 2] != u'>') return false;
      size_t lt = s_.find(u'<', i + 3);
      size_t close = s_.find(u"</i>", i + 3);
      if (lt == std::u16string_view::npos || lt != close) return false;
      std::u16string_view code = s_.substr(i + 3, close - i - 3);
      if (!parseInt(code)) return false;
      int32_t width;
      try {
        width = wrapAdd(DrawUtil::drawImageFontText(nullptr, TextSettings::iconImageSet(),
                                                    TextSettings::iconBaseFrame.load(), code, 0, 0, 0,
                                                    Graphics::TOP | Graphics::LEFT),
                        2);
      } catch (...) {
        reportFailure("so bieu tuong", std::current_exception());
        return false;
      }
      closeRun(false);
      newLineIfOver(width);
      pieces_.push_back(markupPiece(s_.substr(i, close + 4 - i)));
      x_ = wrapAdd(x_, width);
      next = close + 4;
      return true;
    }
    if (kind == u'c') {
      size_t gt = i + 2;
      uint64_t value = 0;
      while (gt < n && s_[gt] != u'>') value = value << 4 | static_cast<uint64_t>(hexValue(s_[gt++]));
      closeRun(true);
      next = gt + 1;
      std::u16string_view suffix = s_.substr(std::min(next, n), 3);
      if (suffix == u"{x}") {
        override_ = 1;
        next += 3;
      } else if (suffix == u"{d}") {
        override_ = 2;
        next += 3;
      } else {
        override_.reset();
      }
      colour_ = static_cast<int32_t>(static_cast<uint32_t>(value));
      return true;
    }
    if (kind == u'/') {
      closeRun(true, override_);
      colour_.reset();
      next = std::min(i + 4, n);
      return true;
    }
    return false;
  }

  // One character that is not markup; true when it placed its own segment ('\n').
  bool ordinary(size_t i) {
    char16_t c = s_[i];
    if (c == u'\r') return false;
    if (c == u'\n') {
      pushRun(false);
      x_ = 0;
      clearPending();
      line_ = wrapAdd(line_, 1);
      return true;
    }
    if (c == u'|') bar_ = true;
    int32_t units = advances_[i - windowStart_];
    int32_t cw = pixels(units);
    int32_t end = wrapAdd(wrapAdd(x_, w_), cw);
    bool fits = end <= width_;
    // a pair that alone is wider than the line stays whole on it
    if (!fits && x_ == 0 && text_.size() == 1 && isLowSurrogate(c) && isHighSurrogate(text_[0])) fits = true;
    if (!fits) {
      // the run with c measured whole: the sum of the rounded widths less the width of the whole string
      int32_t excess = wrapSub(wrapAdd(runSum_, cw), pixels(runUnits_ + units));
      fits = wrapSub(end, excess) <= width_;
    }
    if (fits) {
      if (c != u'|') {
        text_.push_back(c);
        runSum_ = wrapAdd(runSum_, cw);
        runUnits_ += units;
        pendingNegative_ = pendingNegative_ || units < 0;
      }
      w_ = wrapAdd(w_, cw);
    } else {
      breakLine(i, c, cw);
    }
    return false;
  }

  // The pending run's buffer keeps its capacity; closed runs were copied into the run texts.
  void clearPending() {
    text_.clear();
    w_ = 0;
    runSum_ = 0;
    runUnits_ = 0;
    pendingNegative_ = false;
  }

  // text_ now holds the new pending run, width its width.
  void remeasurePending(int32_t width) {
    w_ = width;
    runSum_ = 0;
    runUnits_ = 0;
    pendingNegative_ = false;
    int32_t adv[128];
    for (size_t at = 0; at < text_.size(); at += std::size(adv)) {
      const size_t m = std::min(std::size(adv), text_.size() - at);
      font_.advancesOf(std::u16string_view(text_).substr(at, m), adv);
      for (size_t k = 0; k < m; ++k) {
        runUnits_ += adv[k];
        runSum_ = wrapAdd(runSum_, pixels(adv[k]));
        pendingNegative_ = pendingNegative_ || adv[k] < 0;
      }
    }
  }

  void measureWindow(size_t from) {
    size_t m = std::min(WINDOW, s_.size() - from);
    font_.advancesOf(s_.substr(from, m), advances_);
    windowStart_ = from;
    windowEnd_ = from + m;
  }

  // The characters from i on that are no markup and fit by their rounded widths in room; their widths and
  // advances are added to sum and units. Returns where the stretch ends (at most the window's end).
  template <class Pixels>
  size_t scan(size_t i, int64_t room, int64_t& sum, int64_t& units, Pixels pixelsOf) const {
    // '\n', '\r', '<', '{', '|': markup and characters with their own handling
    static constexpr std::array<bool, 128> special = [] {
      std::array<bool, 128> t{};
      for (char16_t c : {u'\n', u'\r', u'<', u'{', u'|'}) t[c] = true;
      return t;
    }();
    // indices within the window
    const char16_t* src = s_.data() + windowStart_;
    const int32_t* adv = advances_;
    const size_t end = windowEnd_ - windowStart_;
    int64_t total = sum, u = units;
    size_t j = i - windowStart_;
    for (; j < end; ++j) {
      char16_t c = src[j];
      int32_t a = adv[j];
      // a negative advance takes the careful path too
      if (a < 0 || (c < 128 && special[c])) break;
      int64_t cw = pixelsOf(a);
      if (cw < 0 || total + cw > room) break;
      total += cw;
      u += a;
    }
    sum = total;
    units = u;
    return windowStart_ + j;
  }

  // widthOfUnits, with a shift for the usual power-of-two units
  int32_t pixels(int64_t units) const {
    if (shift_ >= 0 && units >= 0 && units <= INT32_MAX) {
      return static_cast<int32_t>((units + (int64_t{1} << shift_) - 1) >> shift_);
    }
    return font_.widthOfUnits(units);
  }

  // The character c at index does not fit on this line.
  void breakLine(size_t index, char16_t c, int32_t cw) {
    enum { AT_SPACE, AT_RUN_SPACE, BACKED_OFF, HARD } how = HARD;
    size_t sp = text_.rfind(u' ');
    int32_t nextX = 0;
    const int32_t cu = advances_[index - windowStart_];
    KnownAdvances known{advances_, windowStart_, windowEnd_};
    if (c == u' ') {
      how = AT_SPACE;
    } else if (sp != std::u16string::npos) {
      how = AT_RUN_SPACE;
    } else if (x_ > 0 && !pieces_.empty() && (!text_.empty() || c != u'|')) {
      // the pending run with c is the moved text's end: the layout's sums measure it
      if (!pendingNegative_ && cu >= 0 && runSum_ >= 0 && runUnits_ >= 0) {
        known.midMeasured = true;
        known.midSum = int64_t{runSum_} + cw;
        known.midUnits = runUnits_ + cu;
      }
      text_.push_back(c);
      PieceOps ops{pieces_, texts_};
      int32_t r = breakLineAtIn(ops, line_, x_, wrapAdd(w_, cw), width_, font_, s_, index, text_, known);
      text_.pop_back();
      if (r >= 0) {
        how = BACKED_OFF;
        nextX = r;
      }
    }
    size_t keep = how == AT_RUN_SPACE ? sp : how == BACKED_OFF ? 0 : text_.size();
    // a hard break never falls inside a surrogate pair: the high half goes down with the low one
    const bool carriesHigh = how == HARD && isLowSurrogate(c) && !text_.empty() && isHighSurrogate(text_.back());
    const char16_t high = carriesHigh ? text_.back() : u'\0';
    if (carriesHigh) --keep;
    Piece closed = pendingPiece(bar_, keep);
    bar_ = false;
    int32_t nextLine = wrapAdd(line_, 1);
    size_t at = pieces_.size();
    while (at > 0 && pieces_[at - 1].line == nextLine) --at;
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(at), closed);
    line_ = nextLine;
    x_ = nextX;
    switch (how) {
      case AT_SPACE:
        clearPending();
        break;
      case AT_RUN_SPACE:
        text_.erase(0, sp + 1);
        text_.push_back(c);
        remeasurePending(charSum(font_, text_));
        break;
      case BACKED_OFF:
        text_.push_back(c);
        if (known.midMeasured) {
          // the run kept whole, c added: its sums grow by c's
          w_ = wrapAdd(w_, cw);
          runSum_ = wrapAdd(runSum_, cw);
          runUnits_ += cu;
        } else {
          remeasurePending(wrapAdd(w_, cw));
        }
        break;
      case HARD:
        if (carriesHigh) {
          text_.assign({high, c});
          remeasurePending(charSum(font_, text_));
        } else {
          text_.assign(1, c);
          remeasurePending(cw);
        }
        break;
    }
  }

  std::u16string_view s_;
  // Advances of the characters [windowStart_, windowEnd_): measured a window at a time, as the
  // scan only moves forward, so that they stay in the nearest cache.
  static constexpr size_t WINDOW = 512;
  int32_t advances_[WINDOW];
  size_t windowStart_ = 0, windowEnd_ = 0;
  int shift_ = -1;                  // log2 of the font's units per pixel, when a power of two
  int32_t width_;
  const TextMetrics& font_;
  bool resolve_;
  std::vector<Piece> pieces_;
  std::u16string texts_;  // every piece's text
  std::vector<FrameData> frames_;
  int32_t line_ = 0, x_ = 0;
  // The pending run: its text, its width (the bars it measured included), and the sums that measure it whole.
  std::u16string text_;
  int32_t w_ = 0;
  int32_t runSum_ = 0;
  int64_t runUnits_ = 0;
  bool pendingNegative_ = false;  // some character of the pending run has a negative advance
  std::optional<int32_t> colour_;
  std::optional<int32_t> override_;
  bool bar_ = false;
};

// ---------------------------------------------------------------- cache

// Looked up by the caller's view: no key string is made under the lock.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view s) const noexcept { return std::hash<std::u16string_view>{}(s); }
};

struct CacheSlot {
  TextMetrics::Key key;
  std::unordered_map<std::u16string, SharedSegments, TextHash, std::equal_to<>> map;
  size_t bytes = 0;  // roughly what the map holds
};

std::mutex gCacheMutex;
// A deque: slots stay where they are while others are added.
std::deque<CacheSlot> gSlots;

// Drawing a run or frame failed: printed once, then counted.
template <class F>
bool guarded(const char* where, F&& f) {
  try {
    f();
    return true;
  } catch (...) {
    reportFailure(where, std::current_exception());
    return false;
  }
}

struct Offset {
  int dx, dy;
};
constexpr Offset kMode0[] = {{1, -1}, {-1, 1}, {-1, -1}, {1, 1}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}};
constexpr Offset kMode1[] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
constexpr Offset kMode2[] = {{1, 1}};

std::span<const Offset> outlineOffsets(int32_t mode) {
  switch (mode) {
    case 0: return kMode0;
    case 1: return kMode1;
    case 2: return kMode2;
    default: return {};
  }
}

int32_t effectExtra(int32_t mode) {
  switch (mode) {
    case 0:
    case 1: return 2;
    case 2: return 1;
    default: return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- measuring

int32_t TextMeasure::stringWidth(const TextMetrics& font, std::u16string_view text) {
  return wrapSub(charSum(font, text), font.stringWidth(text));
}

// ---------------------------------------------------------------- markup

bool TextRender::isTagStart(std::u16string_view s, size_t i) {
  if (i >= s.size() || i + 1 >= s.size()) return false;
  char16_t next = s[i + 1];
  if (next == u'c') {
    size_t j = i + 2;
    while (j < s.size() && isHex(s[j]) && j - (i + 2) < 9) ++j;
    size_t digits = j - (i + 2);
    return digits >= 1 && digits <= 8 && j < s.size() && s[j] == u'>';
  }
  if (next == u'i') return i + 2 < s.size();
  return true;
}

std::optional<std::u16string> TextRender::iconCode(std::u16string_view text) {
  size_t open = text.find(u"<i>");
  size_t close = text.find(u"</i>");
  if (open == std::u16string_view::npos || close == std::u16string_view::npos || close < open + 3) {
    return std::nullopt;
  }
  return std::u16string(text.substr(open + 3, close - open - 3));
}

SegmentList TextRender::layoutRichText(std::u16string_view text, int32_t width, const TextMetrics& font,
                                       bool resolveFrames) {
  return Layout(text, width, font, resolveFrames).segments();
}

SharedSegments TextRender::parseCached(std::u16string_view text, const TextMetrics& font) {
  TextMetrics::Key key = font.cacheKey();
  // texts with inline frames or icon numbers are never stored, so they are not looked up either
  const bool storable = text.size() <= CACHE_MAX_TEXT && text.find(u"{#") == std::u16string_view::npos &&
                        text.find(u"<i>") == std::u16string_view::npos;
  CacheSlot* slot = nullptr;
  {
    std::lock_guard lock(gCacheMutex);
    for (CacheSlot& s : gSlots) {
      if (s.key == key) slot = &s;
    }
    if (!slot && gSlots.size() < CACHE_SLOTS) {
      gSlots.push_back(CacheSlot{key, {}, 0});
      slot = &gSlots.back();
    }
    if (slot && storable) {
      auto it = slot->map.find(text);
      if (it != slot->map.end()) return it->second;
    }
  }
  auto list = std::make_shared<const SegmentList>(layoutRichText(text, CACHE_WIDTH, font, true));
  if (slot && storable) {
    // the key and the segments' texts, and the segments themselves
    const size_t bytes = 4 * text.size() + sizeof(TextSegment) * list->size();
    std::lock_guard lock(gCacheMutex);
    if (slot->map.size() >= CACHE_STRINGS || slot->bytes + bytes > CACHE_SLOT_BYTES) {
      slot->map.clear();
      slot->bytes = 0;
    }
    if (slot->map.emplace(std::u16string(text), list).second) slot->bytes += bytes;
  }
  return list;
}

std::vector<std::u16string> TextRender::wrapRichText(std::u16string_view text, int32_t width,
                                                     const TextMetrics& font) {
  return wrapRichTextLines(text, width, font, false);
}

std::vector<std::u16string> TextRender::wrapRichTextLines(std::u16string_view text, int32_t width,
                                                          const TextMetrics& font, bool) {
  return Layout(text, width, font, false).lines();
}

// ---------------------------------------------------------------- line breaking

int32_t TextRender::breakLineAt(SegmentList& segments, int32_t line, int32_t x, int32_t runWidth, int32_t width,
                                const TextMetrics& font, std::u16string_view source, size_t index,
                                std::u16string_view pending) {
  SegmentOps ops{segments};
  return breakLineAtIn(ops, line, x, runWidth, width, font, source, index, pending);
}

std::u16string TextRender::wordAfter(std::u16string_view source, size_t index) {
  std::u16string out;
  for (size_t i = index + 1; i < source.size();) {
    char16_t c = source[i];
    if (c == u' ' || c == u'\n') break;
    if (c == u'<' || c == u'{') {
      size_t close = source.find(c == u'<' ? u'>' : u'}', i);
      if (close == std::u16string_view::npos) break;
      i = close + 1;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

bool TextRender::movedTextOverflows(int32_t start, int32_t width, const SegmentList& segments, size_t first,
                                    std::u16string_view head, std::u16string_view mid, std::u16string_view tail,
                                    const TextMetrics& font) {
  return movedTextOverflowsIn(start, width, SegmentReader{segments}, first, head, mid, tail,
                              font);
}

int32_t TextRender::movedTextExcess(const SegmentList& segments, size_t first, std::u16string_view head,
                                    std::u16string_view mid, std::u16string_view tail, const TextMetrics& font) {
  return movedTextExcessIn(SegmentReader{segments}, first, head, mid, tail, font);
}

std::vector<std::u16string> TextRender::wrapPlainText(std::u16string_view text, int32_t width,
                                                      const TextMetrics& font) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  int32_t w = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\n') {
      size_t end = (i > start && text[i - 1] == u'\r') ? i - 1 : i;
      lines.emplace_back(text.substr(start, end - start));
      w = 0;
      start = i + 1;
      continue;
    }
    int32_t cw = font.charWidth(c);
    // a pair that alone is wider than the line stays whole on it
    if (w == 0 || wrapAdd(w, cw) <= width || (insidePair(text, i) && i - 1 == start)) {
      w = wrapAdd(w, cw);
      continue;
    }
    size_t sp = c == u' ' ? i : (i > 0 ? text.rfind(u' ', i - 1) : std::u16string_view::npos);
    if (sp != std::u16string_view::npos && start < sp) {
      lines.emplace_back(text.substr(start, sp - start));
      start = sp + 1;
      w = start <= i ? charSum(font, text.substr(start, i + 1 - start)) : 0;
      continue;
    }
    size_t cut = i;
    if (contains(NOT_FIRST, c) && i > start) {
      // the previous character goes down with the mark
      cut = i - 1;
      cw = wrapAdd(cw, font.charWidth(text[cut]));
    }
    if (insidePair(text, cut) && cut > start) {
      // never inside a surrogate pair: its high half goes down too
      --cut;
      cw = wrapAdd(cw, font.charWidth(text[cut]));
    }
    lines.emplace_back(text.substr(start, cut - start));
    w = cw;
    start = cut;
  }
  if (w > 0 && start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::u16string TextRender::joinLines(const std::vector<std::u16string>& lines) {
  std::u16string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    out += lines[i];
    if (i + 1 < lines.size()) out += u'\n';
  }
  return out;
}

std::u16string TextRender::concat(const std::vector<std::u16string>& parts) {
  std::u16string out;
  for (const std::u16string& p : parts) out += p;
  return out;
}

// ---------------------------------------------------------------- drawing

int32_t TextRender::drawRichText(Graphics* g, std::u16string_view text, int32_t x, int32_t y, int32_t colour,
                                 int32_t outlineColour, bool outline, int32_t anchor) {
  return drawRichTextWithFont(g, text, x, y, colour, outlineColour, outline, anchor, *TextSettings::defaultFont());
}

int32_t TextRender::drawRichTextWithFont(Graphics* g, std::u16string_view text, int32_t x, int32_t y,
                                         int32_t colour, int32_t outlineColour, bool outline, int32_t anchor,
                                         const TextMetrics& font) {
  SharedSegments segments = parseCached(text, font);
  return drawSegmentsWithFont(g, *segments, x, y, colour, outlineColour, outline, anchor, font);
}

int32_t TextRender::drawSegments(Graphics* g, const SegmentList& segments, int32_t x, int32_t y, int32_t colour,
                                 int32_t outlineColour, bool outline, int32_t anchor) {
  return drawSegmentsWithFont(g, segments, x, y, colour, outlineColour, outline, anchor,
                              *TextSettings::defaultFont());
}

int32_t TextRender::drawSegmentsWithFont(Graphics* g, const SegmentList& segments, int32_t x, int32_t y,
                                         int32_t colour, int32_t outlineColour, bool outline, int32_t anchor,
                                         const TextMetrics& font) {
  int32_t fontHeight = font.getHeight();
  for (const TextSegment& s : segments) {
    int32_t c = s.colour() ? *s.colour() : colour;
    const TextSegment::Content& content = s.content();
    int32_t frame = s.fourth().value_or(0);
    if (const auto* anim = std::get_if<std::shared_ptr<AnimationFrameSource>>(&content)) {
      if (!*anim) continue;
      guarded("khung hoat hinh", [&] {
        std::array<int32_t, 4> b = (*anim)->animationBounds(frame);
        int32_t d = (*anim)->duration(frame);
        if (d > 0 && g) {
          int32_t tick = TextSettings::tickCount.load();
          int32_t step = core::checkedRem(tick, d);
          if (step < 0) step = wrapAdd(step, d);
          (*anim)->drawStep(*g, frame, step, wrapSub(x, b[0]),
                            wrapAdd(wrapSub(y, b[1]), wrapSub(fontHeight, b[3]) >> 1));
        }
        x = wrapAdd(x, b[2]);
      });
      continue;
    }
    if (const auto* images = std::get_if<std::shared_ptr<ImageFrameSource>>(&content)) {
      if (!*images) continue;
      guarded("khung bo anh", [&] {
        int32_t fy = wrapAdd(y, fontHeight / 2);
        if (g) {
          (*images)->drawFrameAnchored(*g, frame, x, fy, 0, Graphics::VCENTER | Graphics::LEFT);
          if (std::shared_ptr<ImageFrameSource> second = s.secondSource()) {
            second->drawFrameAnchored(*g, s.seventh().value_or(0), wrapAdd(x, s.sixth().value_or(0)), fy, 0,
                                      Graphics::VCENTER | Graphics::LEFT);
          }
        }
        x = wrapAdd(x, (*images)->frameWidth(frame));
      });
      continue;
    }
    std::optional<int32_t> o = s.outlineOverride();
    bool outlined = o == 1 ? false : o == 2 ? true : outline;
    x = drawRun(g, *s.text(), x, y, anchor, c, outlineColour, outlined, true, font);
  }
  return x;
}

int32_t TextRender::drawRun(Graphics* g, std::u16string_view text, int32_t x, int32_t y, int32_t anchor,
                            int32_t colour, int32_t outlineColour, bool outline, bool, const TextMetrics& font) {
  if (text.empty()) return x;
  int32_t end = x;
  guarded("doan chu", [&] {
    std::optional<std::u16string> code = iconCode(text);
    if (!code) {
      if (g) {
        if (outline) {
          drawOutlinedString(*g, text, x, y, colour, outlineColour, anchor);
        } else {
          g->setColor(colour);
          g->drawString(text, x, y, anchor);
        }
      }
      end = wrapAdd(x, font.stringWidth(text));
      return;
    }
    if (code->empty()) return;
    int32_t advance = DrawUtil::drawImageFontText(g, TextSettings::iconImageSet(), TextSettings::iconBaseFrame.load(),
                                                  *code, x, wrapAdd(y, TextSettings::defaultFontHeight() / 2), 0,
                                                  Graphics::VCENTER | Graphics::LEFT);
    end = wrapAdd(wrapAdd(x, advance), 2);
  });
  return end;
}

void TextRender::drawOutlinedString(Graphics& g, std::u16string_view text, int32_t x, int32_t y, int32_t colour,
                                    int32_t outlineColour, int32_t anchor) {
  if (text.empty()) return;
  if (outlineColour >= 0) {
    g.setColor(outlineColour);
    for (Offset o : outlineOffsets(TextSettings::textEffectMode.load())) {
      drawPlainString(g, text, wrapAdd(x, o.dx), wrapAdd(y, o.dy), anchor);
    }
  }
  g.setColor(colour);
  drawPlainString(g, text, x, y, anchor);
}

void TextRender::drawOutlinedStringInBox(Graphics& g, std::u16string_view text, int32_t x, int32_t y,
                                         int32_t colour, int32_t outlineColour, int32_t anchor) {
  if (outlineColour < 0) {
    g.setColor(colour);
    drawPlainString(g, text, x, y, anchor);
    return;
  }
  // the effect of each mode moved by (1, 1), except the shadow, which already stays right and below
  int32_t mode = TextSettings::textEffectMode.load();
  Offset shift = mode == 2 ? Offset{0, 0} : Offset{1, 1};
  g.setColor(outlineColour);
  for (Offset o : outlineOffsets(mode)) {
    drawPlainString(g, text, wrapAdd(x, o.dx + shift.dx), wrapAdd(y, o.dy + shift.dy), anchor);
  }
  g.setColor(colour);
  drawPlainString(g, text, wrapAdd(x, shift.dx), wrapAdd(y, shift.dy), anchor);
}

void TextRender::drawPlainString(Graphics& g, std::u16string_view text, int32_t x, int32_t y, int32_t anchor) {
  g.drawString(text, x, wrapSub(y, TextSettings::textOffsetY()), anchor);
}

int32_t TextRender::outlinedStringWidth(std::u16string_view text, const TextMetrics& font) {
  return wrapAdd(font.stringWidth(text), effectExtra(TextSettings::textEffectMode.load()));
}

int32_t TextRender::outlinedFontHeight(const TextMetrics& font) {
  return wrapAdd(font.getHeight(), effectExtra(TextSettings::textEffectMode.load()));
}

void TextRender::drawRisingText(Graphics& g, int32_t x, int32_t y, std::u16string_view text, int32_t colour,
                                int32_t a, int32_t b, int32_t, bool outlined) {
  int32_t risen = wrapSub(y, wrapMul(a, b) / 100);
  constexpr int32_t anchor = Graphics::HCENTER | Graphics::BOTTOM;
  if (outlined) {
    drawOutlinedString(g, text, x, risen, colour, 0, anchor);
  } else {
    g.setColor(colour);
    g.drawString(text, x, risen, anchor);
  }
}

int32_t TextRender::widestString(const std::vector<std::u16string>* strings, bool rich) {
  if (!strings) return 0;
  std::shared_ptr<Font> font = TextSettings::defaultFont();
  int32_t widest = 0;
  for (const std::u16string& s : *strings) {
    int32_t w = rich ? drawRichTextWithFont(nullptr, s, 0, 0, 0, 0, true, 0, *font) : font->stringWidth(s);
    widest = std::max(widest, w);
  }
  return widest;
}

void TextRender::resetForTests() {
  {
    std::lock_guard lock(gCacheMutex);
    gSlots.clear();
  }
  failures().reset();
}

int64_t TextRender::failureCount() { return failures().total(); }

}  // namespace qxn::gfx
