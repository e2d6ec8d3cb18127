/*
 * Redirects the log's two process-wide streams into memory buffers for the lifetime of one
 * CapturedLog, whose destructor resets the log. Because the streams are shared, two live objects
 * would take them from each other.
 */
#pragma once
// Captures standard output and standard error of the log for one test.
#include <memory>
#include <mutex>
#include <string>

#include "platform/log.h"

namespace qxn::test {

class CapturedLog {
 public:
  CapturedLog() {
    platform::Log::out().setStream(out_);
    platform::Log::err().setStream(err_);
  }
  ~CapturedLog() { platform::Log::reset(); }
  std::string out() const { return out_->text(); }
  std::string err() const { return err_->text(); }

 private:
  struct Buffer : platform::OutputStream {
    void write(const uint8_t* data, size_t size) override {
      // Writing and reading take the same lock, so text() copies no half-appended write.
      std::lock_guard lock(mutex);
      bytes.append(reinterpret_cast<const char*>(data), size);
    }
    std::string text() {
      std::lock_guard lock(mutex);
      return bytes;
    }
    std::mutex mutex;
    std::string bytes;
  };
  std::shared_ptr<Buffer> out_ = std::make_shared<Buffer>(), err_ = std::make_shared<Buffer>();
};

}  // namespace qxn::test
