// The scene layer driven as the scene natives drive it: items of every kind with any ints, group templates that take
// their values from argument arrays, objects of any kind where the items keep objects, texts into the panels, timers,
// touch rectangles, ticks, picks, and draws of both passes on the recording Graphics. The project's errors are the
// layer's answer to bad values; anything else (a crash, a hang, another exception, undefined behaviour) is a
// failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/countdown_timer.h"
#include "core/int32_ops.h"
#include "core/screen_size.h"
#include "fuzz_input.h"
#include "gfx/image_surface.h"
#include "gfx/text_settings.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/image_set.h"
#include "script/host_objects.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"
#include "world/scene_layer.h"

namespace {

using namespace qxn;

uint32_t tilePixel(int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x * 40 + y * 3); }

// Six 4 x 5 frames, made once: the layer only draws and measures its sets.
std::shared_ptr<res::ImageSet> tiles() {
  static const std::shared_ptr<res::ImageSet> set = [] {
    test::RebuildZibDesc d;
    for (int f = 0; f < 6; ++f) d.frames.push_back({f * 4, 0, 4, 5});
    d.pngs = {test::pngOf(24, 5, tilePixel)};
    return std::make_shared<res::ImageSet>(test::rebuildZib(d));
  }();
  return set;
}

std::u16string text(fuzz::Reader& r) {
  static const char16_t* const kTexts[] = {u"",   u"a",          u"0123",       u"<cff0000>red</c> x", u"a\nb c",
                                           u"<i>", u"{#none,3}", u"long words go on and on", u"|x|", u"\u56FD\u56FD"};
  return kTexts[r.byte() % 10];
}

script::Ref object(fuzz::Reader& r) {
  switch (r.byte() % 7) {
    case 0: return nullptr;
    case 1: return script::makeInt(r.value());
    case 2: return script::makeString(text(r));
    case 3: {
      auto a = script::makeIntArray(r.byte() % 8);
      for (auto& v : a->data) v = r.value();
      return a;
    }
    case 4: {
      auto a = script::makeObjectArray(r.byte() % 4);
      for (auto& v : a->items) v = r.byte() & 1 ? script::makeInt(r.value()) : nullptr;
      return a;
    }
    case 5: return std::make_shared<script::MapObject>();
    default: return script::makeInt(-1 - static_cast<int32_t>(r.byte() % 4));  // a template's argument slot
  }
}

struct Stage {
  Stage() {
    platform::Log::out().setStream(std::make_shared<fuzz::NullStream>());
    platform::Log::err().setStream(std::make_shared<fuzz::NullStream>());
    core::ScreenSize::width = 1520;
    core::ScreenSize::height = 720;
    world::SceneLayer::setNoticePause([] {});
    core::CountdownTimer::setServerClock([] { return 5000; });
  }
};

