// Stand-in for the host input path until it is built in full: the queue of event records and its dispatcher.
// Touches and keys become records in virtual coordinates and device-profile key codes.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/input.h"

namespace qxn::host {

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
  bool touchDown(int screenX, int screenY, int pointer, int button) override;
  bool touchDragged(int screenX, int screenY, int pointer) override;
  bool touchUp(int screenX, int screenY, int pointer, int button) override;
  bool keyDown(int keycode) override;
  bool keyUp(int keycode) override;

 private:
  void queuePointer(int32_t kind, int screenX, int screenY, int pointer);
  std::weak_ptr<UngDung> host_;
};

}  // namespace qxn::host
