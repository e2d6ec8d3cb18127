/*
 * Carries the host through its life: create builds the screen image, the overlays and the store
 * and starts the threads, then render drives the GL frame. A frame takes a waiting paint from the
 * hand-off, lets the canvas draw on the screen image, updates the overlays, presents the result
 * and runs the test actions. A step that throws is logged and the frame goes on, while a loading
 * screen that cannot be drawn at create ends the application. The host, MIDlet, platform services
 * and store are shared through one mutex-guarded state and handed out as shared_ptr copies.
 */
#include "app/ung_dung.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>

#include "donation/donation_dialog.h"
#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "midp/canvas.h"
#include "midp/display.h"
#include "midp/form_overlay.h"
#include "midp/midlet.h"
#include "midp/music_manager.h"
#include "net/app_config.h"
#include "net/kho_tai_ve.h"
#include "net/store_repair_flag.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nen_tang.h"

namespace qxn::app {

using gfx::FrameStats;
using midp::Canvas;
using midp::Display;
using midp::Displayable;
using midp::FormOverlay;
using midp::MIDlet;
using midp::MusicManager;
using midp::PaintHandoff;
using platform::NenTang;

namespace {

using platform::Log;

struct ClassState {
  std::mutex mutex;
  // Weak, so this state does not keep the host alive; host() gives null once the host is gone.
  std::weak_ptr<UngDung> host;
  std::shared_ptr<NenTang> nenTang = NenTang::MAC_DINH();
  std::shared_ptr<MIDlet> midlet;
  std::shared_ptr<net::KhoTaiVe> store;
  UngDung::StoreFactory storeFactory;
};

ClassState& state() {
  // Never destroyed: the start-up, game and dispatcher threads may still reach it while the process exits.
  static auto* s = new ClassState();
  return *s;
}

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The failures of one frame step (or of the canvas paint), kept per step name: a step that fails every frame is
// logged once with its cause, then counted.
platform::RepeatingFailure& failuresOf(const char* name) {
  static std::mutex mutex;
  static auto* all = new std::map<const char*, std::unique_ptr<platform::RepeatingFailure>>();  // never destroyed
  std::lock_guard lock(mutex);
  // The key is the pointer, not the text, so names must be literals or otherwise live as long as
  // the process. The entries are never erased and sit behind unique_ptr, so the reference returned
  // stays valid after the lock is gone.
  auto& slot = (*all)[name];
  if (!slot) slot = std::make_unique<platform::RepeatingFailure>(std::string("[qxn] buoc khung ") + name + " nem loi: ");
  return *slot;
}

// One step of the frame; its failure is logged and the frame goes on, so the hand-off counters always move.
// Returns whether the step worked.
template <class F>
bool step(const char* name, F&& f) {
  platform::RepeatingFailure& failures = failuresOf(name);
  try {
    f();
  } catch (...) {
    failures.failed(errorText(std::current_exception()));
    return false;
  }
  failures.succeeded();
  return true;
}

platform::RepeatingFailure& paintFailures() {
  static auto* failures = new platform::RepeatingFailure("[qxn] paint nem loi: ");
  return *failures;
}

}  // namespace

// The two start times use different clocks: the test actions are compared with monotonic time
// every frame, while startMillis_ is wall time.
UngDung::UngDung(std::shared_ptr<TaoMidlet> taoMidlet)
    : taoMidlet_(std::move(taoMidlet)),
      startMillis_(platform::Clock::get().wallMillis()),
      testActions_(platform::Clock::get().monotonicMillis()) {}

UngDung::~UngDung() = default;

std::shared_ptr<UngDung> UngDung::host() {
  std::lock_guard lock(state().mutex);
  return state().host.lock();
}

std::shared_ptr<NenTang> UngDung::nenTang() {
  std::lock_guard lock(state().mutex);
  return state().nenTang;
}

void UngDung::setNenTang(std::shared_ptr<NenTang> services) {
  std::lock_guard lock(state().mutex);
  // Null means the default services again, not none.
  state().nenTang = services ? std::move(services) : NenTang::MAC_DINH();
}

std::shared_ptr<MIDlet> UngDung::midlet() {
  std::lock_guard lock(state().mutex);
  return state().midlet;
}

void UngDung::setMidlet(std::shared_ptr<MIDlet> midlet) {
  std::lock_guard lock(state().mutex);
  state().midlet = std::move(midlet);
}

std::shared_ptr<net::KhoTaiVe> UngDung::store() {
  std::lock_guard lock(state().mutex);
  return state().store;
}

void UngDung::setStoreFactory(StoreFactory factory) {
  std::lock_guard lock(state().mutex);
  state().storeFactory = std::move(factory);
}

void UngDung::setStore(std::shared_ptr<net::KhoTaiVe> store) {
  std::lock_guard lock(state().mutex);
  state().store = std::move(store);
}

PaintHandoff& UngDung::paintHandoff() { return PaintHandoff::instance(); }

void UngDung::resetForTests() {
  {
    std::lock_guard lock(state().mutex);
    state().host.reset();
    state().nenTang = NenTang::MAC_DINH();
    state().midlet.reset();
    state().store.reset();
    state().storeFactory = nullptr;
  }
  paintHandoff().resume();
  inputQueue().clear();
  startFailed = false;
  startRunning = false;
  gameStarted = false;
  progressPerMille = 0;
  setStatusText(TEXT_CHECKING);
  scale = 1.0f;
  offsetX = 0.0f;
  offsetY = 0.0f;
}

void UngDung::ve(Canvas& canvas) { paintHandoff().ve(canvas); }

void UngDung::choKhe() { paintHandoff().choKhe(); }

void UngDung::create() {
  {
    std::lock_guard lock(state().mutex);
    // weak_from_this needs the host to be owned by a shared_ptr already; otherwise host() would
    // stay null.
    state().host = weak_from_this();
  }
  gfx::GpuRenderer::init();
  screenSurface_ = gfx::ImageSurface::createMutable(RONG, CAO);
  screenGraphics_ = std::make_shared<gfx::Graphics>(screenSurface_);
  formOverlay_ = std::make_shared<FormOverlay>(RONG, CAO);
  // A function rather than a pointer: each call gives the services set at that moment, also after
  // a later setNenTang.
  donationDialog_ = std::make_shared<donation::DonationDialog>(RONG, CAO, [] { return UngDung::nenTang(); });
  // Tried before the input dispatcher, the store and the start-up thread are set up, so a failure
  // leaves none of them behind.
  if (!checkStartScreen()) return;
  auto app = platform::Application::current();
  if (app) {
    app->setContinuousRendering(true);
    app->setInputProcessor(std::make_shared<HostInputAdapter>(weak_from_this()));
  }
  startInputDispatcher();
  auto props = std::make_shared<const platform::Properties>(net::AppConfig::load());
  MIDlet::setProperties(props);
  std::string mirrors = props->get("QXN-KHO", "");
  std::filesystem::path root = std::filesystem::absolute(platform::Files::localRoot() / "kho");
  StoreFactory factory;
  {
    std::lock_guard lock(state().mutex);
    // Copied out so that the factory runs without the mutex; one that calls store() or setStore
    // would otherwise deadlock.
    factory = state().storeFactory;
  }
  auto kho = factory ? factory(root, mirrors) : std::make_shared<net::KhoTaiVe>(root, mirrors);
  setStore(kho);
  net::StoreRepairFlag::setStoreRoot(root);
  MusicManager::setByteSource(kho);
  // Last, because the start-up works on the store set above.
  startStartupThread();
}

void UngDung::render() {
  if (startScreenFailed_) return;  // the application is ending
  const int64_t frameStart = nowNanos();
  step("thu hoi anh", [] {
    gfx::ImageSurface::heapWatch();
    gfx::ImageSurface::reclaimDead();
  });
  step("dau khung", [] { gfx::GpuRenderer::beginFrame(); });
  step("tac vu GL", [] { gfx::GpuRenderer::runQueuedTasks(); });

  // The shared_ptr keeps the displayable alive through the frame, even if another thread switches
  // the screen meanwhile.
  std::shared_ptr<Displayable> current = Display::currentDisplayable();
  PaintHandoff::Taken taken = paintHandoff().beginFrame(dynamic_cast<Canvas*>(current.get()) != nullptr);
  // From here the taken request ends (and releases the game thread) whatever the steps below do.
  step("tac vu GL", [] { gfx::GpuRenderer::runQueuedTasks(); });

  // With a current displayable but no waiting paint nothing is drawn here: the screen image keeps
  // its last picture and is presented again.
  if (!taken && !current) step("man hinh cho", [&] { drawLoadingScreen(); });
  // Read before the move below, which gives the request away.
  const bool painted = static_cast<bool>(taken);
  if (taken) paintCanvas(std::move(taken));

  bool formShown = false;
  // The displayable is asked for again, because the paint may have switched the screen. A throwing
  // update leaves formShown false.
  step("lop form", [&] { formShown = formOverlay_ && formOverlay_->update(Display::currentDisplayable()); });
  // Here a throwing update leaves dialogShown_ at the last frame's value.
  step("lop ung ho", [&] { dialogShown_ = donationDialog_ && donationDialog_->update(); });
  step("trinh bay", [&] { present(formShown); });
  step("dem khung", [&] { FrameStats::onFrame(nowNanos() - frameStart, painted); });
  step("thu nghiem", [&] { runTestHarness(); });
}

void UngDung::paintCanvas(PaintHandoff::Taken taken) {
  const int64_t paintStart = nowNanos();
  try {
    // A missing Graphics takes the same path as a throwing paint: counted, logged, and the request
    // still finished.
    if (!screenGraphics_) throw NullError("khong co Graphics cua man hinh");
    screenGraphics_->reset();
    gfx::Graphics::setScreenGraphics(screenGraphics_);
    taken.canvas()->paintFromHost(*screenGraphics_);
    paintFailures().succeeded();
  } catch (...) {
    FrameStats::loiPaint++;
    paintFailures().failed(errorText(std::current_exception()));
  }
  // Flushed whether or not the paint threw, and before finish lets the game thread go on, so the
  // drawing is out by then.
  step("flush", [] { gfx::GpuRenderer::flush(); });
  taken.finish();
  step("dem paint", [&] { FrameStats::recordPaint(nowNanos() - paintStart); });
}

bool UngDung::checkStartScreen() {
  try {
    drawLoadingScreen();
    return true;
  } catch (...) {
    // Without its own screen the start-up would leave a black window with no way out: say so once and end.
    startScreenFailed_ = true;
    Log::out().println("[qxn] khong ve duoc man hinh khoi dong, thoat (goi ung dung thieu font hoac anh?): " +
                       errorText(std::current_exception()));
    // exit may end the process, so the line is pushed out first.
    Log::out().flush();
    if (auto app = platform::Application::current()) app->exit(EXIT_START_SCREEN);
    return false;
  }
}

// resume undoes these two calls; whatever else is halted here needs its counterpart there.
void UngDung::pause() {
  paintHandoff().pause();
  MusicManager::setSuspended(true);
}

void UngDung::resume() {
  paintHandoff().resume();
  MusicManager::setSuspended(false);
}

void UngDung::thoat() { MIDlet::exitApplication(); }

void UngDung::epGomBoNho() { gfx::ImageSurface::forceCollect(); }

}  // namespace qxn::app
