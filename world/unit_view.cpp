/*
 * Holds and draws what a unit shows on the map: position, animations, name plate, speech, floating
 * texts and bars. Each update() saves the old position, moves the unit through the mover or by
 * free walking, then ticks animations and popups; draw() places things between the saved and the
 * new position. Placement relies on one rectangle around the playing animations, relative to the
 * unit and measured again when a dirty flag asks for it. Loops that can run the unit's script go
 * by index and hold what they use, since the script may change the lists.
 */
#include "world/unit_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "core/countdown_timer.h"
#include "core/geometry.h"
#include "core/global_vars.h"
#include "core/int32_ops.h"
#include "core/screen_size.h"
#include "core/world_frame.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "res/animation_player.h"
#include "res/image_set.h"
#include "script/host_objects.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/unit.h"
#include "world/world_clock.h"
#include "world/world_settings.h"

namespace qxn::world {
namespace {

// Clamps where a plain cast would wrap: 3000000000 becomes 2147483647, so a coordinate far out
// keeps its sign.
int32_t saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool isDirection(int32_t d) { return d >= 0 && d <= 3; }
// Both lookups need isDirection(d) to hold, as they do not check the index. The table stores x and
// y in pairs, so direction 3 reads entries 6 and 7.
int32_t stepX(int32_t d) { return core::Geometry::kDirectionVectors[static_cast<size_t>(d * 2)]; }
int32_t stepY(int32_t d) { return core::Geometry::kDirectionVectors[static_cast<size_t>(d * 2 + 1)]; }

// Interpolated coordinate between the tick's start and its logical value.
int32_t drawnCoordinate(int32_t sentinel, int32_t prev, int32_t now) {
  // A sentinel of INT32_MIN switches interpolation off, so a unit without an earlier position
  // appears right where it is.
  if (sentinel == INT32_MIN) return now;
  const int64_t delta = int64_t{now} - prev;
  // A longer jump is shown at once; sliding across the map would look like a very fast walk.
  if (delta > UnitView::MAX_INTERPOLATED_STEP || delta < -UnitView::MAX_INTERPOLATED_STEP) return now;
  if (delta != 0) core::WorldFrame::paintChanged = true;
  // Half way through a tick, at 50 percent, a move from 100 to 110 is drawn at 105. The product is
  // formed in 64 bits.
  return saturate(prev + delta * core::WorldFrame::interpolationPercent.load() / 100);
}

std::shared_ptr<MapView> currentMapView() {
  std::shared_ptr<GameWorld> world = GameWorld::instance();
  return world ? world->mapView() : nullptr;
}

constexpr int32_t kPlateAnchor = gfx::Graphics::BOTTOM | gfx::Graphics::LEFT;  // 0x24
constexpr int32_t kIconAnchor = gfx::Graphics::VCENTER | gfx::Graphics::LEFT;   // 6
// Free walking's sides of a blocked primary direction, by direction.
constexpr std::array<int32_t, 4> kFirstSide{2, 3, 3, 2};
constexpr std::array<int32_t, 4> kSecondSide{1, 0, 0, 1};

}  // namespace

UnitView::UnitView() : boundsOut_(script::makeIntArray(4)), mover_(*this) {}
UnitView::~UnitView() = default;

void UnitView::bind(const std::shared_ptr<Unit>& unit) {
  unit_ = unit;
  mover_.bind(unit);
}

// ---- ticking ----

void UnitView::update() {
  // Saved before any motion, because drawing interpolates from these values to the new ones.
  prevX_ = x_;
  prevY_ = y_;
  if (motionEnabled_) {
    // An active mover takes precedence: free walking is skipped meanwhile, even when moving_ is
    // set.
    if (mover_.isActive()) {
      std::shared_ptr<Unit> owner = unit();
      if (owner && owner->typeByte() == Unit::OWN_ROLE) computeStep();
      mover_.step();
    } else if (moving_) {
      // Must run before freeWalkStep(), which reads the stepPixels_ worked out here.
      computeStep();
      freeWalkStep();
    }
  }
  // Collected anew on each update; isBusy() reports the result until the next one.
  eventPending_ = false;
  // By index with the size re-read: an end event runs the unit's script, which may change the list.
  for (size_t i = 0; i < animations_.size(); ++i) {
    // The copy keeps the player alive should its own tick lead to its removal from the list.
    std::shared_ptr<res::AnimationPlayer> player = animations_[i];
    player->tick();
    if (player->hasPendingEvent()) eventPending_ = true;
  }
  popups_.tick();
  if (speechTimer_ != -1 && core::CountdownTimer::remainingMs(speechTimer_) <= 0) {
    speechTimer_ = -1;
    speechLines_.reset();
  }
}

// Both axes test prevX_ for the sentinel, so interpolation is switched off for both together.
int32_t UnitView::drawX() const { return drawnCoordinate(prevX_, prevX_, x_); }
int32_t UnitView::drawY() const { return drawnCoordinate(prevX_, prevY_, y_); }
bool UnitView::isBusy() const { return eventPending_ || popups_.hasActive(); }

// ---- drawing ----

void UnitView::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  if (!drawn_) return;
  const int32_t sx = core::wrapSub(drawX(), cameraX), sy = core::wrapSub(drawY(), cameraY);
  // Just the animations shake, at ax and ay. Plate, popups, speech and bars stay at sx and sy and
  // remain readable.
  int32_t ax = sx, ay = sy;
  if (!shakes_.empty()) {
    // Shakes run one after another: the front entry plays until its count is reached, and the
    // others wait. The fourth element counts the steps done.
    std::array<int32_t, 4>& shake = shakes_.front();
    if (isDirection(shake[0])) {
      ax = saturate(ax + int64_t{core::Geometry::directionAxis(0, shake[0], shake[3])} * shake[2]);
      ay = saturate(ay + int64_t{core::Geometry::directionAxis(1, shake[0], shake[3])} * shake[2]);
    }
    const int32_t tick = WorldClock::current().tick();
    // Advances once per clock tick, however many frames are drawn within it.
    if (tick != shakeFrame_) {
      shakeFrame_ = tick;
      // With a count of 3 the entry is erased when this reaches 3. The erase ends the life of the
      // element behind the reference, so shake must not be used after it.
      shake[3] = core::wrapAdd(shake[3], 1);
      // At or past: a shake queued with no count ends too.
      if (shake[3] >= shake[1]) shakes_.erase(shakes_.begin());
    }
  }
  std::shared_ptr<MapView> mapView = currentMapView();
  // Chooses the depth of the plate: 2 draws it beneath popups and animations, 1 right after the
  // animations, 0 hands it to the map view's overlays, and other values do the same with the
  // second list.
  const int32_t order = plateOptions_[5];
  if (order == 2) drawNamePlate(g, sx, sy, false, false);
  popups_.draw(g, sx, sy, true, mapView.get());
  for (size_t i = 0; i < animations_.size(); ++i) {
    std::shared_ptr<res::AnimationPlayer> player = animations_[i];
    player->draw(g, ax, ay);
  }
  if (order == 1) drawNamePlate(g, sx, sy, false, false);
  else if (order == 0) drawNamePlate(g, sx, sy, true, false);
  else drawNamePlate(g, sx, sy, true, true);
  popups_.draw(g, sx, sy, false, mapView.get());
  if (speechLines_ && mapView) {
    if (boundsDirty_) measureBounds();
    // Raises the speech above the body and one default line per plate row: a height of 60, two
    // rows and a font height of 16 give 92.
    const int64_t lift = int64_t{bounds_[3]} + int64_t{static_cast<int32_t>(plateRows_.size())} *
                                                 gfx::TextSettings::defaultFont()->getHeight();
    mapView->addStringListOverlay(*speechLines_, sx, saturate(sy - lift), true);
  }
  drawBars(g, sx, sy);
}

