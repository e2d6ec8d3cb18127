// The VM's small services for the natives: thin wrappers that fix what each passes and returns.
#include "core/game_util.h"
#include "gfx/graphics.h"
#include "midp/input_state.h"
#include "midp/record_store_util.h"
#include "platform/log.h"
#include "script/program_services.h"
#include "script/script_vm.h"

namespace qxn::script {

// Gives the script natives their keys, drawing, screen size, files and record stores by handing
// each call to the helper that does the work. The wrappers keep no state; the screen size is asked
// of the ProgramServices in force at the moment of the call. isKeyPressed takes a non-zero consume
// as true.
bool ScriptVM::isKeyPressed(int8_t slot, int8_t consume) { return midp::InputState::isPressed(slot, consume != 0); }

bool ScriptVM::noKeyPressed() { return !midp::InputState::anyKey(); }

void ScriptVM::drawRect(gfx::Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h) { g.drawRect(x, y, w, h); }

void ScriptVM::setClip(gfx::Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h) { g.setClip(x, y, w, h); }

int32_t ScriptVM::screenWidth() { return ProgramServices::get()->screenWidth(); }

int32_t ScriptVM::screenHeight() { return ProgramServices::get()->screenHeight(); }

// A missing resource and a failed read end the same way: one log line, then the exception goes on,
// so no empty vector passes for a file.
std::vector<uint8_t> ScriptVM::readFile(const std::string& name) {
  try {
    std::optional<std::vector<uint8_t>> bytes = core::GameUtil::loadResource(name);
    if (!bytes) throw FormatError("resource not found: " + platform::Log::escape(name));
    return std::move(*bytes);
  } catch (const std::exception&) {
    platform::Log::out().println("[LOADFILE-ERR] name=" + platform::Log::escape(name));
    throw;
  }
}

int32_t ScriptVM::randomInRange(int32_t low, int32_t high) { return core::GameUtil::randomRange(low, high); }

void ScriptVM::drawString(gfx::Graphics& g, std::u16string_view text, int32_t x, int32_t y, int32_t anchor) {
  g.drawString(text, x, y, anchor);
}

// Reads key 0 of the store, the key that writeStore writes, so the two work on the same entry.
std::optional<std::vector<uint8_t>> ScriptVM::readStore(const std::u16string& store) {
  return midp::RecordStoreUtil::getKeyed(store, 0);
}

bool ScriptVM::writeStore(const std::u16string& store, std::span<const uint8_t> bytes) {
  return midp::RecordStoreUtil::putKeyed(store, bytes, 0);
}

void ScriptVM::deleteStore(const std::u16string& store) { midp::RecordStoreUtil::deleteStore(store); }

// Null counts as empty text. The kLevel word goes in front of the digits that end the text:
// "hero12" becomes "hero", the word, a space and "12". Other words, or text without closing
// digits, are simply joined.
std::u16string ScriptVM::joinLabel(const std::u16string* text, const std::u16string* word) {
  static const std::u16string kLevel = u"C\u1ea5p";
  std::u16string t = text ? *text : std::u16string(), w = word ? *word : std::u16string();
  if (!text || !word || w != kLevel) return t + w;
  size_t digits = t.size();
  while (digits > 0 && t[digits - 1] >= u'0' && t[digits - 1] <= u'9') --digits;
  if (digits == t.size()) return t + w;
  return t.substr(0, digits) + kLevel + u" " + t.substr(digits);
}

}  // namespace qxn::script
