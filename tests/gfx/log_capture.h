#pragma once
// Captures what the system writes to its standard output and error for the life of the object.
#include <mutex>
#include <string>

#include "platform/log.h"

namespace qxn::test {

class LogCapture {
 public:
  struct Sink : platform::OutputStream {
    std::mutex m;
    std::string text;
    void write(const uint8_t* d, size_t n) override {
      std::lock_guard lock(m);
      text.append(reinterpret_cast<const char*>(d), n);
    }
    std::string get() {
      std::lock_guard lock(m);
      return text;
    }
  };
  LogCapture() {
    platform::Log::out().setStream(out_);
    platform::Log::err().setStream(err_);
  }
  ~LogCapture() { platform::Log::reset(); }
  std::string out() { return out_->get(); }
  std::string err() { return err_->get(); }

 private:
  std::shared_ptr<Sink> out_ = std::make_shared<Sink>();
  std::shared_ptr<Sink> err_ = std::make_shared<Sink>();
};

// Occurrences of needle in text.
inline int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace qxn::test
