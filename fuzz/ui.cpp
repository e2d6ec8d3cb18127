// Widget trees from arbitrary property arrays and paint records: attached in any shape, laid out by every kind and
// mode, scrolled, walked, hit-tested, painted on a recording Graphics, cloned and destroyed. Every element is
// script data: nothing may be read outside an array, divided by zero, recurse without end or loop without bound.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/screen_size.h"
#include "fuzz_input.h"
#include "gfx/image_surface.h"
#include "platform/log.h"
#include "script/native_dispatch.h"
#include "script/program_services.h"
#include "script/vm_game.h"
#include "support/fake_frames.h"
#include "support/recording_graphics.h"
#include "support/script_assembler.h"
#include "ui/side_bar.h"
#include "ui/widget.h"
#include "ui/widget_container.h"
#include "ui/widget_kinds.h"
#include "ui/window.h"

namespace {

using namespace qxn;

using fuzz::NullStream;
using fuzz::Reader;

// Both a host object, so that the VM can register it and give out a handle, and a set of fake
// frames for painting.
struct ScriptImageSet : script::HostObject, test::FakeImageSet {
  using FakeImageSet::FakeImageSet;
};

// Handlers: measures that return their argument, and one that fails.
const char* kProgram =
    ".stack 64\n.func s0\nRET\n.func s1\nRET\n.func s2\nRET\n.func s3\nRET\n.func s4\nRET\n.func s5\nRET\n"
    ".func m args=2\nLOADVS 1\nVRET\n.func h args=3\nLOADVS 1\nVRET\n.func f args=1\nLOAD8 1\nLOAD8 0\nDIV\nVRET\n"
    ".func b args=5\nRET\n";

struct World {
  std::shared_ptr<script::VMGame> game;
  int32_t setHandle = 0;
};

// Built on the first call and shared by all later inputs, so whatever an input registers with the
// program has to be taken out again at its end.
World& world() {
  static World w = [] {
    platform::Log::err().setStream(std::make_shared<NullStream>());
    platform::Log::out().setStream(std::make_shared<NullStream>());
    World out;
    int32_t id = script::VMGame::addProgram(u"fuzz_ui", test::assembleScript(kProgram), script::VMGame::kUi);
    out.game = script::VMGame::findById(id);
    auto set = std::make_shared<ScriptImageSet>(
        std::vector<std::pair<int, int>>{{8, 8}, {16, 4}, {0, 5}, {1, 1}, {INT32_MAX, 3}, {5, 0}});
    auto vm = out.game->vm();
    // The monitor is held across both calls, and the handle is retained because paint records of
    // every later input use it.
    std::lock_guard lock(vm->monitor());
    out.setHandle = vm->retainHandle(vm->registerObject(set));
    return out;
  }();
  return w;
}

// Drops a step that throws but keeps what it changed before the throw, so later steps also run on
// half-finished trees. Anything not derived from std::exception still ends the run.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Surfaces the last run let go wait for the frame that frees them, as in the client.
  qxn::gfx::ImageSurface::reclaimDead();
  World& w = world();
  core::ScreenSize::width = 1520;
  ui::Window::widthLimit = 1520;
  Reader r{data, size};
  // Holds every widget made; boxes and bars list some of the same objects again under their own
  // types.
  std::vector<std::shared_ptr<ui::Widget>> widgets;
  std::vector<std::shared_ptr<ui::WidgetContainer>> boxes;
  std::vector<std::shared_ptr<ui::SideBar>> bars;
  auto props = [&](size_t n) {
    auto a = script::makeIntArray(n);
    for (auto& v : a->data) v = r.value();
    // handlers point at the program's functions (or nowhere) more often than not
    for (int i : {22, 24, 25, 26}) {
      // Counting from 0, s0 to s5 are functions 0 to 5, so m, h, f and b are 6 to 9 and 10 names
      // none. A byte of 7 gives 6 + 2 = 8, the function that divides by zero.
      if (a->data.size() > static_cast<size_t>(i) && (r.byte() & 1)) a->data[static_cast<size_t>(i)] = 6 + r.byte() % 5;
    }
    return a;
  };
  const int count = 1 + r.byte() % 24;
  for (int i = 0; i < count; ++i) {
    uint8_t kind = r.byte() % 4;
    // Lengths run from 30 to 39, so index 29, which the teardown reads, exists even in the
    // shortest array.
    auto a = props(30 + r.byte() % 10);
    guarded([&] {
      if (kind == 0) {
        boxes.push_back(ui::Widget::create<ui::Window>(w.game, 0, a, false, u"win"));
        widgets.push_back(boxes.back());
      } else if (kind == 1) {
        boxes.push_back(ui::Widget::create<ui::WidgetContainer>(w.game, 0, a, u"box"));
        widgets.push_back(boxes.back());
      } else if (kind == 2) {
        bars.push_back(ui::Widget::create<ui::SideBar>(w.game, 0, a, u"bar"));
        widgets.push_back(bars.back());
      } else {
        widgets.push_back(ui::Widget::create<ui::Widget>(w.game, 0, a, u"w"));
      }
    });
  }
  // The pickers below take a byte modulo the list size, so both lists need at least one entry.
  if (widgets.empty() || boxes.empty()) return 0;
  auto anyWidget = [&] { return widgets[r.byte() % widgets.size()]; };
  auto anyBox = [&] { return boxes[r.byte() % boxes.size()]; };
  // Boxes are among the widgets, so a box may be offered to itself or to one of its own
  // descendants.
  for (const auto& x : widgets) guarded([&] { anyBox()->addChild(x); });
  // The bars were already offered as children above, so one bar can be asked to serve as both
  // child and side bar.
  for (const auto& b : bars) guarded([&] { anyBox()->setSideBar(b); b->setPlacement(r.byte() % 3); });
  for (int i = r.byte() % 16; i > 0; --i) {
    auto rec = script::makeIntArray(28 + r.byte() % 8);
    for (auto& v : rec->data) v = r.value();
    // Half of the records name the real image set here; the others keep an arbitrary number where
    // the handle goes.
    if (rec->data.size() > 1 && (r.byte() & 1)) rec->data[1] = w.setHandle;
    if (rec->data.size() > 0) rec->data[0] = r.byte() % 10;
    guarded([&] { anyWidget()->addPaint(rec); });
  }
  test::RecordingGraphics g(320, 240);
  for (int steps = 0; steps < 64 && r.n > 0; ++steps) {
    // The copied pointer keeps the box alive through the step, even if the step takes it out of
    // the tree.
    auto b = anyBox();
    uint8_t op = r.byte() % 18;
    guarded([&] {
      switch (op) {
        // Half of the time the fourth argument is 256, 512 or 1024 (256 shifted by 0 to 2) instead
        // of an arbitrary value.
        case 0:
          b->setLayoutParams(r.value(), r.value(), r.value(), r.byte() & 1 ? 256 << (r.byte() % 3) : r.value(),
                             r.value(), r.value());
          break;
        case 1:
          b->applyLayout();
          break;
        case 2:
          b->layoutGrid();
          break;
        case 3:
          b->layoutBorder();
          break;
        case 4:
          b->scrollBy(r.value(), r.value());
          break;
        case 5:
          r.byte() & 1 ? b->scrollDownStep() : b->scrollUpStep();
          break;
        case 6:
          // The two picks may be the same widget, and neither has to lie inside this box.
          b->scrollIntoView(anyWidget(), anyWidget());
          break;
        case 7:
          b->refreshChildFocus();
          break;
        case 8:
          b->hitTest(r.value(), r.value());
          b->hitTestEnabled(r.value(), r.value());
          break;
        case 9: {
          std::vector<std::shared_ptr<ui::Widget>> ws;
          std::vector<int32_t> hs;
          b->collectEntries(1 + r.byte() % 2, ws, hs);
          b->paintBlockContent();
          break;
        }
        case 10:
          g.clear();
          // The inner guard lets the remaining widgets paint after one of them throws; each draws
          // its own layer, 0 to 3.
          for (const auto& x : widgets) guarded([&] { x->paintLayer(g, r.byte() % 4); });
          break;
        case 11:
          b->setBounds(r.value(), r.value(), r.value(), r.value());
          break;
        case 12: {
          int32_t cells[8];
          for (auto& c : cells) c = r.value();
          anyWidget()->setCellData(cells);
          break;
        }
        case 13:
          // The source may be the box itself or one of its ancestors. Clones are not added to the
          // widgets list, so later steps reach them only through the tree.
          b->addClones(*anyWidget(), r.byte() % 4);
          break;
        case 14:
          b->moveChildToEnd(r.value());
          break;
        case 15:
          b->removeChild(anyWidget());
          break;
        case 16:
          // The new focus need not belong to this window's tree; a plain container has no focus to
          // set, and the cast skips it.
          if (auto* win = dynamic_cast<ui::Window*>(b.get())) win->focused = anyWidget();
          anyWidget()->setEnabled(r.byte() & 1);
          b->setPartialVisible(r.byte() & 1);
          b->setSideBarShown(r.byte() & 1);
          break;
        default: {
          int32_t rect[4];
          anyWidget()->getScreenRect(rect);
          break;
        }
      }
    });
  }
  // Boxes are destroyed first, then every widget is disposed, so boxes go through both calls.
  // Unregistering by property 29 matters because the program outlives this input.
  for (const auto& b : boxes) guarded([&] { b->destroy(); });
  for (const auto& x : widgets) guarded([&] { x->dispose(); w.game->unregisterWidget(x->p(29)); });
  return 0;
}
