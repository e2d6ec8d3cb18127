#pragma once
// The application host: the application listener that runs the device-profile game on the GL frame loop. It owns
// the 1520 x 720 screen image and its Graphics, the overlay layers, the download store, the input queue and the
// paint hand-off between the game thread and the GL thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include "host/host_input_adapter.h"
#include "host/paint_handoff.h"
#include "platform/app.h"
#include "platform/threads.h"

namespace qxn::gfx {
class Graphics;
class ImageSurface;
}  // namespace qxn::gfx
namespace qxn::net {
class KhoTaiVe;
}
namespace qxn::donation {
class DonationDialog;
}

namespace qxn::host {

class Canvas;
class Displayable;
class FormOverlay;
class MIDlet;
class NenTang;

// Makes the game MIDlet.
class TaoMidlet {
 public:
  virtual ~TaoMidlet() = default;
  virtual std::shared_ptr<MIDlet> tao() = 0;
};

class UngDung : public platform::ApplicationAdapter, public std::enable_shared_from_this<UngDung> {
 public:
  static constexpr int32_t RONG = 1520;
  static constexpr int32_t CAO = 720;
  static constexpr int64_t RENDER_WAIT_MS = 20;

  explicit UngDung(std::shared_ptr<TaoMidlet> taoMidlet);
  ~UngDung() override;

  // Lifecycle, on the GL thread.
  void create() override;
  void resize(int, int) override {}  // the presentation reads the back-buffer size every frame
  void render() override;
  void pause() override;
  void resume() override;
  void dispose() override {}

  // Class state.
  static std::shared_ptr<UngDung> host();
  static std::shared_ptr<NenTang> nenTang();
  static void setNenTang(std::shared_ptr<NenTang> services);
  static std::shared_ptr<MIDlet> midlet();
  static void setMidlet(std::shared_ptr<MIDlet> midlet);
  static std::shared_ptr<net::KhoTaiVe> store();
  static PaintHandoff& paintHandoff();
  static platform::BlockingQueue<HostInputEvent>& inputQueue();

  // Start-up state, read by the GL thread every frame.
  static inline std::atomic<bool> startFailed{false};
  static inline std::atomic<bool> startRunning{false};
  static inline std::atomic<bool> gameStarted{false};
  // Letterbox of the last presented frame, read by the input adapter.
  static inline std::atomic<float> scale{1.0f};
  static inline std::atomic<float> offsetX{0.0f};
  static inline std::atomic<float> offsetY{0.0f};

  // Game thread: the paint hand-off and the frame pacing.
  static void ve(Canvas& canvas);
  static void choKhe();
  // Ends the application.
  static void thoat();
  // The next frame's heap watch forces a collection, so that dead images give back their surfaces.
  static void epGomBoNho();

  // Input.
  static void startInputDispatcher();
  static int32_t mapKeyCode(int frameworkKey);
  static int32_t toVirtualX(int32_t x);
  static int32_t toVirtualY(int32_t y);

  // Start-up and frame steps (GL thread).
  void startStartupThread();
  void drawLoadingScreen();
  void present(bool formShown);
  void runTestHarness();

  // Tests: the class state back to its start (the paint hand-off keeps its counters: a game thread may use it).
  static void resetForTests();

  std::shared_ptr<gfx::ImageSurface> screenSurface() const { return screenSurface_; }
  std::shared_ptr<gfx::Graphics> screenGraphics() const { return screenGraphics_; }
  std::shared_ptr<FormOverlay> formOverlay() const { return formOverlay_; }
  std::shared_ptr<donation::DonationDialog> donationDialog() const { return donationDialog_; }
  bool dialogShown() const { return dialogShown_; }
  int64_t startMillis() const { return startMillis_; }

 private:
  // One canvas paint with the screen graphics; a throwing paint is counted and logged. The paint counter
  // advances when `taken` ends, however the paint went.
  void paintCanvas(PaintHandoff::Taken taken);

  std::shared_ptr<TaoMidlet> taoMidlet_;
  std::shared_ptr<gfx::ImageSurface> screenSurface_;
  std::shared_ptr<gfx::Graphics> screenGraphics_;
  std::shared_ptr<FormOverlay> formOverlay_;
  std::shared_ptr<donation::DonationDialog> donationDialog_;
  bool dialogShown_ = false;
  int64_t startMillis_;
};

}  // namespace qxn::host
