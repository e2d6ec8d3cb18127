#pragma once
// The host's input path: touches and keys from the framework become records in virtual coordinates and
// device-profile key codes, after the retry button, the donation dialog and the form overlay had their chance; a
// dispatcher thread hands the records one by one to the current canvas.
#include <cstdint>
#include <memory>

#include "platform/input.h"

namespace qxn::app {

class UngDung;

struct HostInputEvent {
  static constexpr int32_t POINTER_PRESSED = 0, POINTER_DRAGGED = 1, POINTER_RELEASED = 2, KEY_PRESSED = 3,
                           KEY_RELEASED = 4;
  int32_t kind = 0;
  int32_t xOrKey = 0;  // virtual x, or the key code
  int32_t y = 0;
  int32_t pointer = 0;
  bool operator==(const HostInputEvent&) const = default;
};

class HostInputAdapter : public platform::InputAdapter {
 public:
  static constexpr int MAX_POINTERS = 10;
  explicit HostInputAdapter(std::weak_ptr<UngDung> host) : host_(std::move(host)) {}

  // Framework input thread (the GL thread).
  bool touchDown(int screenX, int screenY, int pointer, int button) override;
  bool touchDragged(int screenX, int screenY, int pointer) override;
  bool touchUp(int screenX, int screenY, int pointer, int button) override;
  bool keyDown(int keycode) override;
  bool keyUp(int keycode) override;
  bool keyTyped(char16_t character) override;

 protected:
  // The layers over the game that see input first; through the host's dialog and form overlay.
  virtual bool dialogOpen();
  virtual bool dialogTap(int x, int y);
  virtual bool formActive();
  virtual bool formTap(int x, int y);
  virtual bool formTypeChar(char16_t c);
  // The loading screen's retry.
  virtual void retryStartup();

 private:
  bool overlayUp() { return formActive() || dialogOpen(); }
  bool queueKey(int32_t kind, int keycode);
  std::weak_ptr<UngDung> host_;
  bool pressedPointers_[MAX_POINTERS] = {};  // input thread only
};

// The dispatcher thread's task: takes records from the host's queue and delivers them to the current canvas.
class InputDispatcher {
 public:
  // Forever.
  void run();
  // One record to the current canvas; dropped when no canvas is current or the kind is unknown. A failing
  // handler is logged.
  static void deliver(const HostInputEvent& e);
};

}  // namespace qxn::app
