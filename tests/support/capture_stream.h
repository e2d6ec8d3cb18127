#pragma once
// An output stream that records what is written, and a scope that points a log stream at one.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace qxn::test {

// Thread-safe: writers on any thread, readers in the test.
class CaptureStream : public platform::OutputStream {
 public:
  void write(const uint8_t* data, size_t size) override;
  using platform::OutputStream::write;
  void flush() override;
  // Everything written so far.
  std::string text() const;
  // The complete lines written so far, without their line ends.
  std::vector<std::string> lines() const;
  // True when a complete line equals `line`.
  bool hasLine(const std::string& line) const;
  // True when a complete line contains `part`.
  bool hasLineContaining(const std::string& part) const;
  int flushCount() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int flushes_ = 0;
};

// Points a PrintStream (such as platform::Log::out()) at a new CaptureStream for the scope, then restores it.
class CapturedLog {
 public:
  explicit CapturedLog(platform::PrintStream& stream);
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  CaptureStream& capture() { return *capture_; }
  std::string text() const { return capture_->text(); }
  std::vector<std::string> lines() const { return capture_->lines(); }
  bool hasLine(const std::string& line) const { return capture_->hasLine(line); }
  bool hasLineContaining(const std::string& part) const { return capture_->hasLineContaining(part); }

 private:
  platform::PrintStream& stream_;
  std::shared_ptr<platform::OutputStream> previous_;
  std::shared_ptr<CaptureStream> capture_;
};

// Points both standard output and standard error of the log at captures for the scope.
class StdioCapture {
 public:
  StdioCapture() : out_(platform::Log::out()), err_(platform::Log::err()) {}
  std::string out() const { return out_.text(); }
  std::string err() const { return err_.text(); }

 private:
  CapturedLog out_, err_;
};

// Occurrences of needle in text.
inline int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace qxn::test
