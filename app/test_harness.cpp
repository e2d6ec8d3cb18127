/*
 * Plays timed actions, read as text from process properties, against the running host. Once a
 * frame, frame() runs its steps; a list step parses the entry at its own cursor and, when the
 * entry is due, acts through the Effects interface. TestActions keeps the cursors, a pending
 * pointer release and the last refused exit value between frames. HostEffects is the other side:
 * it composes screenshots, offers taps to the overlays, feeds the input queue and starts link
 * requests on their own thread.
 */
#include "app/test_harness.h"

#include <charconv>
#include <exception>
#include <memory>
#include <vector>

#include "app/ung_dung.h"
#include "core/utf.h"
#include "donation/donation_dialog.h"
#include "gfx/image_surface.h"
#include "midp/form_overlay.h"
#include "midp/midlet.h"
#include "platform/app.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "platform/threads.h"

namespace qxn::app {

using platform::Log;

namespace harness {

std::optional<int32_t> parseTime(std::string_view text) {
  // from_chars takes no '+'; Integer.parseInt does.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // Taking the plus off must not let a second sign in: from_chars would read the rest of "+-5"
    // as -5.
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  int32_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  // For "," the loop above leaves one empty part, and clearing it makes the list empty; empty text
  // keeps its single empty part.
  if (parts.size() == 1 && parts[0].empty() && !text.empty()) parts.clear();  // only separators
  return parts;
}

std::string trim(std::string_view text) {
  // The casts below matter for UTF-8: with a signed char, bytes from 0x80 up are negative and
  // would be trimmed as if they were blanks.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::optional<ShotEntry> parseShot(const std::string& prefix, const std::string& time) {
  const std::string t = trim(time);
  auto v = parseTime(t);
  if (!v) return std::nullopt;
  // The name takes the trimmed text, not the number: prefix "a" and time " 05" give second 5 and
  // "a-05s.png".
  return ShotEntry{*v, prefix + "-" + t + "s.png"};
}

// Only the entry's ends are trimmed, so "3: 10:20" fails on its inner blank. Fields after the
// third are ignored.
std::optional<TapEntry> parseTap(const std::string& entry) {
  std::vector<std::string> f = split(trim(entry), ':');
  if (f.size() < 3) return std::nullopt;
  auto t = parseTime(f[0]), x = parseTime(f[1]), y = parseTime(f[2]);
  if (!t || !x || !y) return std::nullopt;
  return TapEntry{*t, *x, *y};
}

std::optional<LinkEntry> parseLink(const std::string& entry) {
  const size_t bar = entry.find('|');
  if (bar == std::string::npos) return std::nullopt;
  auto t = parseTime(trim(std::string_view(entry).substr(0, bar)));
  if (!t) return std::nullopt;
  return LinkEntry{*t, entry.substr(bar + 1)};
}

std::optional<TypeEntry> parseType(const std::string& entry) {
  const size_t colon = entry.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto t = parseTime(trim(std::string_view(entry).substr(0, colon)));
  if (!t) return std::nullopt;
  // Only the first colon separates, so "2:a:b" types "a:b" at second 2. The text cannot hold a
  // comma, which ends the entry in the list.
  return TypeEntry{*t, core::fromUtf8(std::string_view(entry).substr(colon + 1))};
}

void layOver(std::span<int32_t> result, std::span<const int32_t> layer) {
  const size_t n = std::min(result.size(), layer.size());
  for (size_t i = 0; i < n; ++i) {
    const auto l = static_cast<uint32_t>(layer[i]);
    const uint32_t a = l >> 24;
    if (a == 0) continue;
    const auto r = static_cast<uint32_t>(result[i]);
    uint32_t out = 0xFF000000u;
    for (int shift : {16, 8, 0}) {
      // Layer 200 over result 100 at alpha 128 gives (25600 + 12700) / 255 = 150, rounded down.
      // The two weights add up to 255, so the quotient stays within 0 to 255 and its shift cannot
      // spill into the next channel.
      const uint32_t c = ((l >> shift & 0xFF) * a + (r >> shift & 0xFF) * (255 - a)) / 255;
      out |= c << shift;
    }
    result[i] = static_cast<int32_t>(out);
  }
}

}  // namespace harness

namespace {

// One line for an entry that is skipped.
void skipped(const char* property, const std::string& entry) {
  Log::out().println(std::string("[qxn] bo qua muc ") + property + " khong hop le: \"" + Log::escape(entry) + "\"");
}

std::optional<std::string> property(const char* name) { return platform::ProcessProperties::get(name); }

// Each step is its own unit of work: a failing one is logged and the frame goes on.
template <class F>
void guarded(const char* name, F&& f) {
  try {
    f();
  } catch (...) {
    Log::out().println(std::string("[qxn] thu nghiem ") + name + " nem loi: " + errorText(std::current_exception()));
  }
}

}  // namespace

// The order counts within a frame: a screenshot is taken before taps and text due in the same
// frame act, and exit comes after the others have had their turn.
void TestActions::frame(int64_t now, Effects& fx) {
  guarded("chup", [&] { shotStep(now, fx); });
  guarded("bam", [&] { tapStep(now, fx); });
  guarded("ung_ho", [&] { linkStep(now, fx); });
  guarded("go", [&] { typeStep(now, fx); });
  guarded("nha", [&] { releaseStep(now, fx); });
  guarded("thoat", [&] { exitStep(now, fx); });
}

namespace {

// The entry at the cursor of a list property, parsed; none when the property is absent, the list is done or the
// entry does not parse (then it is skipped with one line and the cursor moves past it).
template <class Parse>
auto entryAt(const char* name, char separator, size_t& cursor, Parse parse)
    -> decltype(parse(std::vector<std::string>(), std::string())) {
  // The property is read and split again at each call, and the cursor indexes the current value. A
  // later entry waits until the cursor reaches it: in a tap list with times 5 and 3, the second
  // runs a frame after the first.
  auto value = property(name);
  if (!value) return std::nullopt;
  std::vector<std::string> parts = harness::split(*value, separator);
  if (cursor >= parts.size()) return std::nullopt;
  auto entry = parse(parts, parts[cursor]);
  // An unparsable entry is dropped as soon as the cursor reaches it, with no wait for a time; the
  // entry behind it gets its turn in the next frame.
  if (!entry) skipped(name, parts[cursor++]);
  return entry;
}

}  // namespace

void TestActions::shotStep(int64_t now, Effects& fx) {
  // The first part is the file prefix.
  auto shot = entryAt("qxn.chup", ',', shotCursor_, [](const std::vector<std::string>& parts, const std::string& e) {
    return harness::parseShot(parts[0], e);
  });
  if (!shot || !due(shot->time, now)) return;
  // Moved on before the screenshot, so one that throws is logged once and not tried again every
  // frame.
  ++shotCursor_;
  fx.screenshot(shot->file);
}

void TestActions::tapStep(int64_t now, Effects& fx) {
  auto tap = entryAt("qxn.bam", ',', tapCursor_, [](const auto&, const std::string& e) { return harness::parseTap(e); });
  if (!tap || !due(tap->time, now)) return;
  ++tapCursor_;
  Log::app("bam", std::to_string(tap->x) + "," + std::to_string(tap->y));
  // The layers a finger's press meets first, in the input adapter's order; no canvas may be current to get it.
  if (fx.retryTap(tap->x, tap->y) || fx.dialogTap(tap->x, tap->y) || fx.formTap(tap->x, tap->y)) return;
  // Every press gets its release, also when the next tap comes within the 150 ms.
  if (releaseAt_) releaseNow(fx);
  fx.queue({HostInputEvent::POINTER_PRESSED, tap->x, tap->y, 0});
  // With now at 1000 the release falls to the first frame at 1150 or later. A tap taken by an
  // overlay returned above and sets none.
  releaseAt_ = now + RELEASE_AFTER_MS;
  releaseX_ = tap->x;
  releaseY_ = tap->y;
}

void TestActions::linkStep(int64_t now, Effects& fx) {
  auto link =
      entryAt("qxn.ung_ho", ';', linkCursor_, [](const auto&, const std::string& e) { return harness::parseLink(e); });
  if (!link || !due(link->time, now)) return;
  // The cursor moves only once the request was started, so this link and the ones behind it wait
  // for a MIDlet.
  if (fx.platformRequest(link->link)) ++linkCursor_;
}

void TestActions::typeStep(int64_t now, Effects& fx) {
  auto typed =
      entryAt("qxn.go", ',', typeCursor_, [](const auto&, const std::string& e) { return harness::parseType(e); });
  if (!typed || !due(typed->time, now)) return;
  ++typeCursor_;
  // The whole text goes out in one frame; "ab~c" sends a, b, a tab and c, so a tilde itself cannot
  // be typed.
  for (char16_t c : typed->text) fx.typeChar(c == u'~' ? u'\t' : c);
}

void TestActions::releaseStep(int64_t now, Effects& fx) {
  if (releaseAt_ && now >= *releaseAt_) releaseNow(fx);
}

void TestActions::releaseNow(Effects& fx) {
  // Cleared first, so a press gets at most one release even if queue throws.
  releaseAt_.reset();
  fx.queue({HostInputEvent::POINTER_RELEASED, releaseX_, releaseY_, 0});
}

void TestActions::exitStep(int64_t now, Effects& fx) {
  auto value = property("qxn.thoat");
  if (!value) return;
  auto t = harness::parseTime(*value);
  if (!t) {
    // The value is read again in each frame; remembering the refused one keeps its log line from
    // repeating, while a different bad value is reported anew.
    if (badExit_ != *value) skipped("qxn.thoat", *value);
    badExit_ = *value;
    return;
  }
  if (due(*t, now)) fx.exit();
}

// ---- the host's side ----

namespace {

// Asks the MIDlet to open a link, on its own thread, and says what came of it.
class ScriptedPlatformRequest {
 public:
  ScriptedPlatformRequest(std::shared_ptr<midp::MIDlet> midlet, std::string link)
      : midlet_(std::move(midlet)), link_(std::move(link)) {}
  void run() {
    const bool r = midlet_->platformRequest(link_);
    Log::app("thu", std::string("platformRequest r=") + (r ? "true" : "false"));
  }

