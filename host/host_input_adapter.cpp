// Stand-in for the host input path until it is built in full (retry button, dialog and form overlay to come).
#include "host/host_input_adapter.h"

#include <cmath>
#include <exception>
#include <mutex>

#include "host/canvas.h"
#include "host/display.h"
#include "host/ung_dung.h"
#include "platform/log.h"

namespace qxn::host {

using platform::Keys::NUM_0;
using platform::Keys::NUM_9;
using platform::Keys::NUMPAD_0;
using platform::Keys::NUMPAD_9;

void HostInputAdapter::queuePointer(int32_t kind, int screenX, int screenY, int pointer) {
  // Indices outside 0 to 9 are dropped without a trace; the touch methods still return true for
  // them.
  if (pointer < 0 || pointer >= MAX_POINTERS) return;
  // Converted when the touch arrives, with the letterbox of that moment, so a later resize does
  // not move a queued point.
  UngDung::inputQueue().put({kind, UngDung::toVirtualX(screenX), UngDung::toVirtualY(screenY), pointer});
}

bool HostInputAdapter::touchDown(int screenX, int screenY, int pointer, int) {
  queuePointer(HostInputEvent::POINTER_PRESSED, screenX, screenY, pointer);
  return true;
}

bool HostInputAdapter::touchDragged(int screenX, int screenY, int pointer) {
  queuePointer(HostInputEvent::POINTER_DRAGGED, screenX, screenY, pointer);
  return true;
}

bool HostInputAdapter::touchUp(int screenX, int screenY, int pointer, int) {
  queuePointer(HostInputEvent::POINTER_RELEASED, screenX, screenY, pointer);
  return true;
}

bool HostInputAdapter::keyDown(int keycode) {
  int32_t code = UngDung::mapKeyCode(keycode);
  // Zero means the key has no mapping: nothing is queued, and false tells the caller that the key
  // was not consumed.
  if (code == 0) return false;
  UngDung::inputQueue().put({HostInputEvent::KEY_PRESSED, code, 0, 0});
  return true;
}

bool HostInputAdapter::keyUp(int keycode) {
  int32_t code = UngDung::mapKeyCode(keycode);
  if (code == 0) return false;
  UngDung::inputQueue().put({HostInputEvent::KEY_RELEASED, code, 0, 0});
  return true;
}

platform::BlockingQueue<HostInputEvent>& UngDung::inputQueue() {
  // Never destroyed: the dispatcher waits on it until the process ends.
  static auto* queue = new platform::BlockingQueue<HostInputEvent>();
  return *queue;
}

int32_t UngDung::mapKeyCode(int k) {
  namespace K = platform::Keys;
  // Shifts digit keys onto character codes: 7 + 41 = 48, which is Canvas::KEY_NUM0. The keypad
  // range below reaches the same codes by subtracting 96.
  if (k >= NUM_0 && k <= NUM_9) return k + 41;
  if (k >= NUMPAD_0 && k <= NUMPAD_9) return k - 96;
  switch (k) {
    case K::STAR: return '*';
    case K::POUND: return '#';
    case K::DPAD_UP:
    // Letters share the code of their arrow, so a canvas cannot tell W from up. The negative
    // values stay clear of the character codes returned above.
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

namespace {
// Rounds to the nearest integer, halves upwards; values beyond the int range are held at its ends.
int32_t roundHalfUp(float v) {
  // Adding one half before the floor gives 2.5 -> 3 and -2.5 -> -2. The sum is made in double
  // because in float 0.49999997 + 0.5 would already round to 1.
  double r = std::floor(static_cast<double>(v) + 0.5);
  // Both range checks must precede the cast, which is undefined for a value that int32_t cannot
  // hold.
  if (!(r > -2147483648.0)) return INT32_MIN;  // also NaN
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}
}  // namespace

// Scales a touch to back-buffer pixels, removes the letterbox offset and divides by the picture
// scale. With a back buffer of 2400, a touch width of 1200, offset 60 and scale 1.5, x = 600
// becomes (1200 - 60) / 1.5 = 760.
int32_t UngDung::toVirtualX(int32_t x) {
  auto app = platform::Application::current();
  float back = app ? static_cast<float>(app->getBackBufferWidth()) : 1.0f;
  float touch = app ? static_cast<float>(app->getWidth()) : 1.0f;
  // Resetting both sizes makes the ratio 1 and avoids a division by zero.
  if (touch <= 0) touch = back = 1.0f;
  float s = scale.load();
  if (s <= 0) s = 1.0f;
  // Not clamped: with the figures above, x = 0 lies in the left bar and gives -40.
  return roundHalfUp((back / touch * static_cast<float>(x) - offsetX.load()) / s);
}

int32_t UngDung::toVirtualY(int32_t y) {
  auto app = platform::Application::current();
  float back = app ? static_cast<float>(app->getBackBufferHeight()) : 1.0f;
  float touch = app ? static_cast<float>(app->getHeight()) : 1.0f;
  if (touch <= 0) touch = back = 1.0f;
  float s = scale.load();
  if (s <= 0) s = 1.0f;
  return roundHalfUp((back / touch * static_cast<float>(y) - offsetY.load()) / s);
}

void UngDung::startInputDispatcher() {
  // One dispatcher per process; it runs until the process ends.
  static std::once_flag started;
  // Later calls do nothing; a second consumer could deliver a release before its press.
  std::call_once(started, [] {
    platform::startThread("qxn-dieu-phoi", [] {
      for (;;) {
        HostInputEvent e = inputQueue().take();
        // Caught per event, since an exception leaving the thread function would terminate the
        // process; the loop goes on with the next event.
        try {
          // Looked up for each event, so input queued before a screen change reaches the new
          // screen. The shared pointer keeps that screen alive during the call.
          std::shared_ptr<Displayable> current = Display::currentDisplayable();
          auto* canvas = dynamic_cast<Canvas*>(current.get());
          if (!canvas) continue;  // the loading screen or a form: dropped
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
    }).detach();
  });
}

}  // namespace qxn::host