void UnitView::drawNamePlate(gfx::Graphics& g, int32_t sx, int32_t sy, bool deferred, bool secondList) {
  if (!plateShown_) {
    plateHeight_ = 0;
    return;
  }
  if (boundsDirty_) measureBounds();
  const int32_t dx = plateOptions_[3], dy = plateOptions_[4];
  int64_t anchorX, anchorY;
  // Mode 0 centres on the measured bounds: with sx 100, a left edge of -20 and a width of 40, the
  // anchor is 100 plus the offset. Modes 1 and 2 centre on the unit itself, and the default
  // ignores the offsets as well.
  switch (plateOptions_[0]) {
    case 0:
      anchorX = int64_t{sx} + bounds_[0] + bounds_[2] / 2 + dx;
      anchorY = int64_t{sy} + bounds_[1] + dy;
      break;
    case 1:
      anchorX = int64_t{sx} + dx;
      anchorY = int64_t{sy} + dy;
      break;
    case 2:
      anchorX = int64_t{sx} + dx;
      anchorY = int64_t{sy} + bounds_[1] + dy;
      break;
    default:
      anchorX = sx;
      anchorY = sy;
      break;
  }
  const int32_t X = saturate(anchorX);
  int32_t Y = saturate(anchorY);
  std::shared_ptr<MapView> mapView = deferred ? currentMapView() : nullptr;
  const std::shared_ptr<gfx::Font>& font = gfx::TextSettings::defaultFont();
  const int32_t lineHeight = font->getHeight();
  const int32_t style = plateOptions_[2];
  // By index, the row read again after each icon: resolving an icon runs the unit's script, which may change the
  // rows.
  for (size_t r = 0; r < plateRows_.size(); ++r) {
    // X is the middle of the text alone. Icons are added to its left and do not shift it.
    const int32_t left = saturate(int64_t{X} - font->stringWidth(plateRows_[r].text) / 2);
    int32_t rowHeight = lineHeight;
    // Held by value, so the image set outlives a script that removes the row during the icon loop.
    if (std::shared_ptr<res::ImageSet> images = plateRows_[r].imageSet) {
      int32_t iconLeft = left;
      for (size_t i = 0; r < plateRows_.size() && i < plateRows_[r].icons.size(); ++i) {
        const int32_t frames = resolveIconFrames(plateRows_[r].icons[i]);
        // One icon can be two frames on top of each other: the high half is drawn first, beneath
        // the low one, and is skipped when negative.
        const int32_t high = core::shr(frames, 16), low = frames & 0xFFFF;
        // Icons grow leftwards from the text: with left at 100 and widths of 16 and 20 they start
        // at 84 and 64.
        iconLeft = core::wrapSub(iconLeft, images->frameWidth(low));
        rowHeight = std::max(rowHeight, images->frameHeight(low));
        // Uses the tallest height met so far, so a taller icon further on does not move those
        // already placed. With Y 200 and a height of 24 the centre line is 188.
        const int32_t iconY = core::wrapSub(Y, rowHeight / 2);
        if (deferred) {
          if (mapView) {
            if (high >= 0) mapView->addImageOverlay(images, high, iconLeft, iconY, kIconAnchor, secondList);
            mapView->addImageOverlay(images, low, iconLeft, iconY, kIconAnchor, secondList);
          }
        } else {
          if (high >= 0) images->drawFrameAnchored(g, high, iconLeft, iconY, 0, kIconAnchor);
          images->drawFrameAnchored(g, low, iconLeft, iconY, 0, kIconAnchor);
        }
      }
      // The script may have removed this row, so the reference below is taken after the icons are
      // done.
      if (r >= plateRows_.size()) break;
    }
    const PlateRow& row = plateRows_[r];
    // Style 0 is outlined and 1 plain. Another style draws no text, yet the row still takes up its
    // height.
    if (style == 0 || style == 1) {
      if (deferred) {
        if (mapView) mapView->addTextOverlay(row.text, left, Y, row.colour, 0, kPlateAnchor, style == 0, secondList);
      } else if (style == 0) {
        gfx::TextRender::drawOutlinedString(g, row.text, left, Y, row.colour, 0, kPlateAnchor);
      } else {
        g.setColor(row.colour);
        gfx::TextRender::drawPlainString(g, row.text, left, Y, kPlateAnchor);
      }
    }
    // Rows stack upwards, the first one lowest: from Y 200, a height of 16 and a gap of 2 put the
    // next row at 182.
    Y = saturate(int64_t{Y} - rowHeight - plateOptions_[1]);
  }
  // Distance from the top of the bounds up to where a further row would go: sy 300, a top of -60
  // and a final Y of 204 give 36.
  plateHeight_ = saturate(int64_t{sy} + bounds_[1] - Y);
}

