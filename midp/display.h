#pragma once
// The one display of the process and its current displayable. The current displayable is written by the start-up,
// game and command threads and read once per frame and once per input event, each reader working on one snapshot.
#include <functional>
#include <memory>
#include <mutex>

#include "midp/displayable.h"

namespace qxn::midp {

class MIDlet;
class Item;
class Alert;

class Display {
 public:
  // The one instance, created on the first call (the MIDlet is not used).
  static std::shared_ptr<Display> getDisplay(const MIDlet* midlet = nullptr);
  // The instance's current displayable, or none while there is no instance.
  static std::shared_ptr<Displayable> currentDisplayable();
  // The instance when one was made, else none (nothing is created).
  static std::shared_ptr<Display> existing();
  // Fires command `index` of a form or an alert (nothing for any other displayable): the one road by which the
  // form overlay's commands reach their listeners.
  static void fireCommand(const std::shared_ptr<Displayable>& screen, int index);

  std::shared_ptr<Displayable> getCurrent() const;
  // Makes d current (none allowed); a canvas then gets its showNotify on the calling thread. Nothing else: the
  // host sees the change on its next frame.
  void setCurrent(std::shared_ptr<Displayable> d);
  // The alert shows `next` after one of its commands; it has no timer.
  void setCurrentAlert(const std::shared_ptr<Alert>& alert, std::shared_ptr<Displayable> next);
  void setCurrentItem(const std::shared_ptr<Item>&) {}
  // Runs the task at once on the calling thread.
  static void callSerially(const std::function<void()>& task);

  int numColors() const { return 0x1000000; }
  bool isColor() const { return true; }
  bool vibrate(int) { return false; }
  bool flashBacklight(int) { return false; }
  int getColor(int) const { return 0; }
  int getBorderStyle(bool) const { return 0; }
  int getBestImageWidth(int) const { return 0; }
  int getBestImageHeight(int) const { return 0; }

  // Tests: no instance again.
  static void resetForTests();

 private:
  Display() = default;
  mutable std::mutex mutex_;
  std::shared_ptr<Displayable> current_;
};

}  // namespace qxn::midp
