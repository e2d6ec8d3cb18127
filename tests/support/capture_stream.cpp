/*
 * Collects written bytes under a mutex and answers queries from copies, so a test can read while
 * other threads write. A scope object swaps such a collector into a print stream and puts the
 * former target back at its end.
 */
#include "support/capture_stream.h"

namespace qxn::test {

void CaptureStream::write(const uint8_t* data, size_t size) {
  std::lock_guard lock(mutex_);
  text_.append(reinterpret_cast<const char*>(data), size);
}

void CaptureStream::flush() {
  std::lock_guard lock(mutex_);
  ++flushes_;
}

std::string CaptureStream::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::vector<std::string> CaptureStream::lines() const {
  // text() locks the non-recursive mutex itself, so it must not be held here.
  std::string t = text();
  std::vector<std::string> out;
  size_t start = 0;
  // Text after the last newline is left out: "a\nb" gives only "a", and both line searches miss
  // "b".
  for (size_t nl; (nl = t.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(t.substr(start, nl - start));
  return out;
}

bool CaptureStream::hasLine(const std::string& line) const {
  for (const auto& l : lines())
    if (l == line) return true;
  return false;
}

bool CaptureStream::hasLineContaining(const std::string& part) const {
  for (const auto& l : lines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

int CaptureStream::flushCount() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

void CaptureStream::clear() {
  std::lock_guard lock(mutex_);
  text_.clear();
  flushes_ = 0;
}

// The former target is read before the body replaces it. Nested captures of one stream must end
// innermost first.
CapturedLog::CapturedLog(platform::PrintStream& stream)
    : stream_(stream), previous_(stream.stream()), capture_(std::make_shared<CaptureStream>()) {
  stream_.setStream(capture_);
}

CapturedLog::~CapturedLog() { stream_.setStream(previous_); }

}  // namespace qxn::test