// Halves from 10000 up are codes which the unit's script turns into frame numbers; smaller ones
// are frame numbers already. In 0x27100005 the high half is 10000 and gets resolved, while the low
// half stays 5. Without a unit the value comes back unchanged.
int32_t UnitView::resolveIconFrames(int32_t packed) {
  int32_t high = core::shr(packed, 16), low = packed & 0xFFFF;
  if (high <= 9999 && low <= 9999) return packed;
  std::shared_ptr<Unit> owner = mover_.unit();
  if (!owner) return packed;
  if (high >= 10000) high = owner->resolveValue(RESOLVE_ICON_COMMAND, high);
  if (low >= 10000) low = owner->resolveValue(RESOLVE_ICON_COMMAND, low);
  // Masking the low half keeps a negative or large script result from spilling into the high half.
  return core::shl(high, 16) | (low & 0xFFFF);
}

void UnitView::drawBars(gfx::Graphics& g, int32_t sx, int32_t sy) {
  std::shared_ptr<Unit> owner = unit();
  if (!owner || owner->typeByte() != Unit::NPC_C) return;
  // -1 means not read yet; after that the stored value is reused. A value of 1 turns the bars off,
  // despite the name.
  if (needDrawBarsGlobal == -1) needDrawBarsGlobal = core::GlobalVars::getInt("NEED_DRAW_HP_MP_2011");
  if (needDrawBarsGlobal == 1) return;
  // -1 means undecided, 1 that the unit's uid is a key of the bag, 0 that it is not. While the
  // world or the bag is missing it stays -1, so the next draw looks again.
  if (attendantState_ == -1) {
    std::shared_ptr<GameWorld> world = GameWorld::instance();
    if (!world) return;
    // Another kind of object under the name counts as no bag yet.
    auto* bag = script::objectIf<script::MapObject>(world->getData(u"vmDataAttendantBag"));
    if (!bag) return;
    attendantState_ = bag->map.indexOf(script::ScriptKey(script::makeInt(owner->uid()))) >= 0 ? 1 : 0;
  }
  if (attendantState_ != 1) return;
  const bool wide = core::ScreenSize::width.load() >= 480;
  // The wide size fits the four-colour tables: their rows are drawn 1 to 4 pixels below the
  // frame's top, within a height of 5.
  if (wide) {
    barWidth = 40;
    barHeight = 5;
  }
  if (boundsDirty_) measureBounds();
  const int32_t W = barWidth, H = barHeight;
  const int32_t left = core::wrapSub(sx, W / 2);
  // Leaves room for both bars above the body and one text line: sy 300, a height of 60, no plate
  // offset, a font height of 16 and bars of 5 give 210. The second bar then starts at 217.
  const int32_t top = saturate(int64_t{sy} - bounds_[3] - plateOptions_[4] -
                               gfx::TextSettings::defaultFont()->getHeight() - 2 * H - 4);
  static constexpr std::array<int32_t, 4> kHpWide{0xFF855B, 0xFF3919, 0xB10000, 0xCF0058};
  static constexpr std::array<int32_t, 2> kHpNarrow{0xFF4200, 0xBC0017};
  static constexpr std::array<int32_t, 4> kMpWide{0x57E1FF, 0x1C9CFF, 0x0051D2, 0x00A2FF};
  static constexpr std::array<int32_t, 2> kMpNarrow{0x00CCFF, 0x00A2FF};
  // Draws one bar; rows holds one colour for each pixel line of the filling, from the top down.
  auto frame = [&](int32_t frameTop, int32_t border, int32_t value, int32_t max, std::span<const int32_t> rows) {
    g.setColor(0xFFFFFF);
    g.fillRect(left, frameTop, W, H);
    g.setColor(border);
    g.drawRect(left, frameTop, W, H);
    // An unknown or zero maximum leaves an empty frame and avoids a division by zero.
    if (max == 0) return;
    const int32_t x1 = core::wrapAdd(left, 1);
    // The filling is scaled to the width inside the border: 50 of 200 at width 40 gives 50 * 38 /
    // 200 = 9 pixels past x1.
    const int32_t x2 = saturate(int64_t{x1} + int64_t{value} * (W - 2) / max);
    for (size_t i = 0; i < rows.size(); ++i) {
      g.setColor(rows[i]);
      const int32_t rowY = core::wrapAdd(frameTop, static_cast<int32_t>(i) + 1);
      g.drawLine(x1, rowY, x2, rowY);
    }
  };
  frame(top, 0x222222, owner->hp(), owner->hpMax(),
        wide ? std::span<const int32_t>(kHpWide) : std::span<const int32_t>(kHpNarrow));
  frame(core::wrapAdd(top, H + 2), 0x000000, owner->mp(), owner->mpMax(),
        wide ? std::span<const int32_t>(kMpWide) : std::span<const int32_t>(kMpNarrow));
}

