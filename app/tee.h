#pragma once
// The log's output streams: Tee copies everything to the console and, up to its byte budget, to the log file;
// NullOutputStream swallows everything.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/log.h"

namespace qxn::app {

class Tee : public platform::OutputStream {
 public:
  static constexpr int64_t GIOI_HAN = 0x400000;  // 4 MiB
  static constexpr std::string_view DAU_QUA_TRAN = "\n[log] QUA TRAN 4 MB \xE2\x80\x94 thoi ghi tep\n";

  // Takes ownership of the open file descriptor `tep`.
  Tee(std::shared_ptr<platform::OutputStream> console, int tep, int64_t con = GIOI_HAN);
  ~Tee() override;
  Tee(const Tee&) = delete;
  Tee& operator=(const Tee&) = delete;

  void write(const uint8_t* data, size_t size) override;
  void write(uint8_t byte) { write(&byte, 1); }
  using platform::OutputStream::write;
  void flush() override;

  bool fileOpen() const;
  int64_t con() const;

 private:
  void ghiTep(const uint8_t* data, size_t size);
  void dongTep();
  bool writeFile(const uint8_t* data, size_t size);

  mutable std::mutex mutex_;
  std::shared_ptr<platform::OutputStream> console_;
  int tep_;
  int64_t con_;
};

class NullOutputStream : public platform::OutputStream {
 public:
  void write(const uint8_t*, size_t) override {}
  using platform::OutputStream::write;
};

}  // namespace qxn::app
