// The lowest ids: keys, random numbers, the uptime clock, number parsing, handle tests and keeping, and the small
// drawing interface over Graphics, Image and the game font.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "natives/call.h"
#include "natives/natives.h"
#include "net/net_manager.h"
#include "platform/log.h"
#include "script/handles.h"
#include "script/host_objects.h"

namespace qxn::natives {
namespace {

using script::Hosted;
using script::Ref;

constexpr char kGraphics[] = "Graphics";
constexpr char kImage[] = "Image";

int32_t isKeyPressed(Call& c) {
  return Call::retBool(c.vm().isKeyPressed(static_cast<int8_t>(c.i(0)), static_cast<int8_t>(c.i(1))));
}

int32_t noKeyPressed(Call& c) { return Call::retBool(c.vm().noKeyPressed()); }

int32_t random(Call&) { return script::ScriptVM::randomInRange(0, 10000); }

int32_t uptime(Call&) { return net::NetManager::uptimeMillis(); }

int digitOf(char16_t ch, int radix) {
  int d = -1;
  if (ch >= u'0' && ch <= u'9') {
    d = ch - u'0';
  } else if (ch >= u'a' && ch <= u'z') {
    d = ch - u'a' + 10;
  } else if (ch >= u'A' && ch <= u'Z') {
    d = ch - u'A' + 10;
  }
  return d < radix ? d : -1;
}

// "u" and hexadecimal digits, or an optional '-' and decimal digits; nullopt for anything else or a value past 32
// bits.
std::optional<int32_t> parseScriptInt(std::u16string_view s) {
  int radix = 10;
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && s[0] == u'u') {
    radix = 16;
    i = 1;
  } else if (!s.empty() && s[0] == u'-') {
    negative = true;
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = digitOf(s[i], radix);
    if (d < 0) return std::nullopt;
    v = v * radix + d;
    if (v > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(v);
}

// A bad number, or no text, is 0 without a line; an object that is no string still fails as a KindError.
int32_t parseInt(Call& c) {
  auto text = c.str(0);
  if (!text) return 0;
  return parseScriptInt(*text).value_or(0);
}

int32_t isNull(Call& c) { return Call::retBool(c.ref(0) == nullptr); }

int32_t decimalText(Call& c) { return c.retString(core::fromUtf8(std::to_string(c.i(0)))); }

// Keeps a temporary: a heap slot for its object. An object handle keeps its tag bits (the object table's 4096
// slots fit the 12 slot bits); a string constant or an array element, whose other bits mean something else, gets
// the tag of the object's kind instead.
int32_t keep(Call& c) {
  const int32_t h = c.i(0);
  const bool element = !script::handle::isString(h) && script::handle::kindOf(h) >= 20 &&
                       (h & script::handle::kElementFlag) != 0;
  if (!script::handle::isString(h) && !element) return c.vm().retainHandle(h);
  Ref object = c.ref(0);
  if (!object) return 0;
  try {
    const int32_t slot = c.vm().allocSlot();
    c.vm().objectTable()->at(slot) = std::move(object);
    return slot | script::ScriptVM::handleTag(*c.vm().objectTable()->at(slot));
  } catch (const StateError& e) {
    platform::Log::err().println("retainHandle " + std::to_string(h) + ": " + script::errorText(e));
    return 0;
  }
}

std::shared_ptr<gfx::Graphics> graphics(Call& c) { return c.needHosted<gfx::Graphics>(0); }

int32_t fillRect(Call& c) {
  c.countDraw();
  graphics(c)->fillRect(c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}

int32_t drawString(Call& c) {
  c.countDraw();
  auto g = graphics(c);
  auto text = c.str(1);
  if (text) script::ScriptVM::drawString(*g, *text, c.i(2), c.i(3), c.i(4));
  return 0;
}

int32_t setColor(Call& c) {
  graphics(c)->setColor(c.i(1));
  return 0;
}

int32_t drawRect(Call& c) {
  auto g = graphics(c);
  c.vm().drawRect(*g, c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}

// Anything but a Graphics (null included) is no error here, and the rectangle is then not read.
int32_t setClip(Call& c) {
  auto* hosted = script::objectIf<Hosted<gfx::Graphics>>(c.ref(0));
  if (!hosted) return 0;
  auto g = hosted->get();
  if (!g) return 0;
  c.vm().setClip(*g, c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}

int32_t screenWidth(Call& c) { return c.vm().screenWidth(); }

int32_t screenHeight(Call& c) { return c.vm().screenHeight(); }

int32_t drawRoundRect(Call& c) {
  graphics(c)->drawRoundRect(c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6));
  return 0;
}

int32_t screenGraphics(Call& c) { return c.ret(script::wrap(net::NetManager::currentGraphics(), kGraphics)); }

// The size is refused before anything is made: a side past the surfaces' limit, or more pixels than the scripts'
// heap holds.
int32_t createImage(Call& c) {
  const int32_t w = c.i(0), h = c.i(1);
  if (w >= 1 && h >= 1) {
    if (w > gfx::ImageSurface::MAX_SIDE || h > gfx::ImageSurface::MAX_SIDE) {
      throw ArgumentError("Image.createImage(" + std::to_string(w) + "," + std::to_string(h) + "): side over " +
                          std::to_string(gfx::ImageSurface::MAX_SIDE));
    }
    script::checkScriptAllocation(int64_t{w} * h * 4);
  }
  return c.ret(script::wrap(gfx::Image::createImage(w, h), kImage));
}

int32_t imageGraphics(Call& c) { return c.ret(script::wrap(c.needHosted<gfx::Image>(0)->getGraphics(), kGraphics)); }

int32_t fontHeight(Call& c) {
  c.countDraw();
  return net::NetManager::defaultFontHeight();
}

int32_t stringWidth(Call& c) {
  auto text = c.str(0);
  return text ? net::NetManager::defaultFont()->stringWidth(*text) : 0;
}

int32_t drawImage(Call& c) {
  auto g = graphics(c);
  auto image = c.hosted<gfx::Image>(1);
  g->drawImage(image, c.i(2), c.i(3), c.i(4));
  return 0;
}

}  // namespace

void registerBuiltins(script::NativeRegistry& r) {
  r.add(0x0001, "isKeyPressed", native<isKeyPressed>);
  r.add(0x0002, "noKeyPressed", native<noKeyPressed>);
  r.add(0x0003, "random", native<random>);
  r.add(0x0004, "uptime", native<uptime>);
  r.add(0x0005, "parseInt", native<parseInt>);
  r.add(0x000E, "isNull", native<isNull>);
  r.add(0x000F, "decimalText", native<decimalText>);
  r.add(0x0010, "keep", native<keep>);
  r.add(0x0011, "fillRect", native<fillRect>);
  r.add(0x0012, "drawString", native<drawString>);
  r.add(0x0013, "setColor", native<setColor>);
  r.add(0x0014, "drawRect", native<drawRect>);
  r.add(0x0015, "setClip", native<setClip>);
  r.add(0x0016, "screenWidth", native<screenWidth>);
  r.add(0x0017, "screenHeight", native<screenHeight>);
  r.add(0x0018, "drawRoundRect", native<drawRoundRect>);
  r.add(0x0019, "screenGraphics", native<screenGraphics>);
  r.add(0x001A, "createImage", native<createImage>);
  r.add(0x001B, "imageGraphics", native<imageGraphics>);
  r.add(0x001C, "gameFontHeight", native<fontHeight>);
  r.add(0x001D, "gameStringWidth", native<stringWidth>);
  r.add(0x001E, "drawImage", native<drawImage>);
}

}  // namespace qxn::natives