void UnitView::measureBounds() {
  // With nothing playing the rectangle stays all zero, which callers can read as a unit without a
  // visible body.
  bounds_ = {0, 0, 0, 0};
  for (const auto& player : animations_) {
    // A player without its set has no frame yet.
    if (!player->isPlaying() || !player->animationSet()) continue;
    const std::array<int32_t, 4> b = player->currentBounds();
    core::Geometry::unionRect(bounds_, b);
  }
  boundsDirty_ = false;
}

// ---- position and state ----

void UnitView::setPosition(int32_t x, int32_t y) {
  // The previous position is left alone, so a short change is drawn as a glide and one beyond
  // MAX_INTERPOLATED_STEP as a jump.
  x_ = x;
  y_ = y;
}

void UnitView::setWalkVector(bool on, double vx, double vy) {
  // The fractions survive a change of vector while the mode stays on, so frequent steering loses
  // no distance. Entering or leaving the mode clears them.
  if (!(vectorMode_ && on)) carryX_ = carryY_ = 0;
  vectorMode_ = on;
  vectorX_ = vx;
  vectorY_ = vy;
}

// ---- animations ----

void UnitView::addAnimation(std::shared_ptr<res::AnimationPlayer> player) {
  if (!player) return;
  // The table keeps the first player of a name; the list keeps them all.
  animationByName_.emplace(player->name(), player);
  // Moved from last, since the table entry above still needs the pointer and its name.
  animations_.push_back(std::move(player));
}

