// Rich-text layout (cached and not), both wrappers and drawing on arbitrary UTF-16 or markup-heavy text, at widths
// 0, negative, huge and in between, with inline frames resolving to image sets, animations, other values and a
// resolver that throws. The first byte picks the width and modes; the rest is the text, as UTF-16 or as ASCII
// with the high bytes standing for markup, CJK and Vietnamese characters.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/global_vars.h"
#include "gfx/frame_source.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "platform/errors.h"
#include "fuzz_input.h"
#include "platform/log.h"
#include "support/fake_frames.h"
#include "support/recording_graphics.h"

namespace {

using namespace qxn;

struct Thrower {};

// Widths 3..12 by character, whole strings a little narrower (advances in thirds of a pixel).
class VaryingFont : public gfx::TextMetrics {
 public:
  int charWidth(char16_t c) const override { return widthOfUnits(advanceUnits(c)); }
  int stringWidth(std::u16string_view t) const override {
    long long sum = 0;
    for (char16_t c : t) sum += advanceUnits(c);
    return widthOfUnits(sum);
  }
  int getHeight() const override { return 17; }
  int32_t advanceUnits(char16_t c) const override { return 3 * (3 + c % 10) - 1; }
  int32_t unitsPerPixel() const override { return 3; }
  Key cacheKey() const override { return Key{7, 7, 7}; }
};

using fuzz::NullStream;

bool setUp() {
  platform::Log::err().setStream(std::make_shared<NullStream>());
  std::vector<std::pair<int, int>> sizes;
  for (int i = 0; i < 20; ++i) sizes.emplace_back(i % 7, i % 5);
  auto set = std::make_shared<test::FakeImageSet>(sizes);
  auto anim = std::make_shared<test::FakeAnimationSet>(std::vector<test::FakeAnimationSet::Animation>{
      {{-3, -4, 11, 9}, 5}, {{0, 0, 0, 0}, 0}, {{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}, -7}});
  core::GlobalVars::set(u"s", std::any(std::shared_ptr<gfx::ImageFrameSource>(set)));
  core::GlobalVars::set(u"a", std::any(std::shared_ptr<gfx::AnimationFrameSource>(anim)));
  core::GlobalVars::setInt(u"n", 3);
  core::GlobalVars::set(u"t", std::any(Thrower{}));
  gfx::FrameResolver::install([](const std::any& v) -> gfx::ResolvedFrames {
    if (std::any_cast<Thrower>(&v)) throw KindError("resolver refuses");
    return gfx::FrameResolver::direct(v);
  });
  gfx::TextSettings::setIconImageSet(set);
  return true;
}

constexpr char16_t kAlphabet[] = u"<c>/i{#,}|\n\r 0123456789abcdefFxd-+satn\u4E2D\u3002\uFF08\u201C\u1EA1.";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setUp();
  (void)ready;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  ++data;
  --size;
  static const int32_t kWidths[] = {0, -1, INT32_MIN, INT32_MAX, 1, 37, 100, 600};
  int32_t width = kWidths[mode & 7];
  std::u16string text;
  if (mode & 8) {
    for (size_t i = 0; i < size; ++i)
      text.push_back(data[i] < 0x80 ? data[i] : kAlphabet[data[i] % (sizeof(kAlphabet) / 2 - 1)]);
  } else {
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  gfx::TextSettings::iconBaseFrame = (mode >> 4) & 3 ? (mode >> 4) * 7 : 0;
  gfx::TextSettings::textEffectMode = mode >> 6;
  VaryingFont font;
  gfx::TextRender::layoutRichText(text, width, font, (mode & 16) != 0);
  gfx::SharedSegments cached = gfx::TextRender::parseCached(text, font);
  gfx::TextRender::wrapRichTextLines(text, width, font, false);
  gfx::TextRender::wrapPlainText(text, width, font);
  static test::RecordingGraphics g;
  g.clear();
  gfx::TextRender::drawSegmentsWithFont(&g, *cached, 0, 0, 0, 0, (mode & 32) != 0, 20, font);
  gfx::TextRender::drawSegmentsWithFont(nullptr, *cached, 0, 0, 0, 0, true, 20, font);
  return 0;
}
