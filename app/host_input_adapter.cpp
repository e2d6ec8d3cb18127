#include "app/host_input_adapter.h"

#include <exception>
#include <mutex>

#include "app/ung_dung.h"
#include "donation/donation_dialog.h"
#include "midp/canvas.h"
#include "midp/display.h"
#include "midp/form_overlay.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace qxn::app {

using midp::Canvas;
using midp::Display;
using midp::Displayable;
using midp::FormOverlay;

bool HostInputAdapter::dialogOpen() {
  auto host = host_.lock();
  return host && host->donationDialog() && host->donationDialog()->isOpen();
}

bool HostInputAdapter::dialogTap(int x, int y) {
  auto host = host_.lock();
  return host && host->donationDialog() && host->donationDialog()->tap(x, y);
}

bool HostInputAdapter::formActive() {
  auto host = host_.lock();
  return host && host->formOverlay() && host->formOverlay()->isActive();
}

bool HostInputAdapter::formTap(int x, int y) {
  auto host = host_.lock();
  return host && host->formOverlay() && host->formOverlay()->tap(x, y);
}

bool HostInputAdapter::formTypeChar(char16_t c) {
  auto host = host_.lock();
  return host && host->formOverlay() && host->formOverlay()->typeChar(c);
}

void HostInputAdapter::retryStartup() {
  if (auto host = host_.lock()) host->startStartupThread();
}

bool HostInputAdapter::touchDown(int screenX, int screenY, int pointer, int) {
  const int32_t x = UngDung::toVirtualX(screenX), y = UngDung::toVirtualY(screenY);
  if (UngDung::isRetryTap(x, y)) {
    retryStartup();
    return true;
  }
  if (dialogTap(x, y) || formTap(x, y)) return true;
  if (pointer >= 0 && pointer < MAX_POINTERS) {
    UngDung::inputQueue().put({HostInputEvent::POINTER_PRESSED, x, y, pointer});
    pressedPointers_[pointer] = true;
  }
  return true;
}

bool HostInputAdapter::touchDragged(int screenX, int screenY, int pointer) {
  if (overlayUp()) return true;
  if (pointer >= 0 && pointer < MAX_POINTERS)
    UngDung::inputQueue().put(
        {HostInputEvent::POINTER_DRAGGED, UngDung::toVirtualX(screenX), UngDung::toVirtualY(screenY), pointer});
  return true;
}

bool HostInputAdapter::touchUp(int screenX, int screenY, int pointer, int) {
  const bool valid = pointer >= 0 && pointer < MAX_POINTERS;
  const bool wasPressed = valid && pressedPointers_[pointer];
  if (valid) pressedPointers_[pointer] = false;
  // A queued press always gets its release, even when a form or the dialog came up meanwhile.
  if (!wasPressed && overlayUp()) return true;
  if (valid)
    UngDung::inputQueue().put(
        {HostInputEvent::POINTER_RELEASED, UngDung::toVirtualX(screenX), UngDung::toVirtualY(screenY), pointer});
  return true;
}

bool HostInputAdapter::keyTyped(char16_t character) {
  if (dialogOpen()) return true;
  return formTypeChar(character);
}

bool HostInputAdapter::queueKey(int32_t kind, int keycode) {
  if (overlayUp()) return true;
  const int32_t code = UngDung::mapKeyCode(keycode);
  if (code == 0) return false;
  UngDung::inputQueue().put({kind, code, 0, 0});
  return true;
}

bool HostInputAdapter::keyDown(int keycode) { return queueKey(HostInputEvent::KEY_PRESSED, keycode); }

bool HostInputAdapter::keyUp(int keycode) { return queueKey(HostInputEvent::KEY_RELEASED, keycode); }

platform::BlockingQueue<HostInputEvent>& UngDung::inputQueue() {
  // Never destroyed: the dispatcher waits on it until the process ends.
  static auto* queue = new platform::BlockingQueue<HostInputEvent>();
  return *queue;
}

int32_t UngDung::mapKeyCode(int k) {
  namespace K = platform::Keys;
  if (k >= K::NUM_0 && k <= K::NUM_9) return k + 41;
  if (k >= K::NUMPAD_0 && k <= K::NUMPAD_9) return k - 96;
  switch (k) {
    case K::STAR: return '*';
    case K::POUND: return '#';
    case K::DPAD_UP:
    case K::W: return -1;
    case K::DPAD_DOWN:
    case K::S: return -2;
    case K::DPAD_LEFT:
    case K::A: return -3;
    case K::DPAD_RIGHT:
    case K::D: return -4;
    case K::SPACE:
    case K::ENTER: return -5;
    case K::Q: return -6;
    case K::E: return -7;
    default: return 0;
  }
}

void InputDispatcher::deliver(const HostInputEvent& e) {
  try {
    std::shared_ptr<Displayable> current = Display::currentDisplayable();
    auto* canvas = dynamic_cast<Canvas*>(current.get());
    if (!canvas) return;  // the loading screen or a form: dropped
    switch (e.kind) {
      case HostInputEvent::POINTER_PRESSED: canvas->multiPointerPressed(e.xOrKey, e.y, e.pointer); break;
      case HostInputEvent::POINTER_DRAGGED: canvas->multiPointerDragged(e.xOrKey, e.y, e.pointer); break;
      case HostInputEvent::POINTER_RELEASED: canvas->multiPointerReleased(e.xOrKey, e.y, e.pointer); break;
      case HostInputEvent::KEY_PRESSED: canvas->dispatchKeyPressed(e.xOrKey); break;
      case HostInputEvent::KEY_RELEASED: canvas->dispatchKeyReleased(e.xOrKey); break;
      default: break;
    }
  } catch (const std::exception& ex) {
    platform::Log::out().println(std::string("[qxn] xu ly nhap lieu nem loi: ") + ex.what());
  } catch (...) {
    platform::Log::out().println("[qxn] xu ly nhap lieu nem loi: loi khong ro");
  }
}

void InputDispatcher::run() {
  for (;;) deliver(UngDung::inputQueue().take());
}

void UngDung::startInputDispatcher() {
  // One dispatcher per process; it runs until the process ends.
  static std::once_flag started;
  std::call_once(started, [] { platform::startThread("qxn-dieu-phoi", [] { InputDispatcher().run(); }).detach(); });
}

}  // namespace qxn::app