// Takes out the table entry and the first list entry of that name; further players with the same
// name stay in the list.
void UnitView::removeAnimation(const std::string& name) {
  animationByName_.erase(name);
  auto it = std::find_if(animations_.begin(), animations_.end(), [&](const auto& p) { return p->name() == name; });
  if (it != animations_.end()) animations_.erase(it);
}

std::shared_ptr<res::AnimationPlayer> UnitView::animation(const std::string& name) const {
  auto it = animationByName_.find(name);
  return it == animationByName_.end() ? nullptr : it->second;
}

bool UnitView::hasAnimation(const std::string& name) const { return animationByName_.count(name) != 0; }

bool UnitView::animationMeetsCount(const std::string& name) const {
  std::shared_ptr<res::AnimationPlayer> p = animation(name);
  return p && p->animationSet() && p->meetsAnimationCount(WorldSettings::animationCountThreshold.load());
}

std::vector<std::string> UnitView::animationNames() const {
  std::vector<std::string> names;
  names.reserve(animationByName_.size());
  for (const auto& entry : animationByName_) names.push_back(entry.first);
  return names;
}

// List order decides between several candidates, so sortAnimations() can change the answer.
std::shared_ptr<res::AnimationPlayer> UnitView::mainAnimation() const {
  for (const auto& p : animations_)
    if (p->isPlaying() && !p->isAuxiliary()) return p;
  return nullptr;
}

void UnitView::startAnimation(const std::string& name) {
  if (auto p = animation(name)) p->setPlaying(true);
}
void UnitView::stopAnimation(const std::string& name) {
  if (auto p = animation(name)) p->setPlaying(false);
}
void UnitView::setAnimationAuxiliary(const std::string& name) {
  if (auto p = animation(name)) p->setAuxiliary(true);
}
void UnitView::setAnimationDrawOrder(const std::string& name, int32_t order) {
  if (auto p = animation(name)) p->setDrawOrder(order);
}

// Puts lower orders first, so higher ones are drawn later and on top. Players of equal order may
// trade places: 2a, 2b, 1 becomes 1, 2b, 2a.
void UnitView::sortAnimations() {
  for (size_t i = 0; i + 1 < animations_.size(); ++i)
    for (size_t j = i + 1; j < animations_.size(); ++j)
      if (animations_[j]->drawOrder() < animations_[i]->drawOrder()) std::swap(animations_[i], animations_[j]);
}

void UnitView::setAnimationPartOffset(const std::string& name, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (auto p = animation(name)) p->setPartOffset(a, b, c, d);
}
void UnitView::replaceAnimationImage(const std::string& name, const std::string& imageName) {
  if (auto p = animation(name)) p->replaceImage(imageName);
}

void UnitView::playAnimation(const std::string& name, int32_t action, int32_t loopMode, int32_t eventCode,
                             std::shared_ptr<res::AnimationListener> listener, bool all) {
  // With all set the name is ignored and the players share one listener, which is why it is copied
  // here and moved in the branch below.
  if (all) {
    for (size_t i = 0; i < animations_.size(); ++i) {
      std::shared_ptr<res::AnimationPlayer> p = animations_[i];
      p->play(action, loopMode, eventCode, listener);
    }
  } else if (auto p = animation(name)) {
    p->play(action, loopMode, eventCode, std::move(listener));
  } else {
    // Nothing was started, so the measured bounds still hold and need no new measurement.
    return;
  }
  boundsDirty_ = true;
}

void UnitView::playAction(int32_t code) {
  if (animations_.empty()) return;
  std::shared_ptr<Unit> owner = unit();
  // Keeps an action from replacing the animation of a dead unit. A view without a unit plays on.
  if (owner && owner->isDead()) return;
  // Held: the name is the first player's own (no copy), and every player plays.
  std::shared_ptr<res::AnimationPlayer> first = animations_.front();
  playAnimation(first->name(), code, 0, -1, nullptr, true);
  mover_.setWalkStarted(true);
}

// ---- plate, speech, shake, bounds ----

void UnitView::addPlateRow(std::u16string text, int32_t colour, std::shared_ptr<res::ImageSet> imageSet,
                           std::vector<int32_t> icons) {
  plateRows_.push_back({std::move(text), colour, std::move(imageSet), std::move(icons)});
}
void UnitView::clearPlateRows() { plateRows_.clear(); }

