#pragma once
// A one-way byte pipe between threads: what is written to its output is read from its input; reads wait; close
// ends both sides (reads then give the end of the stream, writes fail).
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "net/connection_streams.h"

namespace qxn::test {

// One direction of a link: bytes written are read on the other side; reads wait; close ends both.
class BytePipe {
 public:
  struct In : net::InputStream {
    explicit In(BytePipe& p) : pipe(p) {}
    using net::InputStream::read;
    int64_t read(uint8_t* buffer, size_t size) override {
      std::unique_lock lock(pipe.mutex);
      pipe.cv.wait(lock, [&] { return !pipe.bytes.empty() || pipe.closed; });
      if (pipe.bytes.empty()) return -1;
      size_t n = 0;
      while (n < size && !pipe.bytes.empty()) {
        buffer[n++] = pipe.bytes.front();
        pipe.bytes.pop_front();
      }
      return static_cast<int64_t>(n);
    }
    void close() override { pipe.close(); }
    BytePipe& pipe;
  };
  struct Out : net::OutputStream {
    explicit Out(BytePipe& p) : pipe(p) {}
    using net::OutputStream::write;
    void write(const uint8_t* data, size_t size) override {
      std::lock_guard lock(pipe.mutex);
      if (pipe.closed) throw net::IoError("pipe closed");
      pipe.bytes.insert(pipe.bytes.end(), data, data + size);
      pipe.cv.notify_all();
    }
    BytePipe& pipe;
  };
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    cv.notify_all();
  }
  void writeInts(std::initializer_list<int32_t> values) {
    Out out(*this);
    net::DataOutputStream data(std::shared_ptr<net::OutputStream>(&out, [](auto*) {}));
    for (int32_t v : values) data.writeInt(v);
  }
  std::shared_ptr<In> in() { return std::make_shared<In>(*this); }
  std::shared_ptr<Out> out() { return std::make_shared<Out>(*this); }

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<uint8_t> bytes;
  bool closed = false;
};

}  // namespace qxn::test
