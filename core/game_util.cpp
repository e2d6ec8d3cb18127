/*
 * Wraps the platform layer's clock, files, log and process properties, and adds string splitting
 * and bounded random numbers. The shared generator takes its seed from currentTimeMillis, and
 * randomRange draws from that same generator, so its callers share one sequence. Missing data
 * comes back as a value: no bytes from loadResource, an empty string from deviceImei.
 */
#include "core/game_util.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/properties.h"

namespace qxn::core {

int64_t GameUtil::currentTimeMillis() { return platform::Clock::get().wallMillis(); }

Random48& GameUtil::sharedRandom() {
  static Random48 shared(currentTimeMillis());
  return shared;
}

int32_t GameUtil::randomRange(int32_t a, int32_t b) {
  if (a >= b) return a;
  // The draw is held in 64 bits because -2^31 has no positive counterpart in 32 bits.
  int64_t m = sharedRandom().next(32);
  if (m < 0) m = -m;
  // the range is taken in 64 bits, so a range of 2^31 or more still gives a value in [a, b)
  return static_cast<int32_t>(a + m % (int64_t{b} - a));
}

std::vector<std::u16string> GameUtil::split(std::u16string_view s, char16_t c) {
  std::vector<std::u16string> pieces;
  size_t start = 0;
  // "a,,b" split at the comma gives "a", "" and "b".
  for (size_t at = s.find(c); at != std::u16string_view::npos; at = s.find(c, start)) {
    pieces.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
  // The rest is added even when empty, so an empty s gives one empty piece and a trailing c adds
  // one at the end.
  pieces.emplace_back(s.substr(start));
  return pieces;
}

std::optional<std::vector<uint8_t>> GameUtil::loadResource(const std::string& name) {
  std::string_view rel = name;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);  // "/" + name is the bundle's root
  std::optional<std::vector<uint8_t>> bytes;
  if (auto path = platform::Files::resolveUnder(platform::Files::bundleRoot(), std::string(rel))) {
    // With an error code, a failed status check yields false instead of throwing, and a directory
    // is likewise treated as missing.
    std::error_code ec;
    if (platform::fs::is_regular_file(*path, ec)) bytes = platform::Files::readAll(*path);
  }
  if (!bytes) {
    platform::Log::out().println("load local resource error : " + name);
    platform::Log::err().println("qxn::IndexError: no bundle resource /" + name);
  }
  return bytes;
}

namespace {
std::string trimmed(const std::string& s) {
  // white space as the Java platform trims it: every character up to and including the space
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}
}  // namespace

std::string GameUtil::deviceImei() {
  static const char* const kNames[] = {"phone.imei",       "com.nokia.IMEI",   "com.nokia.mid.imei",
                                       "com.sonyericsson.imei", "com.siemens.imei", "com.motorola.IMEI",
                                       "phone.IMEI",       "com.samsung.imei"};
  for (const char* n : kNames) {
    if (auto v = platform::ProcessProperties::get(n)) {
      std::string t = trimmed(*v);
      // A property that is blank after trimming does not end the search; the first one with text
      // wins, in the order of the list.
      if (!t.empty()) return t;
    }
  }
  // The last resort is returned even when it trims to nothing.
  if (auto v = platform::ProcessProperties::get("IMEI")) return trimmed(*v);
  return "";
}

}  // namespace qxn::core
