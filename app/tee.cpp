#include "app/tee.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qxn::app {

Tee::Tee(std::shared_ptr<platform::OutputStream> console, int tep, int64_t con)
    : console_(std::move(console)), tep_(tep), con_(con) {}

Tee::~Tee() {
  std::lock_guard lock(mutex_);
  dongTep();
}

void Tee::write(const uint8_t* data, size_t size) {
  std::lock_guard lock(mutex_);
  if (console_) console_->write(data, size);
  if (tep_ >= 0) ghiTep(data, size);
}

void Tee::flush() {
  std::lock_guard lock(mutex_);
  if (console_) console_->flush();
  // the file is written unbuffered: nothing is held back to flush
}

bool Tee::fileOpen() const {
  std::lock_guard lock(mutex_);
  return tep_ >= 0;
}

int64_t Tee::con() const {
  std::lock_guard lock(mutex_);
  return con_;
}

bool Tee::writeFile(const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(tep_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Tee::ghiTep(const uint8_t* data, size_t size) {
  size_t n = static_cast<size_t>(std::clamp<int64_t>(con_, 0, static_cast<int64_t>(size)));
  if (!writeFile(data, n)) {
    dongTep();
    return;
  }
  con_ -= static_cast<int64_t>(n);
  if (con_ <= 0) {
    writeFile(reinterpret_cast<const uint8_t*>(DAU_QUA_TRAN.data()), DAU_QUA_TRAN.size());
    dongTep();
  }
}

void Tee::dongTep() {
  if (tep_ >= 0) ::close(tep_);
  tep_ = -1;
}

}  // namespace qxn::app
