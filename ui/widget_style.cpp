/*
 * Finds image sets by global variable name, paints widget backgrounds and supplies the font and
 * Graphics that painting code needs. Background::set gets its image set through imageSetNamed, and
 * Background::paint later draws whatever set has stored. Both font helpers rely on the default
 * font of TextSettings.
 */
#include "ui/widget_style.h"

#include <any>

#include "core/global_vars.h"
#include "core/int32_ops.h"
#include "gfx/draw_util.h"
#include "gfx/font.h"
#include "gfx/frame_source.h"
#include "gfx/graphics.h"
#include "gfx/text_settings.h"
#include "net/net_manager.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "script/object.h"
#include "ui/widget.h"

namespace qxn::ui {

std::shared_ptr<gfx::ImageFrameSource> imageSetNamed(const std::optional<std::u16string>& name) {
  if (!name) return nullptr;
  std::any value = core::GlobalVars::get(*name);
  std::shared_ptr<gfx::ImageFrameSource> set;
  // A value that resolve throws on and one that resolves to no images end alike, in the KindError
  // below.
  try {
    set = gfx::FrameResolver::resolve(value).images;
  } catch (const std::exception&) {
    set = nullptr;
  }
  if (!set) {
    throw KindError("global variable " + platform::Log::escape(script::toUtf8(*name)) + " is not an image set");
  }
  return set;
}

void Background::set(const std::optional<std::vector<int32_t>>& c, const std::optional<std::u16string>& name,
                     int32_t f) {
  auto named = imageSetNamed(name);  // a failing lookup changes nothing
  colours = c;
  if (name) {
    imageSet = std::move(named);
    frame = f;
  }
}

void Background::paint(gfx::Graphics& g, const Widget& w) const {
  // With p(31) at 10 and p(7) at -4 the box starts at x 6; the sums wrap instead of overflowing.
  const int32_t x = core::wrapAdd(w.p(31), w.p(7)), y = core::wrapAdd(w.p(32), w.p(8));
  if (colours && !colours->empty()) gfx::DrawUtil::drawNestedFrame(g, x, y, w.p(5), w.p(6), *colours);
  if (imageSet) gfx::DrawUtil::drawFrameCorners(g, x, y, w.p(5), w.p(6), imageSet, frame);
}

std::shared_ptr<gfx::Font> fontOf(const Widget& w) {
  auto f = w.getFont();
  return f ? f : gfx::TextSettings::defaultFont();
}

std::shared_ptr<gfx::Graphics> paintGraphics() { return net::NetManager::currentGraphics(); }

DefaultFontAfter::~DefaultFontAfter() { g_.setFont(gfx::TextSettings::defaultFont()); }

}  // namespace qxn::ui
