// The map view's minimap: a picture of the cells coloured by their attribute bytes through the scripts' palette,
// a double frame, a latency bar and blinking unit and exit markers. The scripts' tables are outside data: a view
// whose tables do not fit has no minimap (logged once) and keeps everything else.
#include <algorithm>
#include <any>

#include "core/global_vars.h"
#include "core/int32_ops.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "net/net_message.h"
#include "platform/log.h"
#include "res/image_set.h"
#include "world/map_view.h"

namespace qxn::world {
namespace {

// Guards the two pointers below, not the tables behind them. A published table is const and
// replaced whole, so a reader copies the pointer under the lock and then reads its snapshot
// without it.
std::mutex gTablesMutex;
std::shared_ptr<const std::vector<int32_t>> gPalette = std::make_shared<const std::vector<int32_t>>();
std::shared_ptr<const std::vector<int32_t>> gSettings = std::make_shared<const std::vector<int32_t>>();

// Largest minimap picture built.
constexpr int64_t kMaxMinimapPixels = int64_t{4096} * 4096;

}  // namespace

void MapView::setMinimapTables(net::NetMessage& message) {
  // Two separate statements, since the evaluation order of call arguments is unspecified and the
  // palette has to leave the message before the settings.
  std::vector<int32_t> palette = message.readIntArray();
  std::vector<int32_t> settings = message.readIntArray();
  setMinimapTables(std::move(palette), std::move(settings));
}

void MapView::setMinimapTables(std::vector<int32_t> palette, std::vector<int32_t> settings) {
  auto p = std::make_shared<const std::vector<int32_t>>(std::move(palette));
  auto s = std::make_shared<const std::vector<int32_t>>(std::move(settings));
  std::lock_guard lock(gTablesMutex);
  gPalette = std::move(p);
  gSettings = std::move(s);
}

void MapView::setMinimapBase(int32_t base) {
  std::lock_guard lock(gTablesMutex);
  // Copies, edits and publishes under one lock, so a table set by another thread cannot get lost
  // in between, and holders of the old pointer see no change.
  std::vector<int32_t> s = *gSettings;
  if (s.empty()) s.resize(1, 0);
  s[0] = base;
  gSettings = std::make_shared<const std::vector<int32_t>>(std::move(s));
}

std::shared_ptr<const std::vector<int32_t>> MapView::minimapPalette() {
  std::lock_guard lock(gTablesMutex);
  return gPalette;
}

std::shared_ptr<const std::vector<int32_t>> MapView::minimapSettings() {
  std::lock_guard lock(gTablesMutex);
  return gSettings;
}

// Picks the scale by the longer map side. Entry 7 is the default; entries 8 and 10 pack a range,
// lower bound in the high 16 bits and exclusive upper bound in the low 16, each followed by its
// scale. 0x01F403E8 covers 500 to 999. If both ranges match, the second wins.
std::optional<int32_t> MapView::minimapScalePercent() const {
  auto s = minimapSettings();
  if (s->size() < 12) return std::nullopt;
  const auto& v = *s;
  int32_t m = std::max(mapWidth_, mapHeight_);
  int32_t p = v[7];
  if ((v[8] >> 16) <= m && m < (v[8] & 0xFFFF)) p = v[9];
  if ((v[10] >> 16) <= m && m < (v[10] & 0xFFFF)) p = v[11];
  return p;
}

void MapView::buildMinimap() {
  minimapWidth_ = 0;
  minimapHeight_ = 0;
  minimapPixels_.clear();
  minimapImage_.reset();
  minimapBlink_ = {0, 0};
  auto fail = [&](const std::string& why) {
    // A failure can come halfway through the pixels, so the size and the partial picture are
    // dropped again; size 0 keeps drawMinimap from drawing.
    minimapWidth_ = minimapHeight_ = 0;
    minimapPixels_.clear();
    if (!minimapLogged_) {
      minimapLogged_ = true;
      logOnce("no minimap: " + why);
    }
  };
  auto scale = minimapScalePercent();
  if (!scale) return fail("settings missing or short");
  int32_t p = *scale;
  if (p <= 0) return fail("scale " + std::to_string(p));
  // 64-bit products keep a large scale from overflowing here. 150 percent of 40 columns gives 60
  // pixels.
  int64_t w = int64_t{p} * columns_ / 100, h = int64_t{p} * rows_ / 100;
  if (w < 0 || h < 0 || w * h > kMaxMinimapPixels || w > 8192 || h > 8192) return fail("picture too large");
  auto settings = minimapSettings();
  auto palette = minimapPalette();
  int32_t base = (*settings)[0];
  // With a base of 0 no pixels are made, but the size is still set, so the frame, bar and markers
  // appear without a picture.
  if (base != 0) {
    minimapPixels_.assign(static_cast<size_t>(w * h), 0);
    for (int64_t i = 0; i < h; ++i) {
      int32_t row = static_cast<int32_t>(std::min<int64_t>(i * 100 / p, rows_ - 1));
      for (int64_t j = 0; j < w; ++j) {
        int32_t column = static_cast<int32_t>(std::min<int64_t>(j * 100 / p, columns_ - 1));
        // Bits 1 to 5 are the palette index: 0xC6 >> 1 is 99, and 99 & 31 is 3.
        auto index = static_cast<size_t>((cellAttribute(column, row) >> 1) & 31);
        if (index >= palette->size()) return fail("colour index " + std::to_string(index) + " past the palette");
        minimapPixels_[static_cast<size_t>(i * w + j)] = base | (*palette)[index];
      }
    }
  }
  // Two frame pixels on each side: a 60-pixel picture makes a width of 64. drawMinimap takes the 4
  // off again.
  minimapWidth_ = static_cast<int32_t>(w + 4);
  minimapHeight_ = static_cast<int32_t>(h + 4);
}

std::array<int32_t, 2> MapView::minimapSize() const { return {minimapWidth_, minimapHeight_}; }

void MapView::drawMinimap(gfx::Graphics& g, int32_t x, int32_t y) {
  if (released_ || minimapWidth_ < 4 || minimapHeight_ < 4) return;
  auto settingsPtr = minimapSettings();
  const auto& s = *settingsPtr;
  if (s.size() < 14) return;
  int32_t W = minimapWidth_, H = minimapHeight_, size = s[3];
  int32_t ox = core::wrapAdd(x, 2), oy = core::wrapAdd(y, 2), iw = W - 4, ih = H - 4;
  g.setColor(s[4]);
  g.drawRect(x, y, W - 1, H - 1);
  g.setColor(s[5]);
  g.drawRect(core::wrapAdd(x, 1), core::wrapAdd(y, 1), W - 3, H - 3);
  // The pixels carry the base of the last build while s[0] is current: a base changed to 0 hides
  // the picture at once, but one changed from 0 shows none until buildMinimap runs again.
  bool picture = !minimapPixels_.empty() && minimapPixels_.size() == static_cast<size_t>(iw) * static_cast<size_t>(ih);
  if (picture && s[0] == static_cast<int32_t>(0xFF000000u)) {
    g.drawRGB(minimapPixels_, 0, iw, ox, oy, iw, ih, false);
  } else if (picture && s[0] != 0) {
    if (!minimapImage_) minimapImage_ = gfx::Image::createRGBImage(minimapPixels_, iw, ih, true);
    g.drawImage(minimapImage_, ox, oy, gfx::Graphics::TOP | gfx::Graphics::LEFT);
  }
  int32_t level = latencyLevel.load();
  // Level 1 takes its colour from entry 17. This size check also covers the reads of entries 14
  // and 15 below.
  if (level >= 0 && static_cast<size_t>(16 + level) < s.size()) {
    g.setColor(s[static_cast<size_t>(16 + level)]);
    g.fillRect(core::wrapAdd(x, 1), core::wrapAdd(y, H), s[14] != 0 ? s[14] : W - 2, s[15]);
  }
  auto world = this->world();
  if (!world) return;
  int64_t mw = int64_t{columns_} * cellWidth_, mh = int64_t{rows_} * cellHeight_;
  // position divides by both sizes, so a map without area stops here. With iw 100 and a 1600-pixel
  // map, x 400 lands at 25.
  if (mw <= 0 || mh <= 0) return;
  int32_t phase = minimapBlink_[1];
  auto position = [&](const MapUnit& u, int32_t& px, int32_t& py) {
    px = static_cast<int32_t>(int64_t{iw} * u.x() / mw);
    py = static_cast<int32_t>(int64_t{ih} * u.y() / mh);
  };
  auto square = [&](const MapUnit& u, int32_t px, int32_t py) {
    auto colours = u.minimapColours();
    // A phase past the unit's colours shows no marker for it.
    if (phase < 0 || static_cast<size_t>(phase) >= colours.size()) return;
    g.setColor(colours[static_cast<size_t>(phase)]);
    g.fillRect(core::wrapSub(core::wrapAdd(ox, px), size / 2), core::wrapSub(core::wrapAdd(oy, py), size / 2), size,
               size);
  };
  for (const auto& u : world->units()) {
    if (!u || u->mapId() != stageKey_) continue;
    int32_t px, py;
    position(*u, px, py);
    std::u16string icon = u->minimapIconName();
    // An icon name overrides the marker flag: if its variable holds no image set or the frame is
    // out of range, the unit gets no square instead.
    if (icon.empty()) {
      if (u->minimapMarker()) square(*u, px, py);
      continue;
    }
    std::any value = core::GlobalVars::get(icon);
    const auto* set = std::any_cast<std::shared_ptr<res::ImageSet>>(&value);
    int32_t frame = u->minimapIconFrame();
    if (set && *set && frame >= 0 && frame < (*set)->frameCount())
      (*set)->drawFrameAnchored(g, frame, core::wrapSub(core::wrapAdd(ox, px), size / 2),
                                core::wrapSub(core::wrapAdd(oy, py), size / 2), 0,
                                gfx::Graphics::HCENTER | gfx::Graphics::VCENTER);
  }
  for (const auto& e : world->exits()) {
    if (!e || !e->minimapMarker()) continue;
    int32_t px, py;
    position(*e, px, py);
    square(*e, px, py);
  }
}

}  // namespace qxn::world