void UnitView::setSpeech(const std::u16string& text, int32_t durationMs) {
  SpeechLines lines;
  size_t from = 0;
  // Empty lines are kept: a text with two line breaks in a row gets a blank line between, and an
  // empty text gives one empty line.
  for (;;) {
    const size_t at = text.find(u'\n', from);
    lines.emplace_back(text.substr(from, at == std::u16string::npos ? std::u16string::npos : at - from));
    if (at == std::u16string::npos) break;
    from = at + 1;
  }
  speechLines_ = std::move(lines);
  // The old timer goes first, so the new text gets its full duration and not the rest of the
  // previous one.
  if (speechTimer_ != -1) core::CountdownTimer::remove(speechTimer_);
  speechTimer_ = core::CountdownTimer::create(durationMs);
}

void UnitView::addShake(int32_t direction, int32_t count, int32_t amplitude) {
  shakes_.push_back({direction, count, amplitude, 0});
}

// Measures whatever the dirty flag says, because the current frames may have changed since. The
// result has its corner in map coordinates, followed by width and height.
std::array<int32_t, 4> UnitView::frameBounds() {
  measureBounds();
  return {core::wrapAdd(bounds_[0], x_), core::wrapAdd(bounds_[1], y_), bounds_[2], bounds_[3]};
}

// The same array is filled and returned on each call, so a caller that keeps it sees the values
// change with the next call.
const std::shared_ptr<script::IntArray>& UnitView::frameBoundsArray() {
  const std::array<int32_t, 4> b = frameBounds();
  std::copy(b.begin(), b.end(), boundsOut_->data.begin());
  return boundsOut_;
}

// The box under the unit's feet, which free walking also uses for its probes: at 100, 200 the
// fixed width gives {92, 196, 16, 8}.
std::array<int32_t, 4> UnitView::pickRect(bool frameWidth) {
  int32_t w = 16;
  if (frameWidth) {
    if (boundsDirty_) measureBounds();
    w = bounds_[2];
  }
  return {core::wrapSub(x_, w / 2), core::wrapSub(y_, 4), w, 8};
}

// Goes n body sizes against the facing direction: with an x step of 1, a width of 40 and n 2, x
// 300 becomes 220. With no valid direction it returns the unit's own position.
std::array<int32_t, 3> UnitView::pointBehind(int32_t n) {
  if (!isDirection(direction_)) return {direction_, x_, y_};
  if (boundsDirty_) measureBounds();
  const int64_t bx = int64_t{n} * bounds_[2] * stepX(direction_);
  const int64_t by = int64_t{n} * bounds_[3] * stepY(direction_);
  return {direction_, saturate(x_ - bx), saturate(y_ - by)};
}

// ---- floating texts ----

void UnitView::showPopup(int8_t kind, const std::u16string& text, int32_t number, int32_t style, int32_t rise,
                         int32_t duration, int32_t layer, int32_t delay) {
  addPopup(FloatingText::single(kind, text, number, style, rise, duration, layer, delay));
}

void UnitView::showPhasedPopup(int8_t kind, const std::u16string& text, int32_t number, int32_t style, int32_t drift,
                               int32_t riseTicks, int32_t risePerTick, int32_t holdTicks, int32_t fallTicks,
                               int32_t fallPerTick, int32_t layer, int32_t delay) {
  addPopup(FloatingText::phasedPopup(kind, text, number, style, drift, riseTicks, risePerTick, holdTicks, fallTicks,
                                     fallPerTick, layer, delay));
}

void UnitView::addPopup(std::shared_ptr<FloatingText> popup) { popups_.add(std::move(popup)); }

// ---- motion ----

