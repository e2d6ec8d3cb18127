// A form through the host on the real application loop: taps and Enter reach its commands on "qxn-lenh" threads,
// nothing of the player's input reaches the canvas while it is up, and its layer is in the presented frame.
#include <GLES2/gl2.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ung_dung.h"
#include "midp/canvas.h"
#include "midp/display.h"
#include "midp/form.h"
#include "midp/form_overlay.h"
#include "midp/item.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "support/capture_stream.h"
#include "support/gl_thread.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qxn::app {
namespace {

using midp::Display;
using midp::FormOverlay;
using test::onGlThread;
using test::waitFor;

// Without a midlet the host has no game of its own, and the test chooses what is on the display.
struct NoMidlet : TaoMidlet {
  std::shared_ptr<midp::MIDlet> tao() override { return nullptr; }
};

// Records which command fired and on which thread, as "label@thread". The multiset makes the order
// of arrival irrelevant but still shows a command that fired twice. Commands arrive on other
// threads than the one that polls size(), hence the lock.
struct Fired : midp::CommandListener {
  std::mutex mutex;
  std::multiset<std::string> seen;
  void commandAction(const std::shared_ptr<midp::Command>& c, const std::shared_ptr<midp::Displayable>&) override {
    std::lock_guard lock(mutex);
    std::u16string l = c->getLabel().value_or(u"");
    // Copies UTF-16 units to chars one by one, which keeps the text only for ASCII labels such as
    // "Vao" and "Thoat".
    seen.insert(std::string(l.begin(), l.end()) + "@" + platform::currentThreadName());
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// Writes down the pointer and key presses that reach the canvas as text, so one comparison covers
// kind, position and order. The driver reads while the host adds, so both go through the mutex and
// get() returns a copy.
struct Touches : midp::Canvas {
  std::mutex mutex;
  std::vector<std::string> events;
  void paint(gfx::Graphics& g) override {
    g.setColor(0x202020);
    g.fillRect(0, 0, 1520, 720);
  }
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return events;
  }
  void pointerPressed(int x, int y) override { add("press " + std::to_string(x) + "," + std::to_string(y)); }
  void pointerDragged(int x, int y) override { add("drag " + std::to_string(x) + "," + std::to_string(y)); }
  void pointerReleased(int x, int y) override { add("release " + std::to_string(x) + "," + std::to_string(y)); }
  void keyPressed(int k) override { add("key " + std::to_string(k)); }
};

// Puts a mouse event in SDL's queue, so it takes the same way through the application loop as real
// input. Motion and button events are different members of the SDL_Event union, and the
// coordinates must go into the one that belongs to the type.
void push(uint32_t type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x;
    e.motion.y = y;
  } else {
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
  }
  SDL_PushEvent(&e);
}

void pushKey(uint32_t type, int32_t sym) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  SDL_PushEvent(&e);
}

