// The scene layer's tick: the frame count, the draw list kept in layer order, the script asked to prepare the scene
// while the layer waits, and, while it runs, the cooldowns stepped from their timers, the notice slots moved and
// the status line rewritten.
#include <string>

#include "core/countdown_timer.h"
#include "core/int32_ops.h"
#include "core/screen_size.h"
#include "gfx/failure_log.h"
#include "gfx/font.h"
#include "gfx/text_settings.h"
#include "platform/errors.h"
#include "res/image_set.h"
#include "world/map_view.h"
#include "world/scene_layer.h"

namespace qxn::world {
namespace {

gfx::FailureLog& updateFailures() {
  static gfx::FailureLog log("[SCENE-ERR] ");
  return log;
}

int32_t digits(int32_t n) { return static_cast<int32_t>(std::to_string(n).size()); }

int16_t s16(int64_t v) { return static_cast<int16_t>(core::toInt16(core::lowInt(v))); }

// A timer of duration 0 has nothing left to run: fully elapsed.
int32_t percentOf(int32_t timer) {
  try {
    return core::CountdownTimer::percentElapsed(timer);
  } catch (const ArithmeticError&) {
    return 100;
  }
}

}  // namespace

int64_t SceneLayer::updateFailureCount() { return updateFailures().total(); }

void SceneLayer::update() {
  frameCount = core::wrapAdd(frameCount, 1);
  if (needsSort) {
    sortByLayer();
    needsSort = false;
  }
  try {
    if (state == stateWaiting) {
      gameCommand(CMD_PREPARE, nullptr);
    } else if (state == stateRunning) {
      updateCooldowns();
      updateNotices();
      refreshStatusText();
    }
  } catch (const std::exception&) {
    // A bad record ends this tick's update; it fails again every tick, so it is logged once, then counted.
    updateFailures().report("update", std::current_exception());
  }
}

void SceneLayer::sortByLayer() {
  // Shell sort on the map view's gaps: the order among equal layers is the one scripts have always seen.
  const auto& gaps = MapView::shellGaps;
  std::vector<std::shared_ptr<SceneItem>>& a = drawList_;
  const int64_t n = static_cast<int64_t>(a.size());
  size_t k = 7;
  while (k <= 16 && gaps[k] <= n / 9) ++k;
  for (int64_t g = static_cast<int64_t>(k); g >= 0; --g) {
    const int64_t h = gaps[static_cast<size_t>(g)];
    for (int64_t i = h; i < n; ++i) {
      std::shared_ptr<SceneItem> v = std::move(a[static_cast<size_t>(i)]);
      int64_t j = i - h;
      while (j >= 0 && a[static_cast<size_t>(j)]->layer > v->layer) {
        a[static_cast<size_t>(j + h)] = std::move(a[static_cast<size_t>(j)]);
        j -= h;
      }
      a[static_cast<size_t>(j + h)] = std::move(v);
    }
  }
}

void SceneLayer::updateCooldowns() {
  // By index with the size read again: a stop tells the script, which may change the list.
  for (size_t i = 0; i < drawList_.size(); ++i) {
    std::shared_ptr<SceneItem> item = drawList_[i];
    if (item->kind != 11) continue;
    // {key, state, cover, colour}
    script::IntArray& s = script::objectAs<script::IntArray>(item->obj1);
    if (s.size() < 4) script::throwIndex(3, s.size());
    const int32_t key = s.data[0];
    switch (s.data[1]) {
      case 0: {
        const int32_t t = timerOf(key);
        if (t == -1) break;
        if (percentOf(t) >= 0)
          s.data[1] = 1;
        else
          stopTimer(key);
        break;
      }
      case 1: {
        const int32_t t = timerOf(key);
        if (t == -1) {
          item->counter = 0;
          s.data[1] = 2;
          break;
        }
        const int32_t p = percentOf(t);
        if (p < 0) {
          item->counter = 0;
          s.data[1] = 2;
          stopTimer(key);
        } else {
          s.data[2] = core::lowInt(int64_t{item->height} * (100 - int64_t{p}) / 100);
        }
        break;
      }
      case 2:
        if (item->counter >= 7) s.data[1] = 0;
        item->counter = core::wrapAdd(item->counter, 1);
        break;
      default: break;
    }
  }
}

void SceneLayer::updateNotices() {
  const int32_t screenWidth = core::ScreenSize::width;
  const gfx::Font& font = *gfx::TextSettings::defaultFont();
  const int32_t lineHeight = font.getHeight() + 2;

  const bool textWasEmpty = !textNoticeSlot;
  if (textNoticeSlot) {
    SceneItem& n = *textNoticeSlot;
    n.counter = core::wrapAdd(n.counter, 1);
    if (n.counter > 30) {
      if (n.x < screenWidth)
        n.x = s16(int64_t{n.x} + noticeSpeed);
      else
        textNoticeSlot.reset();
    }
  }
  if (textWasEmpty) {
    if (auto n = takeTextNotice()) {
      const auto& text = script::objectAs<script::StringObject>(n->obj1).text;
      const int64_t width = int64_t{setAt(n->param1).frameWidth(n->param2)} + font.stringWidth(text);
      n->x = s16(screenWidth - width);
      n->height = s16(lineHeight);
      n->counter = 0;
      textNoticeSlot = std::move(n);
    }
  }

  if (numberNoticeSlot) {
    SceneItem& n = *numberNoticeSlot;
    n.counter = core::wrapAdd(n.counter, 1);
    if (n.counter > 30) numberNoticeSlot.reset();
    return;
  }
  if (auto n = takeNumberNotice()) {
    // {set, base glyph, number}
    script::IntArray& record = script::objectAs<script::IntArray>(n->obj1);
    res::ImageSet& glyphs = setAt(record.at(0));
    const int32_t base = record.at(1), value = record.at(2);
    const int64_t width = int64_t{glyphs.frameWidth(base)} * digits(value) +
                          glyphs.frameWidth(core::wrapAdd(base, 10)) + setAt(n->param1).frameWidth(n->param2);
    n->x = s16(screenWidth - width);
    n->height = s16(lineHeight);
    n->counter = 0;
    numberNoticeSlot = std::move(n);
  }
}

void SceneLayer::refreshStatusText() {
  std::u16string text = statusText();
  // The same text keeps its object: no allocation on a tick that changes nothing.
  if (auto* current = script::objectIf<script::StringObject>(statusItem->obj1); current && current->text == text)
    return;
  statusItem->obj1 = script::makeString(std::move(text));
}

}  // namespace qxn::world