void UnitView::moveTo(int32_t x, int32_t y, int32_t walkCode, int32_t idleCode, bool predict, int32_t angle,
                      int32_t startTime, int32_t speed, const std::shared_ptr<Unit>& animationUnit, bool turnAtEnd,
                      int32_t packedEnd) {
  // Thrown before anything is changed, so a running move goes on untouched.
  if (!animationUnit) throw NullError("moveTo without an animation unit");
  if (std::shared_ptr<Unit> owner = unit(); owner && owner->isDead()) return;
  UnitMover& m = mover_;
  const int32_t ahead = WorldSettings::lookAheadDistance.load();
  // A packed end is a known destination, so there is nothing to predict.
  const bool predicted = predict && packedEnd < 0;
  bool arriveAtOnce = false;
  if (predicted && ahead >= 1) {
    const int64_t cos = core::Geometry::cosDeg(angle), sin = core::Geometry::sinDeg(angle);
    int32_t px = x, py = y;
    // Time since the move began on the server's clock. A start in the future, with a result of 0
    // or less, leaves the given point as it is.
    const int32_t elapsed = core::wrapSub(WorldClock::current().serverTime(), startTime);
    if (elapsed > 0) {
      // Sine and cosine are scaled by 10000. At speed 100, 500 ms and angle 0, d is 50 and px
      // moves on by 50.
      const int64_t d = saturate(int64_t{speed} * elapsed / 1000);
      px = saturate(px + d * cos / 10000);
      py = saturate(py + d * sin / 10000);
    }
    const int32_t aheadX = saturate(px + ahead * cos / 10000), aheadY = saturate(py + ahead * sin / 10000);
    const int64_t distance = core::Geometry::distance(x_, y_, px, py);
    if (distance == 0) {
      m.startSegment(aheadX, aheadY, speed);
      m.chainPending_ = false;
    } else {
      // The unit is not where it should be by now, so it first catches up. At distance 100, own
      // speed 200 and new speed 100, t is 500 ms; the target moves on by e = 50 in that time, so
      // the catch point lies 50 further along the angle.
      const int64_t faster = std::max(m.speed_, speed);
      // A catch-up time of 0 (or no speed at all): the first segment ends at once, the chained one follows.
      // Both clamped to the int range the coordinates live in, so the products below stay in 64 bits.
      const int64_t t = faster > 0 ? saturate(distance * 1000 / faster) : 0;
      const int64_t e = saturate(int64_t{speed} * t / 1000);
      const int32_t catchX = saturate(px + e * cos / 10000), catchY = saturate(py + e * sin / 10000);
      int32_t firstSpeed = 0;
      // The speed that reaches the catch point in exactly t: from straight behind, the distance of
      // 150 in 500 ms gives 300. The test on t also guards the division.
      if (t > 0) firstSpeed = saturate(core::Geometry::distance(x_, y_, catchX, catchY) * 1000 / t);
      else arriveAtOnce = true;
      m.startSegment(catchX, catchY, firstSpeed);
      // After catching up, a second segment leads to the look-ahead point at the normal speed.
      m.chainPending_ = true;
      m.chainX_ = aheadX;
      m.chainY_ = aheadY;
      m.chainSpeed_ = speed;
    }
  } else {
    int32_t endX = x, endY = y;
    // Each half holds a coordinate divided by two: 0x00640032 stands for 200, 100. A value of 0
    // falls back to x and y.
    if (packedEnd >= 1) {
      endX = core::ushr(packedEnd, 16) * 2;
      endY = (packedEnd & 0xFFFF) * 2;
    }
    m.startSegment(endX, endY, speed);
    m.chainPending_ = false;
  }
  m.hasFinalAngle_ = turnAtEnd;
  if (turnAtEnd) {
    int64_t a = angle;
    // Brings the angle into 0 to 359: -30 becomes 330, and -360 becomes 360, which the remainder
    // below turns into 0. In 64 bits the negation cannot overflow.
    if (a < 0) a = 360 - (-a % 360);
    m.finalAngle_ = static_cast<int32_t>(a % 360);
  }
  m.animationUnit_ = animationUnit;
  m.walkCode_ = walkCode;
  // A predicted end is a guess and not a real stop, so the walk code takes the place of the idle
  // code.
  m.idleCode_ = predicted ? walkCode : idleCode;
  // playAction() at the end sets this again, unless the view has no animations.
  m.walkStarted_ = false;
  m.active_ = true;
  m.applyTurn(m.beginSegment());
  // An arrival just before the start makes the first segment count as over, so the unit does not
  // wait on a segment without speed.
  if (arriveAtOnce && m.length_ >= 1) m.arrivalTime_ = core::wrapSub(m.startTime_, 1);
  playAction(core::wrapAdd(walkCode, m.actionOffset()));
}

void UnitView::walkTo(int32_t x, int32_t y, int32_t walkCode, int32_t idleCode, int32_t speed,
                      const std::shared_ptr<Unit>& animationUnit) {
  // The -1 means no packed end; without prediction the move leads straight to x and y and keeps
  // the given idle code.
  moveTo(x, y, walkCode, idleCode, false, 0, 0, speed, animationUnit, false, -1);
}

void UnitView::moveBy(int32_t direction, int32_t amount) {
  if (!isDirection(direction)) return;
  x_ = saturate(x_ + int64_t{amount} * stepX(direction));
  y_ = saturate(y_ + int64_t{amount} * stepY(direction));
}

void UnitView::computeStep() {
  // Works in hundredths of a pixel and carries the rest over, so slow units lose no distance.
  // Speed 90 at 0 percent gives 720: 7 pixels with 20 left, and on the fifth tick 8, which makes
  // 36 in all.
  const int64_t a = stepRemainder_ + int64_t{speed_} * (int64_t{speedPercent_} + 100) * 80 / 1000;
  stepPixels_ = saturate(a / 100);
  stepRemainder_ = static_cast<int32_t>(a % 100);
  core::WorldFrame::paintChanged = true;
}

