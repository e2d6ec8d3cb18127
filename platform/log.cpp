/*
 * Carries text to replaceable byte streams, by default descriptors 1 and 2, and thins out failures
 * that repeat. A print call takes its own reference to the current stream under the lock and
 * writes after releasing it, so a swap can happen during a write without destroying the stream in
 * use. The repeat counter logs a new cause at once, counts later ones and prints the counts when a
 * later call finds the interval over; it has no timer of its own.
 */
#include "platform/log.h"

#include "platform/clock.h"

#include <unistd.h>

#include <cerrno>

namespace qxn::platform {

void FdOutputStream::write(const uint8_t* data, size_t size) {
  // write may accept fewer bytes than asked, so the loop goes on with the rest, and a call broken
  // off by a signal is tried again.
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed console loses output, nothing more
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void PrintStream::print(std::string_view text) {
  std::shared_ptr<OutputStream> s = stream();
  if (!s) return;
  s->write(text);
  if (text.find('\n') != std::string_view::npos) s->flush();
}

void PrintStream::println(std::string_view text) {
  std::shared_ptr<OutputStream> s = stream();
  if (!s) return;
  // one write per line, so that lines from different threads never interleave inside a line
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  s->write(line);
  s->flush();
}

void PrintStream::flush() {
  std::shared_ptr<OutputStream> s = stream();
  if (s) s->flush();
}

void PrintStream::setStream(std::shared_ptr<OutputStream> out) {
  std::lock_guard lock(mutex_);
  out_ = std::move(out);
}

std::shared_ptr<OutputStream> PrintStream::stream() const {
  std::lock_guard lock(mutex_);
  return out_;
}

// The streams are never destroyed: threads may still log while the process runs its exit handlers.
std::shared_ptr<OutputStream> Log::consoleOut() {
  static auto* s = new std::shared_ptr<OutputStream>(std::make_shared<FdOutputStream>(1));
  return *s;
}

std::shared_ptr<OutputStream> Log::consoleErr() {
  static auto* s = new std::shared_ptr<OutputStream>(std::make_shared<FdOutputStream>(2));
  return *s;
}

// The returned reference stays valid for the whole process, which RepeatingFailure relies on when
// it stores one. Swapping the output goes through setStream and leaves the PrintStream itself in
// place.
PrintStream& Log::out() {
  static auto* p = new PrintStream(consoleOut());
  return *p;
}

PrintStream& Log::err() {
  static auto* p = new PrintStream(consoleErr());
  return *p;
}

void Log::app(std::string_view tag, std::string_view message) {
  std::string line(tag);
  line += ": ";
  line += message;
  out().println(line);
}

void Log::appError(std::string_view tag, std::string_view message) {
  std::string line(tag);
  line += ": ";
  line += message;
  err().println(line);
}

std::string Log::escape(std::string_view outside) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(outside.size());
  for (char ch : outside) {
    // As a signed char, bytes from 0x80 up would be negative and count as control characters;
    // unsigned, they pass and UTF-8 text stays whole.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\x";
        // Two lower-case hex digits, high half first: byte 0x1B becomes \x1b.
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  return out;
}

RepeatingFailure::RepeatingFailure(std::string prefix, int64_t intervalMs, PrintStream& stream)
    : prefix_(std::move(prefix)), intervalMs_(intervalMs), stream_(stream) {}

// The caller must hold mutex_. Lines are printed under that lock, so the stream must not report to
// this same object. The interval restarts even when nothing was pending, because failed prints a
// line of its own right after.
void RepeatingFailure::summaryLocked(int64_t now) {
  if (pending_ > 0) {
    auto sum = [&](Cause& c) {
      if (c.repeats > 0) stream_.println(prefix_ + "them " + std::to_string(c.repeats) + " lan: " + c.text);
      c.repeats = 0;
    };
    for (Cause& c : causes_) sum(c);
    sum(others_);
    pending_ = 0;
  }
  lastLineMs_ = now;
}

// With the default 5000 ms, a cause first seen at 10000 is logged and returns true; again at 12000
// it is only counted; at 15000 the count reaches 2, the interval is over and "them 2 lan: " goes
// out.
bool RepeatingFailure::failed(const std::string& cause) {
  const int64_t now = Clock::get().monotonicMillis();
  std::lock_guard lock(mutex_);
  ++failures_;
  Cause* known = nullptr;
  for (Cause& c : causes_)
    if (c.text == cause) known = &c;
  if (!known && causes_.size() < kDistinct) {
    // news at once; the repeats before it are summed up first
    summaryLocked(now);
    causes_.push_back({cause, 0});
    stream_.println(prefix_ + cause);
    return true;
  }
  // Past kDistinct causes the new ones share one counter under the latest text, so X and then Y
  // are summed up as 2 of Y.
  if (!known) {
    others_.text = cause;
    known = &others_;
  }
  ++known->repeats;
  ++pending_;
  if (now - lastLineMs_ >= intervalMs_) summaryLocked(now);
  return false;
}

void RepeatingFailure::succeeded() {
  std::lock_guard lock(mutex_);
  // Leaves before reading the clock, so a step that works every frame costs little. Known causes
  // are kept: a failure after a success is still a repeat.
  if (pending_ == 0) return;
  const int64_t now = Clock::get().monotonicMillis();
  if (now - lastLineMs_ >= intervalMs_) summaryLocked(now);
}

int64_t RepeatingFailure::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

void RepeatingFailure::reset() {
  std::lock_guard lock(mutex_);
  causes_.clear();
  others_ = {};
  pending_ = lastLineMs_ = failures_ = 0;
}

void Log::reset() {
  out().setStream(consoleOut());
  err().setStream(consoleErr());
}

}  // namespace qxn::platform
