/*
 * Keeps a screen's command listener and its title, each behind its own mutex, and hands out copies
 * that stay valid after the lock is released. isShown compares addresses, so it is false while
 * nothing is current.
 */
#include "midp/displayable.h"

#include "midp/display.h"

namespace qxn::midp {

void Displayable::setCommandListener(std::shared_ptr<CommandListener> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::shared_ptr<CommandListener> Displayable::getCommandListener() const {
  std::lock_guard lock(mutex_);
  return listener_;
}

bool Displayable::isShown() const {
  std::shared_ptr<Displayable> current = Display::currentDisplayable();
  return current && current.get() == this;
}

std::optional<std::u16string> Screen::getTitle() const {
  std::lock_guard lock(titleMutex_);
  return title_;
}

void Screen::setTitle(std::optional<std::u16string> title) {
  std::lock_guard lock(titleMutex_);
  title_ = std::move(title);
}

}  // namespace qxn::midp