void UnitView::freeWalkStep() {
  const int32_t s = stepPixels_;
  int32_t primary, secondary = -1;
  int32_t primaryAmount, secondaryAmount = 0;
  if (vectorMode_) {
    // Adds the fraction left from the last tick: 0.6 at a step of 4 gives 2.4, so 2 pixels are
    // walked and 0.4 is carried.
    const double fx = vectorX_ * s + carryX_, fy = vectorY_ * s + carryY_;
    const int32_t ix = core::toInt(fx), iy = core::toInt(fy);
    // A carry that is no number (a vector of NaN or infinities) starts again from nothing.
    carryX_ = std::isfinite(fx - ix) ? fx - ix : 0;
    carryY_ = std::isfinite(fy - iy) ? fy - iy : 0;
    if (ix == 0 && iy == 0) return;
    // Taken in 64 bits, since the absolute value of INT32_MIN does not fit in 32.
    const int64_t ax = std::abs(int64_t{ix}), ay = std::abs(int64_t{iy});
    // The longer axis becomes the primary one, and a tie goes to x. Directions are 0 for growing
    // y, 1 for growing x, 2 for falling x and 3 for falling y.
    if (ax < ay) {
      primary = iy < 0 ? 3 : 0;
      primaryAmount = saturate(ay);
      if (ix != 0) secondary = ix >= 1 ? 1 : 2;
      secondaryAmount = saturate(ax);
    } else {
      primary = ix < 0 ? 2 : 1;
      primaryAmount = saturate(ax);
      if (iy != 0) secondary = iy < 0 ? 3 : 0;
      secondaryAmount = saturate(ay);
    }
  } else {
    primary = direction_;
    if (!isDirection(primary)) return;
    secondary = secondaryDirection_;
    if (secondary == -1) {
      primaryAmount = s;
    } else {
      // Shortens both parts so that a diagonal covers about the same distance as a straight step:
      // 10 becomes 7 on each axis. A step of 1 would round down to 0 and is kept.
      primaryAmount = secondaryAmount = s == 1 ? 1 : saturate(int64_t{s} * 7071 / 10000);
    }
  }
  if (!collisionCheck_) {
    moveBy(primary, primaryAmount);
    if (secondary != -1) moveBy(secondary, secondaryAmount);
    return;
  }
  std::shared_ptr<GameWorld> world = GameWorld::instance();
  // Taken once, before any move, so each probe below measures from where the tick began.
  const std::array<int32_t, 4> r = pickRect(false);
  // Without a world there is no map to walk on: every probe is blocked.
  auto probe = [&](int32_t d, int32_t n) -> int32_t {
    // 0 stands for blocked; the direction test also protects the table lookups in stepX() and
    // stepY().
    if (!world || !isDirection(d)) return 0;
    return world->allowedStep(saturate(r[0] + int64_t{n} * stepX(d)), saturate(r[1] + int64_t{n} * stepY(d)), r[2],
                              r[3], d, n, r[0], r[1]);
  };
  // Probed before the secondary move but applied after it. The side search below depends on this
  // result alone, so it can follow a secondary move that succeeded.
  const int32_t p = probe(primary, primaryAmount);
  if (secondary != -1) {
    const int32_t q = probe(secondary, secondaryAmount);
    if (q >= 1) moveBy(secondary, q);
  }
  if (p != 0) {
    moveBy(primary, p);
    return;
  }
  const int32_t limit = WorldSettings::sideProbeLimit.load();
  // An increment below 1 would probe the same sides for ever.
  const int64_t increment = std::max(WorldSettings::sideProbeStep.load(), 1);
  const int32_t first = kFirstSide[static_cast<size_t>(primary)], second = kSecondSide[static_cast<size_t>(primary)];
  // Looks ever further to both sides for a way round: an amount of 4, an increment of 2 and a
  // limit of 5 probe 4, 12 and 20. A 64-bit k cannot overflow near the limit.
  for (int64_t k = 1; k <= limit; k += increment) {
    const int32_t n = saturate(int64_t{primaryAmount} * k);
    const int32_t a = probe(first, n), b = probe(second, n);
    // Closed on both sides, so there is no way round and the unit stays put.
    if (a == 0 && b == 0) return;
    // Equally open sides give no reason to choose, so the next, wider probe has to decide.
    if (a == b) continue;
    // The side with more room wins, at no more than half the step: with s 8 and 12 free, the unit
    // slips 4 pixels sideways.
    if (a > b) moveBy(first, std::min(a, s / 2));
    else moveBy(second, std::min(b, s / 2));
    return;
  }
}

}  // namespace qxn::world
