// Text labels and text areas fed arbitrary texts, widths, paddings, spacings and styles: measuring, the ellipsis,
// the marquee, re-wrapping, scrolling and painting on a recording Graphics must neither crash nor hang.
#include <cstdint>
#include <memory>
#include <string>

#include "core/global_vars.h"
#include "gfx/font.h"
#include "net/net_manager.h"
#include "fuzz_input.h"
#include "platform/log.h"
#include "support/fake_frames.h"
#include "support/recording_graphics.h"
#include "ui/side_bar.h"
#include "ui/text_area.h"
#include "ui/text_label.h"

namespace {

using namespace qxn;

using fuzz::NullStream;
using fuzz::Reader;

// Up to 120 characters, rich in markup and line breaks.
std::u16string text(Reader& r) {
  // The division counts the terminating zero of the literal too, so the index below takes one off:
  // 21 characters can be drawn.
  static const char16_t alphabet[] = u"<>{}|#,/ci\r\n  aZ0.\u56FD\u3002(";
  size_t len = r.byte() % 121;
  std::u16string t;
  for (size_t i = 0; i < len && r.n > 0; ++i) {
    uint8_t k = r.byte();
    // Bytes below 200 pick from the alphabet: 30 % 21 is 9, an "i". Higher bytes become the top
    // half of a code unit, so 0xD8 followed by 0x00 gives a lone surrogate, which the layout must
    // survive as well.
    t += k < 200 ? alphabet[k % (sizeof(alphabet) / sizeof(char16_t) - 1)] : static_cast<char16_t>(k << 8 | r.byte());
  }
  return t;
}

// An exception ends only the step that threw it; the widgets keep the state they reached and the
// next step goes on from there. Anything not derived from std::exception still escapes and ends
// the run.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

// Built once and kept for the whole process, so the graphics, the silent logs and the frame set
// serve each input.
struct Setup {
  std::shared_ptr<test::RecordingGraphics> g = std::make_shared<test::RecordingGraphics>();
  Setup() {
    platform::Log::err().setStream(std::make_shared<NullStream>());
    platform::Log::out().setStream(std::make_shared<NullStream>());
    net::NetManager::setCurrentGraphics(g);
    // The any must hold a shared_ptr to the base type, since any_cast matches the exact type and
    // not a derived one. The name "fz" is what the background step passes. The size pairs include
    // a zero and INT32_MAX to push the background arithmetic to its ends.
    core::GlobalVars::set(u"fz", std::any(std::shared_ptr<gfx::ImageFrameSource>(std::make_shared<test::FakeImageSet>(
                                     std::vector<std::pair<int, int>>{{8, 8}, {0, 3}, {INT32_MAX, 2}}))));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  Reader r{data, size};
  // New widgets for each input, so that a result depends on this input's steps and not on those of
  // an earlier one.
  auto label = ui::Widget::create<ui::TextLabel>(nullptr, 0, script::makeIntArray(36), u"label");
  auto area = ui::Widget::create<ui::TextArea>(nullptr, 0, script::makeIntArray(36), u"area");
  auto bar = ui::Widget::create<ui::SideBar>(nullptr, 0, script::makeIntArray(36), u"bar");
  area->setSideBar(bar);
  static const int sizes[] = {gfx::Font::SIZE_SMALL, gfx::Font::SIZE_MEDIUM, gfx::Font::SIZE_LARGE};
  for (int step = 0; step < 64 && r.n > 0; ++step) {
    const uint8_t op = r.byte();
    guarded([&] {
      // Remainders 0 to 22 have a case of their own; 23 alone, as from op 47, reaches the default,
      // whose clones are dropped at once.
      switch (op % 24) {
        case 0: label->setText(text(r)); break;
        case 1: label->setTextStyle(text(r), r.byte() & 1, r.value(), r.value(), r.value()); break;
        case 2: label->setEllipsis(r.byte() & 1, r.value()); break;
        case 3: label->setBounds(r.value(), r.value(), r.value(), r.value()); break;
        case 4: label->setPadding(r.value(), r.value(), r.value(), r.value()); break;
        case 5: label->setRunning(r.byte() & 1); break;
        case 6: label->setMarqueeLoop(r.byte() & 1); label->setAlwaysScroll(r.byte() & 1); break;
        case 7: label->setTickParam(r.value()); break;
        case 8: for (int i = r.byte() % 64; i > 0; --i) label->tick(); break;
        case 9: label->scrollTo(r.value()); break;
        case 10: label->setRichText(r.byte() & 1); break;
        case 11: label->setFont(gfx::Font::getFont(0, 0, sizes[r.byte() % 3])); break;
        // Parentheses matter here: they ask for zero to three copies of one value, where braces
        // would make a list of two values.
        case 12: label->setBackground(std::vector<int32_t>(r.byte() % 4, r.value()), u"fz", r.value()); break;
        case 13: label->paintContent(); break;
        case 14: area->setText(text(r)); break;
        case 15: area->setLineSpacing(r.value()); break;
        case 16: area->setBounds(r.value(), r.value(), r.value(), r.value()); break;
        case 17: area->setPadding(r.value(), r.value(), r.value(), r.value()); area->rewrap(); break;
        case 18: area->setFont(gfx::Font::getFont(0, 0, sizes[r.byte() % 3])); break;
        case 19: area->scrollDownStep(); area->autoScrollStep(); break;
        case 20: area->scrollUpStep(); area->lastLine(); break;
        case 21: area->preferredWidth(); area->preferredHeight(r.value()); break;
        case 22: area->setTextStyle(area->getText(), r.value(), r.byte() & 1); area->paintContent(); break;
        default: label->cloneFor(nullptr); area->cloneFor(nullptr); break;
      }
    });
  }
  // The graphics outlives the run, so its recording is emptied here or it would grow from input to
  // input.
  setup.g->clear();
  return 0;
}
