#include "gfx/failure_log.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace qxn::gfx {
namespace {

// Outside text in a log line: control characters escaped so it cannot forge lines.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

void FailureLog::report(const std::string& where, std::exception_ptr e) {
  std::string what = where + ": " + printable(errorText(e));
  std::string line;
  {
    std::lock_guard lock(mutex_);
    ++total_;
    int64_t now = platform::Clock::get().monotonicMillis();
    if (seen_.size() < kDistinct && seen_.insert(what).second) {
      line = tag_ + what;
      if (seen_.size() == 1) lastSummary_ = now;
    } else {
      ++repeats_;
      if (now - lastSummary_ >= 5000) {
        line = tag_ + std::to_string(repeats_) + " loi lap lai";
        repeats_ = 0;
        lastSummary_ = now;
      }
    }
  }
  if (!line.empty()) platform::Log::err().println(line);
}

int64_t FailureLog::total() {
  std::lock_guard lock(mutex_);
  return total_;
}

void FailureLog::reset() {
  std::lock_guard lock(mutex_);
  seen_.clear();
  total_ = repeats_ = 0;
  lastSummary_ = 0;
}

}  // namespace qxn::gfx