 private:
  std::shared_ptr<midp::MIDlet> midlet_;
  std::string link_;
};

class HostEffects : public TestActions::Effects {
 public:
  explicit HostEffects(UngDung& host) : host_(host) {}

  void screenshot(const std::string& file) override {
    const int w = UngDung::RONG, h = UngDung::CAO;
    std::vector<int32_t> picture(static_cast<size_t>(w) * h), layer(picture.size());
    if (!host_.screenSurface()) throw NullError("khong co anh man hinh");
    host_.screenSurface()->readPixels(picture, 0, w, 0, 0, w, h);
    // A layer of another size is left out, because the picture and layer buffers hold exactly w x
    // h pixels.
    auto over = [&](const std::shared_ptr<gfx::ImageSurface>& surface) {
      if (!surface || surface->width() != w || surface->height() != h) return;
      surface->readPixels(layer, 0, w, 0, 0, w, h);
      harness::layOver(picture, layer);
    };
    if (host_.formOverlay() && host_.formOverlay()->isActive()) over(host_.formOverlay()->layer());
    if (host_.donationDialog() && host_.donationDialog()->isOpen()) over(host_.dialogLayer());
    std::string why;
    auto png = platform::ImageCodec::encodeOpaquePng(w, h, picture.data(), picture.size(), &why);
    if (!png || !platform::Files::writeAtomic(file, png->data(), png->size())) {
      Log::out().println("[qxn] khong ghi duoc anh chup " + Log::escape(file) + (png ? "" : ": " + why));
      return;
    }
    Log::app("chup", file);
  }

