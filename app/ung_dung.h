#pragma once
// The application host: the application listener that runs the device-profile game on the GL frame loop. It owns
// the 1520 x 720 screen image and its Graphics, the overlay layers, the download store, the input queue and the
// paint hand-off between the game thread and the GL thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/host_input_adapter.h"
#include "app/test_harness.h"
#include "midp/paint_handoff.h"
#include "platform/app.h"
#include "platform/gl_batch.h"
#include "platform/threads.h"

namespace qxn::gfx {
class Graphics;
class ImageSurface;
}  // namespace qxn::gfx
namespace qxn::net {
class KhoTaiVe;
}
namespace qxn::platform {
class GlTexture;
}  // namespace qxn::platform
namespace qxn::donation {
class DonationDialog;
}

namespace qxn::midp {
class Canvas;
class Displayable;
class FormOverlay;
class MIDlet;
}  // namespace qxn::midp
namespace qxn::platform {
class NenTang;
}

namespace qxn::app {

using midp::Canvas;
using midp::Displayable;
using midp::FormOverlay;
using midp::MIDlet;
using midp::PaintHandoff;
using platform::NenTang;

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
  // Exit status of a start-up that cannot draw its own screen.
  static constexpr int EXIT_START_SCREEN = 3;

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
  // The store create makes: by default a KhoTaiVe on the root and the mirror list; tests give their own.
  using StoreFactory =
      std::function<std::shared_ptr<net::KhoTaiVe>(const std::filesystem::path& root, const std::string& mirrors)>;
  static void setStoreFactory(StoreFactory factory);
  // Tests: the store the start-up uses without a create.
  static void setStore(std::shared_ptr<net::KhoTaiVe> store);
  static midp::PaintHandoff& paintHandoff();
  static platform::BlockingQueue<HostInputEvent>& inputQueue();

  // Start-up state, written by the start-up thread and read by the GL thread every frame.
  static constexpr const char16_t* TEXT_CHECKING = u"Đang kiểm tra dữ liệu game…";
  static constexpr const char16_t* TEXT_COMPLETE = u"Dữ liệu game đã đủ";
  static constexpr const char16_t* TEXT_FAILED = u"Không tải được dữ liệu game. Kiểm tra kết nối mạng rồi thử lại.";
  static constexpr const char16_t* TEXT_RETRY = u"Thử lại";
  static constexpr int32_t RETRY_X = 650, RETRY_Y = 430, RETRY_W = 220, RETRY_H = 64;
  static std::u16string statusText();
  static void setStatusText(std::u16string text);
  static inline std::atomic<int32_t> progressPerMille{0};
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
  // A touch position (framework touch units) as a virtual position, through the last presented letterbox.
  static int32_t toVirtualX(int32_t x);
  static int32_t toVirtualY(int32_t y);
  // The same mapping on given figures: round((backSize / touchSize x pos - offset) / scale), halves upwards.
  static int32_t toVirtual(int32_t pos, float backSize, float touchSize, float offset, float scale);
  // Whether virtual (x, y) lies on the retry button.
  static bool onRetryButton(int32_t x, int32_t y);
  // Whether a tap at virtual (x, y) is the retry: the start failed, the game has not started, it hits the button.
  static bool isRetryTap(int32_t x, int32_t y);

  // Start-up (GL thread): starts the start-up thread unless one runs or the game has started.
  void startStartupThread();
  // Tests: waits until the last start-up thread has ended; false when it has not within the time.
  static bool awaitStartup(std::chrono::milliseconds timeout);
  // Tenths of MiB, rounded half up, as "whole,tenth".
  static std::string formatMegabytes(int64_t bytes);

  // Frame steps (GL thread).
  void drawLoadingScreen();
  void present(bool formShown);
  void runTestHarness();

  // The letterbox of the 1520 x 720 image in a W x H back buffer with safe-area insets L, R, T, B.
  struct Letterbox {
    float scale, offsetX, offsetY, width, height;
  };
  static Letterbox letterbox(int32_t W, int32_t H, int32_t L, int32_t R, int32_t T, int32_t B);
  // The display's safe-area insets in back-buffer pixels: the process properties "qxn.le_trai", "qxn.le_phai",
  // "qxn.le_tren", "qxn.le_duoi"; 0 when absent or not a number of 0 and above.
  struct SafeArea {
    int32_t left = 0, right = 0, top = 0, bottom = 0;
  };
  static SafeArea safeAreaInsets();
  // One whole texture into the rectangle, back-buffer pixels with y downwards, through the renderer's batch.
  void drawLayer(const platform::GlTexture& texture, float x, float y, float w, float h);
  // Logs the screen metrics when one of the six integers changed; true when it logged.
  bool logSafeArea(int32_t W, int32_t H, int32_t L, int32_t R, int32_t T, int32_t B, float ox, float oy, float sw,
                   float sh);

  // Tests: the class state back to its start (the paint hand-off keeps its counters: a game thread may use it).
  static void resetForTests();

  std::shared_ptr<gfx::ImageSurface> screenSurface() const { return screenSurface_; }
  std::shared_ptr<gfx::Graphics> screenGraphics() const { return screenGraphics_; }
  std::shared_ptr<FormOverlay> formOverlay() const { return formOverlay_; }
  std::shared_ptr<donation::DonationDialog> donationDialog() const { return donationDialog_; }
  // The donation dialog's layer image, for the presentation and the screenshots.
  std::shared_ptr<gfx::ImageSurface> dialogLayer() const;
  bool dialogShown() const { return dialogShown_; }
  int64_t startMillis() const { return startMillis_; }

 private:
  friend class StartupTask;
  // One canvas paint with the screen graphics; a throwing paint is counted and logged. The paint counter
  // advances when `taken` ends, however the paint went.
  void paintCanvas(midp::PaintHandoff::Taken taken);
  // Draws the loading screen once at create; when it cannot be drawn (the bundle lacks its font), that is logged
  // once with the cause and the application ends with EXIT_START_SCREEN.
  bool checkStartScreen();

  std::shared_ptr<TaoMidlet> taoMidlet_;
  std::shared_ptr<gfx::ImageSurface> screenSurface_;
  std::shared_ptr<gfx::Graphics> screenGraphics_;
  std::shared_ptr<FormOverlay> formOverlay_;
  std::shared_ptr<donation::DonationDialog> donationDialog_;
  bool dialogShown_ = false;
  bool startScreenFailed_ = false;
  int64_t startMillis_;
  // Presentation: reused every frame.
  float projection_[16] = {};
  platform::GlVertex vertices_[4] = {};
  int32_t lastMetrics_[6] = {0, 0, 0, 0, 0, 0};
  // The timed test actions, timed from the host's construction.
  TestActions testActions_;
};

}  // namespace qxn::app
