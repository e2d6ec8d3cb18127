/*
 * Keeps one Display in a locked slot that getDisplay fills and the other lookups only read. The
 * slot's mutex guards which instance exists, and the instance's own mutex_ guards its current
 * displayable; currentDisplayable takes them one after the other. Callers receive shared pointers,
 * so a screen that has just been replaced stays alive while they use it.
 */
#include "midp/display.h"

#include "midp/alert.h"
#include "midp/canvas.h"
#include "midp/form.h"

namespace qxn::midp {
namespace {
// Never destroyed: the input dispatcher and the game thread read the current displayable until the process ends.
struct Instance {
  std::mutex mutex;
  std::shared_ptr<Display> display;
};

Instance& slot() {
  static auto* s = new Instance();
  return *s;
}

std::shared_ptr<Display> instance() {
  std::lock_guard lock(slot().mutex);
  return slot().display;
}
}  // namespace

std::shared_ptr<Display> Display::getDisplay(const MIDlet*) {
  std::lock_guard lock(slot().mutex);
  if (!slot().display) slot().display = std::shared_ptr<Display>(new Display());
  return slot().display;
}

std::shared_ptr<Display> Display::existing() { return instance(); }

void Display::fireCommand(const std::shared_ptr<Displayable>& screen, int index) {
  if (auto* form = dynamic_cast<Form*>(screen.get()))
    form->fireCommand(index);
  else if (auto* alert = dynamic_cast<Alert*>(screen.get()))
    alert->fireCommand(index);
}

void Display::setCurrentAlert(const std::shared_ptr<Alert>& alert, std::shared_ptr<Displayable> next) {
  // The next screen is set before the alert becomes current, so a command fired at once from
  // another thread already finds it.
  if (alert) alert->setNext(std::move(next));
  setCurrent(alert);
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
    // The lock ends before showNotify, which may itself call getCurrent or setCurrent; the mutex
    // is not recursive.
    std::lock_guard lock(mutex_);
    current_ = d;
  }
  if (auto* canvas = dynamic_cast<Canvas*>(d.get())) canvas->showNotify();
}

void Display::callSerially(const std::function<void()>& task) {
  if (task) task();
}

void Display::resetForTests() {
  std::lock_guard lock(slot().mutex);
  slot().display.reset();
}

}  // namespace qxn::midp
