#pragma once
// Timed test actions for unattended runs: screenshots, taps, links, typed text and exit at given seconds after the
// host was made, driven by the process properties "qxn.chup", "qxn.bam", "qxn.ung_ho", "qxn.go" and "qxn.thoat"
// (read every frame; absent: off). Each list runs at most one entry per frame; an entry that does not parse is
// skipped with one log line.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_input_adapter.h"

namespace qxn::app {

// The parsed forms of one entry of each list.
struct ShotEntry {
  int32_t time;
  std::string file;  // prefix + "-" + time + "s.png"
};
struct TapEntry {
  int32_t time, x, y;
};
struct LinkEntry {
  int32_t time;
  std::string link;
};
struct TypeEntry {
  int32_t time;
  std::u16string text;
};

namespace harness {
// A decimal int32 with an optional sign, nothing else; none otherwise.
std::optional<int32_t> parseTime(std::string_view text);
// The text split as Java's String.split does with a one-character separator: trailing empty parts are dropped.
std::vector<std::string> split(const std::string& text, char separator);
// Trimmed of every byte up to ' ' at both ends.
std::string trim(std::string_view text);
// Entry `time` of "qxn.chup" with its prefix.
std::optional<ShotEntry> parseShot(const std::string& prefix, const std::string& time);
std::optional<TapEntry> parseTap(const std::string& entry);
std::optional<LinkEntry> parseLink(const std::string& entry);
std::optional<TypeEntry> parseType(const std::string& entry);
// Lays an un-premultiplied ARGB layer over the result: for alpha a >= 1 each channel becomes
// (layer x a + result x (255 - a)) / 255 and the alpha 255; alpha 0 leaves the result as it is.
void layOver(std::span<int32_t> result, std::span<const int32_t> layer);
}  // namespace harness

class TestActions {
 public:
  // What the actions do to the host.
  class Effects {
   public:
    virtual ~Effects() = default;
    virtual void screenshot(const std::string& file) = 0;
    // The loading screen's retry button, as a finger presses it; true when the tap was the retry.
    virtual bool retryTap(int x, int y) = 0;
    virtual bool dialogTap(int x, int y) = 0;
    virtual bool formTap(int x, int y) = 0;
    virtual void queue(const HostInputEvent& e) = 0;
    // False while there is no MIDlet to ask (the entry then waits).
    virtual bool platformRequest(const std::string& link) = 0;
    virtual void typeChar(char16_t c) = 0;
    virtual void exit() = 0;
  };
  static constexpr int64_t RELEASE_AFTER_MS = 150;

  // Times count from startMillis on the monotonic clock.
  explicit TestActions(int64_t startMillis) : startMillis_(startMillis) {}
  // Once per frame, on the GL thread: the six steps in their order.
  void frame(int64_t nowMillis, Effects& effects);

 private:
  bool due(int32_t time, int64_t nowMillis) const { return (nowMillis - startMillis_) / 1000 >= time; }
  void shotStep(int64_t now, Effects& fx);
  void tapStep(int64_t now, Effects& fx);
  void linkStep(int64_t now, Effects& fx);
  void typeStep(int64_t now, Effects& fx);
  void releaseStep(int64_t now, Effects& fx);
  void exitStep(int64_t now, Effects& fx);
  void releaseNow(Effects& fx);

  int64_t startMillis_;
  size_t shotCursor_ = 1, tapCursor_ = 0, linkCursor_ = 0, typeCursor_ = 0;
  // The release of the last queued press, when one is pending.
  std::optional<int64_t> releaseAt_;
  int32_t releaseX_ = 0, releaseY_ = 0;
  std::optional<std::string> badExit_;  // a "qxn.thoat" value already reported as unparsable
};

}  // namespace qxn::app
