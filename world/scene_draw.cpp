// Drawing the scene layer: the sorted list, the notices, the status line and the two text panels, each item by its
// kind. Some kinds step their own animation while drawn, at most once per frame count.
#include <string>

#include "core/countdown_timer.h"
#include "core/int32_ops.h"
#include "core/screen_size.h"
#include "gfx/draw_util.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "platform/errors.h"
#include "res/image_set.h"
#include "script/host_objects.h"
#include "world/game_world.h"
#include "world/scene_layer.h"
#include "world/unit_icon.h"

namespace qxn::world {
namespace {

using core::wrapAdd;
using core::wrapMul;
using core::wrapSub;

constexpr int32_t kTopLeft = 20, kBottomLeft = 36, kBottomRight = 40, kWhite = 0xFFFFFF;

// One log for all draws, created on first use, so that drawFailureCount and resetForTests refer to
// the same counts.
gfx::FailureLog& drawFailures() {
  static gfx::FailureLog log("[SCENE-ERR] ");
  return log;
}

std::u16string decimal(int32_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// Counts characters, so a minus sign is included: 120 gives 3 and -5 gives 2.
int32_t digits(int32_t n) { return static_cast<int32_t>(std::to_string(n).size()); }

const std::u16string& textOf(const script::Ref& ref) { return script::objectAs<script::StringObject>(ref).text; }

script::IntArray& intsOf(const script::Ref& ref) { return script::objectAs<script::IntArray>(ref); }

const gfx::TextMetrics& gameFont() { return *gfx::TextSettings::defaultFont(); }

// The clip as it was, back when the scope ends (also when a draw throws).
struct ClipGuard {
  gfx::Graphics& g;
  int x, y, w, h;
  explicit ClipGuard(gfx::Graphics& g)
      : g(g), x(g.getClipX()), y(g.getClipY()), w(g.getClipWidth()), h(g.getClipHeight()) {}
  ~ClipGuard() { g.setClip(x, y, w, h); }
};

// A panel without obj1 gives null, which both panel draws treat like an empty list.
PanelLines* panelLines(const SceneItem& panel) {
  return panel.obj1 ? &script::objectAs<PanelLines>(panel.obj1) : nullptr;
}

// The layout is computed on a line's first draw and kept in the line, so later frames of the
// scroll reuse it. Code that changes a line's text has to clear segments as well.
const gfx::SegmentList& laidOut(PanelLines::Line& line) {
  if (!line.segments)
    line.segments = gfx::TextRender::layoutRichText(line.text, SceneLayer::kPanelLayoutWidth, gameFont(), true);
  return *line.segments;
}

int32_t at(const std::vector<int32_t>& v, size_t i) {
  if (i >= v.size()) script::throwIndex(static_cast<int64_t>(i), v.size());
  return v[i];
}

// Drops the panel's first line with its colour and key.
void dropFirstLine(SceneItem& panel, PanelLines& lines) {
  // Entry i of the three lists belongs to the same line, so they must shrink together. The colours
  // and keys may already be empty, and erasing from an empty vector would be undefined.
  auto& colours = script::objectAs<PanelColours>(panel.obj2).colours;
  auto& keys = script::objectAs<PanelKeys>(panel.obj3).keys;
  lines.lines.erase(lines.lines.begin());
  if (!colours.empty()) colours.erase(colours.begin());
  if (!keys.empty()) keys.erase(keys.begin());
}

}  // namespace

int64_t SceneLayer::drawFailureCount() { return drawFailures().total(); }

void SceneLayer::resetForTests() {
  drawFailures().reset();
  setNoticePause(nullptr);
}

void SceneLayer::draw(gfx::Graphics& g, int32_t lo, int32_t hi) {
  // Remembers what is being drawn for the failure report; a negative value means the panels.
  int32_t kind = -1;
  try {
    // Items, notices and status are drawn only in the running state, the panels in every state. An
    // exception anywhere in the try ends the pass, so a failing list item also keeps the panels
    // from being drawn in it.
    if (state == stateRunning) {
      // A walk of its own per pass: an item drawn may remove itself or make a script change the list.
      std::vector<std::shared_ptr<SceneItem>> walk;
      // Borrows the member's buffer to avoid allocating on each pass. While it is away drawWalk_
      // is empty, so a draw entered from within this one works on a vector of its own.
      walk.swap(drawWalk_);
      walk.assign(drawList_.begin(), drawList_.end());
      struct Keep {
        std::vector<std::shared_ptr<SceneItem>>& walk;
        std::vector<std::shared_ptr<SceneItem>>& home;
        ~Keep() {
          // Cleared first so that no drawn item is kept alive until the next pass. The buffer then
          // goes home unless drawWalk_ has meanwhile got one at least as large.
          walk.clear();
          if (home.capacity() < walk.capacity()) home.swap(walk);
        }
      } keep{walk, drawWalk_};
      for (const auto& item : walk) {
        kind = item->kind;
        drawItem(g, item, lo, hi);
      }
      for (const auto* slot : {&textNoticeSlot, &numberNoticeSlot, &statusItem}) {
        // Needed although drawItem tests for null itself, because the kind is read before that
        // call.
        if (!*slot) continue;
        kind = (*slot)->kind;
        drawItem(g, *slot, lo, hi);
      }
    }
    kind = -1;
    drawPanels(g, lo, hi);
  } catch (...) {
    drawFailures().report(kind >= 0 ? "kind " + std::to_string(kind) : std::string("panels"),
                          std::current_exception());
  }
}

void SceneLayer::drawPanels(gfx::Graphics& g, int32_t lo, int32_t hi) {
  drawItem(g, panelA, lo, hi);
  drawItem(g, panelB, lo, hi);
}

void SceneLayer::drawItem(gfx::Graphics& g, const std::shared_ptr<SceneItem>& shared, int32_t lo, int32_t hi) {
  if (!shared) return;
  SceneItem& item = *shared;
  // Kinds 12 and 13 skip the layer test because their own functions use lo to choose between
  // backdrop and text.
  if (item.kind != 12 && item.kind != 13 && (item.layer < lo || item.layer > hi)) return;
  const int32_t x = item.x, y = item.y, w = item.width, h = item.height;
  switch (item.kind) {
    case 0:
    case 1: {
      std::shared_ptr<GameWorld> world = GameWorld::instance();
      if (!world) return;
      auto icon = world->icons().find(item.param1);
      // An icon that is not there, or is null, draws nothing and is not reported as a failure.
      if (icon == world->icons().end() || !icon->second) return;
      if (item.kind == 0)
        icon->second->draw(g, 0, 0);
      else
        icon->second->drawAnimation(g, x + (w >> 1), y + (h >> 1));
      return;
    }
    case 2:
    case 20: {
      if (item.param1 >= 0 && static_cast<size_t>(item.param1) >= imageSets_.size()) return;
      res::ImageSet& set = setAt(item.param1);
      // A frame number past the set's end is skipped quietly, as is a set index past the list, so
      // such an item does not end the pass.
      if (item.param2 >= set.frameCount()) return;
      // Kind 20 is kind 2 moved up by the panel shift; the item's own y is not changed.
      const int32_t top = item.kind == 20 ? wrapSub(y, panelShift()) : y;
      set.drawFrameAnchored(g, item.param2, x, top, item.transform, item.anchor);
      return;
    }
    case 3:
      g.setColor(item.param1);
      g.drawRect(x, y, w, h);
      return;
    case 4:
      g.setColor(item.param1);
      g.fillRect(x, y, w, h);
      return;
    case 5:
      g.setColor(item.param1);
      g.drawLine(x, y, x + w, y + h);
      return;
    case 6:
      g.setColor(item.param1);
      // The product is taken in 64 bits before the division. A param2 equal to kProgressScale
      // fills all w pixels and 0 fills none.
      g.fillRect(x, y, core::lowInt(int64_t{w} * item.param2 / kProgressScale), h);
      return;
    case 7:
      // setAt comes before the direct index below, which has no check of its own; the text call
      // takes the list's element and not the reference that setAt returns.
      setAt(item.param1);
      gfx::DrawUtil::drawImageFontText(&g, imageSets_[static_cast<size_t>(item.param1)], item.param2,
                                       textOf(item.obj1), x, y, item.transform, item.anchor);
      return;
    case 8:
      setAt(item.param1).drawFrameAnchored(g, item.param2, x, y, item.transform, item.anchor);
      // Moves the item after it is drawn, so a step shows from the next draw on.
      drawMotion(g, item);
      return;
    case 9: drawAnimation(g, item); return;
    case 10: drawIndicator(g, item); return;
    case 11: drawCooldown(g, item); return;
    case 12: drawPanelA(g, item, lo); return;
    case 13: drawPanelB(g, item, lo); return;
    case 14: drawCountdown(g, shared); return;
    case 15: drawTextNotice(g, item); return;
    case 16: drawNumberNotice(g, item); return;
    case 17: drawStatus(g, item); return;
    case 18: drawRichText(g, item); return;
    case 19: gfx::DrawUtil::fillTranslucentRect(g, item.param1, x, y, w, h); return;
    default: return;
  }
}

void SceneLayer::drawMotion(gfx::Graphics&, SceneItem& item) {
  // {axis, step, interval, distance, target, next time}
  script::IntArray& m = intsOf(item.obj1);
  // Slot 5 holds the frame count of the next step. Once a step is made it lies ahead by the
  // interval, so with a positive interval a second pass in the same frame does not move the item
  // again.
  if (frameCount < m.at(5)) return;
  m.at(5) = wrapAdd(frameCount, m.at(2));
  int16_t& coordinate = m.at(0) == 0 ? item.x : item.y;
  coordinate = static_cast<int16_t>(core::toInt16(wrapAdd(coordinate, m.at(1))));
  const int32_t step = m.at(1), target = m.at(4);
  // The direction decides the comparison, so a step that overshoots the target also counts as
  // arrival and is set back onto it below.
  if (!((step > 0 && coordinate >= target) || (step < 0 && coordinate <= target))) return;
  coordinate = static_cast<int16_t>(core::toInt16(target));
  // Turns the motion round. Moving from 10 to 20 with step 2 and distance 10, arrival gives target
  // 10, step -2 and distance -10; arrival at 10 then gives 20, 2 and 10 again.
  m.at(4) = wrapSub(target, m.at(3));
  m.at(1) = core::wrapNeg(step);
  m.at(3) = core::wrapNeg(m.at(3));
}

void SceneLayer::drawAnimation(gfx::Graphics& g, SceneItem& item) {
  script::IntArray& frames = intsOf(item.obj1);
  // The comparison is strict: with a stamp of 10 and param2 of 4 the frame changes at count 15.
  // Three frames run 0, 1, 2, 0.
  if (frameCount > wrapAdd(item.stamp, item.param2)) {
    item.counter = static_cast<int64_t>(item.counter) == static_cast<int64_t>(frames.size()) - 1
                       ? 0
                       : wrapAdd(item.counter, 1);
    item.stamp = frameCount;
  }
  // Tested after the step, so an inactive animation keeps its rhythm and resumes where it would
  // have been.
  if (!item.active || item.param1 < 0) return;
  const int32_t frame = frames.at(item.counter);
  // A negative entry in the frame list shows nothing for its turn.
  if (frame >= 0) setAt(item.param1).drawFrameAnchored(g, frame, item.x, item.y, item.transform, item.anchor);
}

void SceneLayer::drawIndicator(gfx::Graphics& g, SceneItem& item) {
  script::IntArray& a = intsOf(item.obj1);
  // The counter runs from 0 to 22 and moves on at most once in 8 frame counts, which gives a cycle
  // of 23 steps.
  if (wrapSub(frameCount, item.stamp) >= 8) {
    item.stamp = frameCount;
    item.counter = item.counter >= 22 ? 0 : wrapAdd(item.counter, 1);
  }
  const int32_t x = item.x, bottom = wrapAdd(item.y, item.height);
  const int32_t t = item.transform, anchor = item.anchor;
  if (item.param1 != 0) {
    int32_t w = 0;
    if (a.at(1) != -1) {
      res::ImageSet& first = setAt(a.at(0));
      first.drawFrameAnchored(g, a.at(1), x, bottom, t, anchor);
      w = first.frameWidth(a.at(1));
    }
    // Blinks by drawing on even counts only. Since 22 is followed by 0, the glyph stays lit for
    // two steps at the end of the cycle.
    if ((item.counter & 1) == 0)
      setAt(a.at(2)).drawFrameAnchored(g, wrapAdd(a.at(3), a.at(4)), wrapSub(x, w), wrapAdd(bottom, 1), t, anchor);
    return;
  }
  // Counts 0 to 6 show the glyph pair below, 7 to 13 the image and 14 to 22 nothing. Where slot 1
  // is -1 there is no image and the pair stays for the whole cycle.
  if (item.counter >= 7 && a.at(1) != -1) {
    if (item.counter <= 13) setAt(a.at(0)).drawFrameAnchored(g, a.at(1), x, item.y, t, anchor);
    return;
  }
  res::ImageSet& glyphs = setAt(a.at(2));
  const int32_t digit = wrapAdd(a.at(3), a.at(4));
  const int32_t w = glyphs.frameWidth(digit);
  // The frame ten past the base is drawn to the left of the digit, moved by the digit's width so
  // the two do not overlap.
  glyphs.drawFrameAnchored(g, wrapAdd(a.at(3), 10), wrapSub(x, w), bottom, t, anchor);
  glyphs.drawFrameAnchored(g, digit, x, bottom, t, anchor);
}

void SceneLayer::drawCooldown(gfx::Graphics& g, SceneItem& item) {
  // {key, state, cover, colour}
  script::IntArray& s = intsOf(item.obj1);
  const int32_t x = item.x, y = item.y, w = item.width, h = item.height;
  setAt(item.param1).drawFrameAnchored(g, item.param2, x, y, item.transform, kTopLeft);
  const int32_t coolState = s.at(1);
  if (coolState == 1) {
    const int32_t cover = s.at(2);
    // The cover is measured from the bottom edge: with y 10, h 20 and a cover of 5 it starts at
    // 25, so it sinks as the value falls.
    gfx::DrawUtil::fillTranslucentRect(g, s.at(3), x, wrapSub(y + h, cover), w, cover);
  } else if (coolState == 2) {
    g.setColor(kWhite);
    // Counts 0 and 1 draw the inner frame, 2 and 3 both frames, 4 and 5 only the outer one, so the
    // outline seems to spread. Other counts draw none.
    const int32_t c = item.counter;
    if (c >= 0 && c <= 1) {
      g.drawRect(x, y, w - 1, h - 1);
    } else if (c >= 2 && c <= 3) {
      g.drawRect(x - 1, y - 1, w + 1, h + 1);
      g.drawRect(x, y, w - 1, h - 1);
    } else if (c >= 4 && c <= 5) {
      g.drawRect(x - 1, y - 1, w + 1, h + 1);
    }
  }
}

void SceneLayer::drawPanelBackdrop(gfx::Graphics& g, const SceneItem& item) {
  constexpr int32_t top = static_cast<int32_t>(kBackdropTop.size()), bottomRows = kBackdropBottom.size();
  const int32_t colour = item.param1, y = item.y, height = item.height;
  // The backdrop is offset from the item: x 50 and width 100 give a strip from 43 that is 106
  // wide. It covers height + 1 rows, and bottom is the first row below it.
  const int32_t left = item.x - 7, w = item.width + 6, bottom = y + height + 1;
  // A panel too low to hold both sets of inset rows with a row between them gets a plain rectangle
  // instead.
  if (w > 0 && top + bottomRows < height + 1) {
    for (int32_t i = 0; i < top; ++i) {
      const int32_t inset = kBackdropTop[static_cast<size_t>(i)];
      gfx::DrawUtil::fillTranslucentRect(g, colour, left + inset, y + i, w - 2 * inset, 1);
    }
    for (int32_t i = 0; i < bottomRows; ++i) {
      // The table is read from its end, so its first entry belongs to the lowest row.
      const int32_t inset = kBackdropBottom[static_cast<size_t>(bottomRows - 1 - i)];
      gfx::DrawUtil::fillTranslucentRect(g, colour, left + inset, bottom - bottomRows + i, w - 2 * inset, 1);
    }
    // Fills exactly the rows the two loops left out. The colour is translucent, so a row painted
    // twice would show darker.
    gfx::DrawUtil::fillTranslucentRect(g, colour, left, y + top, w, height + 1 - top - bottomRows);
  } else {
    gfx::DrawUtil::fillTranslucentRect(g, colour, left, y, w, height + 1);
  }
}

void SceneLayer::drawPanelA(gfx::Graphics& g, SceneItem& item, int32_t lo) {
  PanelLines* lines = panelLines(item);
  if (!lines || lines->lines.empty()) return;
  // A pass that starts at layer 99 or below paints just the backdrop; one that starts higher
  // paints and moves the text. The scroll state is therefore touched in the text pass only.
  if (lo <= 99) {
    drawPanelBackdrop(g, item);
    return;
  }
  ClipGuard clip(g);
  g.setClip(item.x, item.y, item.width, item.height);
  const gfx::SegmentList& line = laidOut(lines->lines.front());
  const int32_t colour = at(script::objectAs<PanelColours>(item.obj2).colours, 0);
  // The text enters at the right edge and moves left by 4 pixels per frame count since the stamp.
  const int32_t e = wrapMul(wrapSub(frameCount, item.stamp), 4);
  const int32_t fh = gameFont().getHeight();
  const int32_t r = gfx::TextRender::drawSegments(&g, line, wrapSub(item.x + item.width, e),
                                                  (item.y + (item.height >> 1)) - (fh >> 1), colour, 0, false,
                                                  kTopLeft);
  // The line ends 20 pixels before width plus the value drawSegments returned. With width 200 and
  // r 120 the limit is 300, passed at e = 304 after 76 frames.
  if (int64_t{e} > int64_t{item.width} + r - 20) {
    if (!script::objectAs<PanelKeys>(item.obj3).keys.empty()) {
      // The key is copied and taken out of the map before dropFirstLine erases it from the key
      // list; afterwards it could no longer be found.
      auto key = script::objectAs<PanelKeys>(item.obj3).keys.front();
      if (item.obj4) script::objectAs<script::MapObject>(item.obj4).map.remove(script::ScriptKey(key));
    }
    dropFirstLine(item, *lines);
    // The next line starts its own scroll from the right edge.
    item.stamp = frameCount;
  }
}

void SceneLayer::drawPanelB(gfx::Graphics& g, SceneItem& item, int32_t lo) {
  PanelLines* lines = panelLines(item);
  if (!lines || lines->lines.empty()) return;
  if (lo <= 99) {
    drawPanelBackdrop(g, item);
    return;
  }
  ClipGuard clip(g);
  g.setClip(item.x, item.y, item.width, item.height);
  const auto& colours = script::objectAs<PanelColours>(item.obj2).colours;
  const int32_t fh = gameFont().getHeight();
  const int32_t q = item.height >> 2, half = item.height / 2;
  const int32_t lead = 2 - fh / 2;
  auto drawLine = [&](size_t i, int32_t top) {
    // A missing line is normal, as the third often is, and is skipped. A line without a colour is
    // an error that at() throws.
    if (i >= lines->lines.size()) return;
    gfx::TextRender::drawSegments(&g, laidOut(lines->lines[i]), item.x, top, at(colours, i), 0, false, kTopLeft);
  };
  // Phase 0 rests with two lines around one and three quarters of the height: with height 40 they
  // are at 10 and 30. After more than 20 frame counts phase 1 begins.
  if (item.param2 == 0) {
    drawLine(0, item.y + q + lead);
    drawLine(1, item.y + half + q + lead);
    if (wrapSub(frameCount, item.stamp) > 20) {
      item.param2 = 1;
      item.stamp = frameCount;
    }
    return;
  }
  const int32_t d = wrapMul(wrapSub(frameCount, item.stamp), 2);
  drawLine(0, wrapSub(item.y + q, d) + lead);
  drawLine(1, wrapSub(item.y + half + q, d) + lead);
  // The third line starts one half below the second, outside the clip, and comes into view as all
  // three move up by 2 pixels per frame count.
  drawLine(2, wrapSub(item.y + item.height + q, d) + lead);
  // The scroll ends once d exceeds the font's height: with a height of 16 that is d = 18, after 9
  // frames. Only then is the first line dropped and the panel at rest again.
  if (fh >= d) return;
  item.param2 = 0;
  auto& keys = script::objectAs<PanelKeys>(item.obj3).keys;
  auto& map = script::objectAs<script::MapObject>(item.obj4).map;
  // When the last line goes, the whole map is cleared. Otherwise the first key is removed, unless
  // the map's second key holds the same value, in which case it stays.
  if (lines->lines.size() < 2) {
    map.clear();
  } else if (map.size() >= 2 && !keys.empty()) {
    const script::Ref second = map.keyAt(1).ref();
    const auto* secondKey = script::objectIf<SceneTextKey>(second);
    if (!secondKey || secondKey->value != keys.front()->value) map.remove(script::ScriptKey(keys.front()));
  }
  dropFirstLine(item, *lines);
  // With panel B empty, panel A moves so that their bottom edges meet: B at 100 with height 40 and
  // an A of height 18 give A the y 122.
  if (lines->lines.empty() && panelA) panelA->y = static_cast<int16_t>(core::toInt16(item.y + item.height - panelA->height));
}

void SceneLayer::drawCountdown(gfx::Graphics& g, const std::shared_ptr<SceneItem>& shared) {
  SceneItem& item = *shared;
  int32_t s = core::CountdownTimer::remainingSeconds(script::objectAs<script::BoxedInt>(item.obj1).value);
  if (s < 0) s = 0;
  res::ImageSet& set = setAt(item.param1);
  gfx::DrawUtil::drawImageFontText(&g, imageSets_[static_cast<size_t>(item.param1)], item.param2, decimal(s), item.x,
                                   item.y, item.transform, item.anchor);
  // Puts the mark after the number, taking each digit to be as wide as the first frame. For 75 at
  // x 50 with frames 8 wide that is 50 + 2 * 8 = 66.
  const int32_t quoteX = wrapAdd(item.x, wrapMul(digits(s), set.frameWidth(item.param2)));
  gfx::TextRender::drawOutlinedString(g, u"'", quoteX, item.y, kWhite, 0, item.anchor);
  if (s != 0) return;
  // The tag is copied before the item leaves the scene, as the command still needs it. Removing
  // the item first means later passes don't find it and the end is sent once.
  const script::Ref tag = item.obj2;
  removeItem(item.id);
  // Sent from the paint while the game thread waits for it holding no monitor: the layer's lock, then the VM's.
  gameCommand(CMD_COUNTDOWN_ENDED, tag);
}

void SceneLayer::drawTextNotice(gfx::Graphics& g, SceneItem& item) {
  // One item height above the panel base, where drawNumberNotice has its own base, so the two
  // notices don't cover each other.
  const int32_t base = wrapSub(panelBase(), item.height);
  // The first two counts show a white block in place of the content, a short flash. The counter is
  // only read here.
  if (item.counter < 2) {
    g.setColor(kWhite);
    g.fillRect(item.x, base - item.height, item.width, item.height);
    return;
  }
  res::ImageSet& icon = setAt(item.param1);
  icon.drawFrameAnchored(g, item.param2, item.x, base, 0, kBottomLeft);
  const int32_t textX = wrapAdd(item.x, icon.frameWidth(item.param2));
  gfx::TextRender::drawOutlinedString(g, textOf(item.obj1), textX, base,
                                      script::objectAs<script::BoxedInt>(item.obj2).value, 0, kBottomLeft);
  // The number is optional. Its record holds the image set, the set's base frame and the value.
  if (!item.obj3) return;
  script::IntArray& record = intsOf(item.obj3);
  const int32_t n = record.at(0), b = record.at(1), v = record.at(2);
  if (v > 0) {
    res::ImageSet& glyphs = setAt(n);
    // The leading glyph has to stand left of the whole number. For 25 with digits 8 wide and a
    // glyph 6 wide the span is 22, so it starts 22 pixels before the text.
    const int32_t span = wrapAdd(wrapMul(digits(v), glyphs.frameWidth(b)), glyphs.frameWidth(wrapAdd(b, 10)));
    glyphs.drawFrameAnchored(g, wrapAdd(b, 10), wrapSub(textX, span), base + 1, 0, kBottomLeft);
  }
  setAt(n);
  gfx::DrawUtil::drawImageFontText(&g, imageSets_[static_cast<size_t>(n)], b, decimal(v), textX, base + 1, 0,
                                   kBottomRight);
}

void SceneLayer::drawNumberNotice(gfx::Graphics& g, SceneItem& item) {
  const int32_t base = panelBase();
  if (item.counter < 2) {
    g.setColor(kWhite);
    g.fillRect(item.x, base - item.height, item.width, item.height);
    return;
  }
  res::ImageSet& icon = setAt(item.param1);
  icon.drawFrameAnchored(g, item.param2, item.x, base, 0, kBottomLeft);
  int32_t x1 = wrapAdd(item.x, icon.frameWidth(item.param2));
  script::IntArray& record = intsOf(item.obj1);
  const int32_t n = record.at(0), b = record.at(1), v = record.at(2);
  res::ImageSet& glyphs = setAt(n);
  // Zero gets the leading glyph here too, whereas the text notice draws it only above zero. The
  // number starts after it, or directly after the icon when the value is negative.
  if (v >= 0) {
    glyphs.drawFrameAnchored(g, wrapAdd(b, 10), x1, base, 0, kBottomLeft);
    x1 = wrapAdd(x1, glyphs.frameWidth(wrapAdd(b, 10)));
  }
  gfx::DrawUtil::drawImageFontText(&g, imageSets_[static_cast<size_t>(n)], b, decimal(v), x1, base, 0, kBottomLeft);
}

void SceneLayer::drawStatus(gfx::Graphics& g, SceneItem& item) {
  const auto* text = script::objectIf<script::StringObject>(item.obj1);
  if (!text || text->text.empty()) return;
  std::shared_ptr<gfx::Font> font = g.getFont() ? g.getFont() : gfx::TextSettings::defaultFont();
  const int32_t fh = font->getHeight(), anchor = item.anchor;
  int32_t x = item.x, y = item.y;
  // The lower edge follows from the anchor, because y may be the top, the baseline or the bottom.
  // Below the baseline a quarter of the font's height is allowed.
  const int32_t bottom = (anchor & gfx::Graphics::BOTTOM) ? y : (anchor & gfx::Graphics::BASELINE) ? y + fh / 4 : y + fh;
  const int32_t maxBottom = core::ScreenSize::height - 15;
  if (bottom > maxBottom) y -= bottom - maxBottom;
  const int32_t w = font->stringWidth(text->text);
  const int32_t right = (anchor & gfx::Graphics::RIGHT) ? x : (anchor & gfx::Graphics::HCENTER) ? x + w / 2 : x + w;
  const int32_t maxRight = core::ScreenSize::width - 31;
  // Moves the text left by just the excess. Centred at 200 with width 100 on a screen 240 wide, it
  // ends at 250 against a limit of 209, so x becomes 159.
  if (right > maxRight) x -= right - maxRight;
  gfx::TextRender::drawOutlinedString(g, text->text, x, y, item.param1, item.param2, anchor);
}

void SceneLayer::drawRichText(gfx::Graphics& g, SceneItem& item) {
  // {outlined, follow panels, colour, outline colour, offset}
  script::IntArray& p = intsOf(item.obj2);
  const std::u16string& text = textOf(item.obj1);
  std::shared_ptr<gfx::Font> own = item.obj3 ? script::hostedObject<gfx::Font>(item.obj3) : nullptr;
  struct FontBack {
    gfx::Graphics& g;
    // Sets the default font and not the one that was active before, and does so on an exception as
    // well, so later items don't inherit this item's font.
    ~FontBack() { g.setFont(gfx::TextSettings::defaultFont()); }
  } back{g};
  if (own) g.setFont(own);
  const gfx::TextMetrics& font = own ? *own : gameFont();
  int32_t y = item.y;
  // An item that follows the panels ignores its own y: a base of 300, height 40 and offset 5 give
  // 255.
  if (p.at(1) == 1) y = wrapSub(wrapSub(panelBase(), item.height), p.at(4));
  // Laid out anew on each draw, unlike panel lines. The same font must measure and draw, or the
  // segments would not fit their places.
  const gfx::SegmentList segments = gfx::TextRender::layoutRichText(text, core::ScreenSize::width, font, true);
  gfx::TextRender::drawSegmentsWithFont(&g, segments, item.x, y, p.at(2), p.at(3), p.at(0) == 1, item.anchor, font);
}

}  // namespace qxn::world