void step(world::SceneLayer& layer, fuzz::Reader& r, test::RecordingGraphics& g) {
  auto v = [&r] { return r.value(); };
  switch (r.byte() % 26) {
    case 0: layer.addItemKind2(v(), v(), v(), v(), v(), v(), v()); break;
    case 1: layer.addItemKind3(v(), v(), v(), v(), v(), v()); break;
    case 2: layer.addItemKind5(v(), v(), v(), v(), v(), v()); break;
    case 3: layer.addItemKind6(v(), v(), v(), v(), v(), v()); break;
    case 4: layer.addItemKind7(v(), v(), v(), v(), v(), v(), v(), v()); break;
    case 5: layer.addItemKind8(v(), v(), v(), v(), v(), v(), v(), v(), v(), v()); break;
    case 6: layer.addItemKind9(v(), v(), v(), v(), v(), v(), v(), object(r)); break;
    case 7: layer.addItemKind10(v(), v(), v(), v(), v(), v(), v(), v()); break;
    case 8: layer.addItemKind11(v(), v(), v(), v(), v(), v(), v(), v(), v(), v()); break;
    case 9: layer.addItemOfKind(v(), v(), v(), v(), v(), v(), v(), r.byte() % 3 ? 12 : v()); break;
    case 10: layer.addItemKind13(v(), v(), v(), v(), v(), v(), v()); break;
    case 11: layer.addItemKind14(v(), v(), v(), v(), v(), v(), core::CountdownTimer::create(v()), v()); break;
    case 12: layer.addTextItem(v(), v(), v(), text(r), v(), v(), v(), v()); break;
    case 13: layer.addItemKind16(v(), v(), v(), v(), v(), v()); break;
    case 14: layer.addFontTextDefault(text(r), v(), v(), v(), v(), v(), v(), v(), v(), v()); break;
    case 15: layer.addItemKind19(v(), v(), v(), v(), v(), v()); break;
    case 16: layer.addItemKind20(v(), v(), v(), v(), v(), v(), v()); break;
    case 17: {
      const int32_t group = r.byte() & 1 ? layer.newGroup() : v();
      layer.addItem(group, v(), v(), v(), v(), v(), v(), v(), v(), v(), v(), object(r), object(r), v(), v());
      break;
    }
    case 18: layer.addItemArray(v(), v(), v(), object(r), object(r)); break;
    case 19: layer.setItemArray(v(), v(), v(), v(), object(r), object(r)); break;
    case 20: {
      const int32_t id = r.byte() & 1 ? layer.panelAId : layer.panelBId;
      if (r.byte() & 1)
        layer.appendTextM(id, text(r), v(), v());
      else
        layer.appendTextN(id, text(r), v(), v());
      break;
    }
    case 21:
      switch (r.byte() % 8) {
        case 0: layer.moveItem(v(), v(), v(), v(), v()); break;
        case 1: layer.setItemPosition(v(), v(), v()); break;
        case 2: layer.setItemProgress(v(), v(), v()); break;
        case 3: layer.removeItem(v()); break;
        case 4: layer.removeFromGroup(v(), v()); break;
        case 5: layer.clearGroup(v(), v()); break;
        case 6: (void)layer.itemFrameInfo(v()); break;
        default: layer.clearItems(); break;
      }
      break;
    case 22:
      switch (r.byte() % 6) {
        case 0: layer.startTimer(v(), v(), v()); break;
        case 1: layer.stopTimer(v()); break;
        case 2: layer.addHotRect(v(), v(), v(), v(), v(), r.byte() & 1, v(), v()); break;
        case 3: layer.removeHotRects(v()); break;
        case 4: layer.onProgramLoaded(v()); break;
        default: (void)world::SceneLayer::pointInRect(v(), v(), object(r)); break;
      }
      break;
    case 23:
      switch (r.byte() % 4) {
        case 0: layer.registerImageSet(r.byte() & 1 ? tiles() : nullptr); break;
        case 1: layer.releaseImageSet(v()); break;
        case 2: layer.setState(v()); break;
        default: layer.configureRootItem(v(), v(), v(), v(), v(), v()); break;
      }
      break;
    case 24: {
      // Ticks, now and then a jump of the frame count and the pick of a touch.
      for (int n = r.byte() % 8; n >= 0; --n) layer.update();
      if (r.byte() & 1) layer.frameCount = core::wrapAdd(layer.frameCount, v());
      (void)layer.pick(v(), v());
      break;
    }
    default:
      g.clear();
      layer.draw(g, 0, 99);
      layer.draw(g, 100, 999);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Stage stage;
  (void)tiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Surfaces the last run let go wait for the frame that frees them, as in the client.
  qxn::gfx::ImageSurface::reclaimDead();
  fuzz::Reader r{data, size};
  auto layer = std::make_shared<world::SceneLayer>();
  layer->state = world::SceneLayer::stateRunning;
  layer->registerImageSet(tiles());
  layer->registerImageSet(tiles());
  test::RecordingGraphics g;
  for (int op = 0; op < 64 && r.n > 0; ++op) {
    try {
      step(*layer, r, g);
    } catch (const IndexError&) {
    } catch (const NullError&) {
    } catch (const KindError&) {
    } catch (const ArithmeticError&) {
    } catch (const ArgumentError&) {
    }
  }
  // Draw failures end a pass inside the layer: the passes themselves never throw.
  layer->draw(g, 0, 99);
  layer->draw(g, 100, 999);
  core::CountdownTimer::clearAll();
  return 0;
}
