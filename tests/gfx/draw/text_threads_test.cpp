// The GL thread draws cached rich text while the game thread lays out, swaps the globals behind inline frames and
// the icon image set, and changes the text effect: run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/global_vars.h"
#include "core/utf.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "support/fake_frames.h"
#include "support/recording_graphics.h"

namespace qxn::gfx {
namespace {

// Two loops run against the same static text state and one shared font: a spawned thread draws
// four markup texts while the test's own thread replaces what they read. They meet only through
// two atomics, `stop` and `draws`. The assertion merely shows that drawing happened; overlapping
// accesses are what the run exercises.
std::shared_ptr<ImageFrameSource> newSet(int w) {
  return std::make_shared<test::FakeImageSet>(std::vector<std::pair<int, int>>(16, {w, w}));
}

TEST(TextThreads, DrawingWhileTheGameThreadSwapsWhatTextReads) {
  TextRender::resetForTests();
  TextSettings::resetForTests();
  core::GlobalVars::set(u"set", std::any(newSet(5)));
  TextSettings::setIconImageSet(newSet(6));
  test::FakeFont font;
  std::atomic<bool> stop{false};
  std::atomic<int> draws{0};

  std::thread gl([&] {
    test::RecordingGraphics g;
    const std::u16string texts[] = {u"ab<cFF0000>cd</c>ef", u"{#set,1}x{#set,2,set,3}", u"<i>12</i> and more",
                                    u"<c00FF00>{d}long text that is laid out once</c>"};
    while (!stop.load()) {
      for (const std::u16string& t : texts) {
        TextRender::drawRichTextWithFont(&g, t, 0, 0, 0, 0, true, 20, font);
        // Holding the shared pointer keeps this list alive through the draw, even if the other
        // thread empties the cache map meanwhile.
        SharedSegments s = TextRender::parseCached(t, font);
        TextRender::drawSegmentsWithFont(&g, *s, 0, 0, 0, 0, false, 20, font);
      }
      g.clear();
      draws.fetch_add(1);
    }
  });

  // Runs at least 2000 turns and on until 50 drawing passes are done, so a slow-starting thread
  // still overlaps; the break below bounds the wait.
  for (int i = 0; i < 2000 || draws.load() < 50; ++i) {
    core::GlobalVars::set(u"set", std::any(newSet(4 + i % 5)));
    // Alternates between no set and a new one: i = 0 clears it, i = 3 installs one, i = 6 clears
    // it again.
    if (i % 3 == 0) TextSettings::setIconImageSet(i % 2 ? newSet(7) : nullptr);
    TextSettings::textEffectMode = i % 4;
    TextSettings::iconBaseFrame = i % 3;
    TextSettings::tickCount.fetch_add(1);
    TextRender::parseCached(u"game " + core::fromUtf8(std::to_string(i % 300)), font);
    TextRender::wrapRichText(u"<cFF0000>aaa bbb</c> {#set,1} ccc", 40, font);
    if (i > 100000) break;
  }
  // Must precede the join, or the drawing loop never ends; the join in turn must precede the end
  // of the locals it captures by reference.
  stop = true;
  gl.join();
  EXPECT_GT(draws.load(), 0);
  core::GlobalVars::clear();
  TextSettings::resetForTests();
}

}  // namespace
}  // namespace qxn::gfx