  bool retryTap(int x, int y) override {
    if (!UngDung::isRetryTap(x, y)) return false;
    host_.startStartupThread();
    return true;
  }
  bool dialogTap(int x, int y) override { return host_.donationDialog() && host_.donationDialog()->tap(x, y); }
  bool formTap(int x, int y) override { return host_.formOverlay() && host_.formOverlay()->tap(x, y); }
  void queue(const HostInputEvent& e) override { UngDung::inputQueue().put(e); }

  bool platformRequest(const std::string& link) override {
    std::shared_ptr<midp::MIDlet> midlet = UngDung::midlet();
    if (!midlet) return false;
    auto task = std::make_shared<ScriptedPlatformRequest>(midlet, link);
    // The lambda's copy keeps the task alive after the detach. True tells that the request was
    // started; its result appears only in the log.
    platform::startThread("thu-ung-ho", [task] { task->run(); }).detach();
    return true;
  }

  void typeChar(char16_t c) override {
    if (host_.formOverlay()) host_.formOverlay()->typeChar(c);
  }

  void exit() override {
    if (auto app = platform::Application::current()) app->exit();
  }

 private:
  UngDung& host_;
};

}  // namespace

void UngDung::runTestHarness() {
  HostEffects effects(*this);
  // This must be the clock testActions_ was constructed with; wall-clock time would make the due
  // times meaningless.
  testActions_.frame(platform::Clock::get().monotonicMillis(), effects);
}

}  // namespace qxn::app
