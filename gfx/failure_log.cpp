/*
 * Turns a caught exception into one line on standard error, or into a count once its text has been
 * seen. The cause is formatted before the mutex is taken and the line is printed after it is
 * released.
 */
#include "gfx/failure_log.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace qxn::gfx {

void FailureLog::report(const std::string& where, std::exception_ptr e) {
  // the cause may quote outside text; long ones are cut
  std::string what = where + ": " + platform::Log::escape(std::string_view(errorText(e)).substr(0, 200));
  std::string line;
  {
    std::lock_guard lock(mutex_);
    ++total_;
    int64_t now = platform::Clock::get().monotonicMillis();
    // Once 64 texts are held, a new one is counted as a repeat, so the set stops growing.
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