TEST(FormHostGlTest, TapsAndEnterFireCommandsAndNothingReachesTheCanvasMeanwhile) {
  test::TempDir home;
  platform::Files::setHomeRoot(home.path());
  auto log = std::make_shared<test::CaptureStream>();
  platform::Log::out().setStream(log);
  Display::resetForTests();
  UngDung::resetForTests();

  auto host = std::make_shared<UngDung>(std::make_shared<NoMidlet>());
  platform::ApplicationConfiguration config;
  config.hidden = true;
  auto app = std::make_shared<platform::Application>(host, config);

  auto form = std::make_shared<midp::Form>(u"Dang nhap");
  form->append(std::make_shared<midp::TextField>(u"Ten", u"", 8, midp::TextField::ANY));
  form->addCommand(std::make_shared<midp::Command>(u"Vao", midp::Command::OK, 1));
  form->addCommand(std::make_shared<midp::Command>(u"Thoat", midp::Command::EXIT, 1));
  auto fired = std::make_shared<Fired>();
  form->setCommandListener(fired);
  auto canvas = std::make_shared<Touches>();

  std::thread driver([&] {
    // Ends the loop however the lambda is left, including by a failed ASSERT; otherwise run() on
    // the main thread would not return.
    struct Exit {
      platform::Application& app;
      ~Exit() { app.exit(); }
    } exitAtEnd{*app};
    ASSERT_TRUE(waitFor([&] { return app->getFrameId() > 3; }));
    // The positions in the hit records are used below as mouse positions without conversion, which
    // holds only at this size.
    ASSERT_EQ(app->getBackBufferWidth(), 1520);  // the window maps 1:1 onto the virtual screen
    Display::getDisplay()->setCurrent(form);
    FormOverlay::HitRecord exitButton{}, field{};
    // The records appear once the form has been laid out, so the driver keeps asking. They are
    // read on the loop's thread, so no frame can change the list during the walk. Index 1 is the
    // second command added, "Thoat", and the walk does not stop at it, so the field is picked up
    // in the same pass.
    ASSERT_TRUE(waitFor([&] {
      bool found = false;
      onGlThread(*app, [&] {
        for (const auto& h : host->formOverlay()->hitRecords()) {
          if (h.kind == FormOverlay::HIT_BUTTON && h.index == 1) exitButton = h, found = true;
          if (h.kind == FormOverlay::HIT_FIELD) field = h;
        }
      });
      return found;
    }));

    // A press on the button with a drag, keys, and the release: only the command comes of it.
    const int bx = exitButton.x + exitButton.width / 2, by = exitButton.y + exitButton.height / 2;
    push(SDL_MOUSEBUTTONDOWN, bx, by);
    // The release comes 40 pixels to the right of the press and the command is still expected. The
    // drag and the W key in between would show up in the canvas events if they leaked through.
    push(SDL_MOUSEMOTION, bx + 40, by + 5);
    pushKey(SDL_KEYDOWN, SDLK_w);
    pushKey(SDL_KEYUP, SDLK_w);
    push(SDL_MOUSEBUTTONUP, bx + 40, by + 5);
    pushKey(SDL_KEYDOWN, SDLK_RETURN);  // Enter: command 0
    pushKey(SDL_KEYUP, SDLK_RETURN);
    // Waits for both commands before comparing, since they run on threads of their own and may
    // finish in either order.
    ASSERT_TRUE(waitFor([&] { return fired->size() == 2; }));
    EXPECT_EQ(fired->seen, (std::multiset<std::string>{"Thoat@qxn-lenh", "Vao@qxn-lenh"}));

    // The presented frame holds the layer: the field box is white over the screen image.
    std::vector<uint8_t> px(4 * 2);
    ASSERT_TRUE(onGlThread(*app, [&] {
      // Reads the same pixel after present(true) and after present(false). It must be white the
      // first time and not the second, so the white belongs to the form's layer and not to the
      // screen image below it.
      host->present(true);
      // Rows count from the bottom in glReadPixels, so y is turned over: a field at y = 200 is
      // read at 720 - 1 - 204 = 515. The 4 moves the point inside the top edge of the box, and 760
      // is the middle of the width.
      glReadPixels(760, 720 - 1 - (field.y + 4), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      host->present(false);
      glReadPixels(760, 720 - 1 - (field.y + 4), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data() + 4);
    }));
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_NE(std::vector<uint8_t>(px.begin() + 4, px.end()), (std::vector<uint8_t>{255, 255, 255, 255}));

    // The canvas again: the next tap is the first thing it ever sees.
    Display::getDisplay()->setCurrent(canvas);
    push(SDL_MOUSEBUTTONDOWN, 100, 120);
    push(SDL_MOUSEBUTTONUP, 100, 120);
    ASSERT_TRUE(waitFor([&] { return canvas->get().size() >= 2; }));
    // Leaves time for stray events to arrive, so that the exact comparison below would catch them.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(canvas->get(), (std::vector<std::string>{"press 100,120", "release 100,120"}));
  });
  EXPECT_EQ(app->run(), 0);
  driver.join();
  // Takes the canvas off the process-wide display, which would otherwise hold it after the test.
  Display::getDisplay()->setCurrent(nullptr);
  platform::Log::reset();
  platform::Files::setHomeRoot({});
}

}  // namespace
}  // namespace qxn::app
