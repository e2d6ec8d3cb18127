/*
 * Holds the process's single Display, created by the first getDisplay, and the displayable it
 * shows. currentDisplayable copies the instance under one lock, then asks it under that Display's
 * own lock, so it returns null until a Display exists.
 */
#include "host/display.h"

#include "host/canvas.h"

namespace qxn::host {
namespace {
std::mutex gInstanceMutex;
std::shared_ptr<Display> gInstance;

std::shared_ptr<Display> instance() {
  std::lock_guard lock(gInstanceMutex);
  return gInstance;
}
}  // namespace

std::shared_ptr<Display> Display::getDisplay(const MIDlet*) {
  std::lock_guard lock(gInstanceMutex);
  if (!gInstance) gInstance = std::shared_ptr<Display>(new Display());
  return gInstance;
}

std::shared_ptr<Displayable> Display::currentDisplayable() {
  std::shared_ptr<Display> d = instance();
  return d ? d->getCurrent() : nullptr;
}

std::shared_ptr<Displayable> Display::getCurrent() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void Display::setCurrent(std::shared_ptr<Displayable> d) {
  {
    std::lock_guard lock(mutex_);
    current_ = d;
  }
  // Called after the lock is released, so showNotify can use getCurrent. Null or a non-canvas gets
  // no call.
  if (auto* canvas = dynamic_cast<Canvas*>(d.get())) canvas->showNotify();
}

void Display::callSerially(const std::function<void()>& task) {
  if (task) task();
}

void Display::resetForTests() {
  std::lock_guard lock(gInstanceMutex);
  gInstance.reset();
}

}  // namespace qxn::host
