// Taps and typing on the GL thread while a script thread appends, deletes and edits the items of the shown form:
// the overlay only ever works on what it read whole, so nothing races and no index leaves a list (run under
// ThreadSanitizer by the tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gfx/gl_env.h"
#include "midp/display.h"
#include "midp/form.h"
#include "midp/form_overlay.h"
#include "midp/item.h"

namespace qxn::midp {
namespace {

TEST(FormOverlayGlThreadsTest, GlThreadInputWhileTheGameThreadEditsTheForm) {
  test::useGlThread();
  Display::resetForTests();
  auto form = std::make_shared<Form>(u"Dua");
  form->append(std::make_shared<TextField>(u"A", u"", 6, TextField::ANY));
  form->append(std::make_shared<ChoiceGroup>(u"C", ChoiceGroup::MULTIPLE, std::vector<OptText>{u"x", u"y"}));
  Display::getDisplay()->setCurrent(form);
  auto overlay = std::make_shared<FormOverlay>(1520, 720);

  std::atomic<bool> stop{false};
  std::thread game([&] {
    for (int i = 0; !stop; ++i) {
      switch (i % 6) {
        case 0: form->append(std::make_shared<TextField>(u"B", u"b", 4, TextField::NUMERIC)); break;
        case 1: form->insert(0, std::make_shared<StringItem>(u"s", u"chu")); break;
        case 2:
          if (form->size() > 3) form->delete_(form->size() - 1);
          break;
        case 3:
          if (auto f = std::dynamic_pointer_cast<TextField>(form->itemOrNone(1))) f->setString(u"moi");
          break;
        case 4:
          if (auto c = std::dynamic_pointer_cast<ChoiceGroup>(form->itemOrNone(2))) c->append(u"z");
          break;
        case 5:
          if (form->size() > 3) form->delete_(0);
          form->setTitle(i % 12 ? u"Dua" : u"Dua lai");
          break;
      }
    }
  });
  try {
    for (int frame = 0; frame < 300; ++frame) {
      overlay->update(Display::currentDisplayable());
      for (const auto& h : std::vector<FormOverlay::HitRecord>(overlay->hitRecords()))
        if (h.kind != FormOverlay::HIT_BUTTON) overlay->tap(h.x + 1, h.y + 1);
      for (char16_t c : std::u16string(u"a1\t\x08")) overlay->typeChar(c);
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  stop = true;
  game.join();
  Display::resetForTests();
}

}  // namespace
}  // namespace qxn::midp
