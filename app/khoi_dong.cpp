// The start-up sequence and the loading screen.
#include "app/khoi_dong.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "app/game_vm_host.h"
#include "app/program_services.h"
#include "app/ung_dung.h"
#include "core/resource_source.h"
#include "gfx/font.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "midp/midlet.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace qxn::app {

using midp::MIDlet;

namespace {

using platform::Log;

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The text on the loading screen; one snapshot per frame, no copy of the text.
struct Status {
  std::mutex mutex;
  std::shared_ptr<const std::u16string> text = std::make_shared<const std::u16string>(UngDung::TEXT_CHECKING);
};

Status& status() {
  static auto* s = new Status();  // read by the GL thread until the process ends
  return *s;
}

std::shared_ptr<const std::u16string> statusSnapshot() {
  std::lock_guard lock(status().mutex);
  return status().text;
}

// Start-up threads still running, so that tests can wait for the last one.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

Running& running() {
  static auto* r = new Running();
  return *r;
}

// Ends the failed start-up: the user sees the fixed text and the retry button, the log has the reason.
void enterFailed() {
  UngDung::setStatusText(UngDung::TEXT_FAILED);
  UngDung::startFailed = true;
}


}  // namespace

std::u16string UngDung::statusText() { return *statusSnapshot(); }

void UngDung::setStatusText(std::u16string text) {
  auto next = std::make_shared<const std::u16string>(std::move(text));
  std::lock_guard lock(status().mutex);
  status().text = std::move(next);
}

std::string UngDung::formatMegabytes(int64_t bytes) {
  // 64-bit arithmetic that wraps rather than overflows for absurd counts
  auto t = static_cast<int64_t>(static_cast<uint64_t>(bytes) * 10u + 524288u) / 1048576;
  return std::to_string(t / 10) + "," + std::to_string(t % 10);
}

bool UngDung::onRetryButton(int32_t x, int32_t y) {
  return x >= RETRY_X && x < RETRY_X + RETRY_W && y >= RETRY_Y && y < RETRY_Y + RETRY_H;
}

bool UngDung::isRetryTap(int32_t x, int32_t y) { return startFailed && !gameStarted && onRetryButton(x, y); }

void UngDung::startStartupThread() {
  if (startRunning || gameStarted) return;
  startRunning = true;
  startFailed = false;
  setStatusText(TEXT_CHECKING);
  progressPerMille = 0;
  {
    std::lock_guard lock(running().mutex);
    running().count++;
  }
  try {
    std::shared_ptr<UngDung> self = shared_from_this();
    platform::startThread("qxn-khoi-dong", [self] {
      StartupTask(self).run();
      std::lock_guard lock(running().mutex);
      running().count--;
      running().ended.notify_all();
    }).detach();
  } catch (...) {
    Log::out().println("[kho] LOI " + errorText(std::current_exception()));
    {
      std::lock_guard lock(running().mutex);
      running().count--;
      running().ended.notify_all();
    }
    enterFailed();
    startRunning = false;
  }
}

bool UngDung::awaitStartup(std::chrono::milliseconds timeout) {
  std::unique_lock lock(running().mutex);
  return running().ended.wait_for(lock, timeout, [] { return running().count == 0; });
}

void StartupTask::run() {
  std::shared_ptr<net::KhoTaiVe> store = UngDung::store();
  if (!syncData(store.get())) return;
  core::ResourceSourceHolder::install(store);
  UngDung::gameStarted = true;
  UngDung::startRunning = false;
  startGame();
}

bool StartupTask::syncData(net::KhoTaiVe* store) {
  try {
    Log::out().println("[kho] bat dau");
    if (!store) throw NullError("chua co kho tai ve");
    if (store->applyWipeMarker()) Log::out().println("[kho] co Sua loi: da xoa kho, tai lai");
    const int64_t start = platform::Clock::get().wallMillis();
    DownloadProgressListener listener;
    net::SyncResult result = store->syncStore(listener);
    Log::out().println("[kho] xong " + std::to_string(store->installedCount()) + "/" + std::to_string(result.totalFiles) +
                       " " + result.text() + " ms=" + std::to_string(platform::Clock::get().wallMillis() - start));
    return true;
  } catch (...) {
    Log::out().println("[kho] LOI " + errorText(std::current_exception()));
    enterFailed();
    UngDung::startRunning = false;
    return false;
  }
}

void StartupTask::startGame() {
  try {
    script::ProgramServices::set(std::make_shared<GameProgramServices>());
    script::VmHost::set(std::make_shared<GameVmHost>());
    std::shared_ptr<MIDlet> midlet = host_->taoMidlet_ ? host_->taoMidlet_->tao() : nullptr;
    UngDung::setMidlet(midlet);
    if (!midlet) throw NullError("khong tao duoc MIDlet");
    MIDlet::start(*midlet);
  } catch (...) {
    // The data is there but the game did not start: show the failure and offer the retry, which starts afresh.
    Log::out().println("[qxn] khong khoi dong duoc game: " + errorText(std::current_exception()));
    enterFailed();
    UngDung::gameStarted = false;
  }
}

void DownloadProgressListener::progress(int64_t doneBytes, int64_t totalBytes, int32_t, int32_t totalFiles) {
  if (totalFiles == 0) {
    UngDung::setStatusText(UngDung::TEXT_COMPLETE);
    UngDung::progressPerMille = 1000;
    return;
  }
  UngDung::setStatusText(u"Đang tải dữ liệu game " + ascii(UngDung::formatMegabytes(doneBytes)) + u" / " +
                         ascii(UngDung::formatMegabytes(totalBytes)) + u" MB");
  int32_t perMille = 0;
  if (totalBytes > 0) {
    // the product wraps as 64-bit arithmetic does; the quotient is then taken as int32
    auto product = static_cast<int64_t>(static_cast<uint64_t>(doneBytes) * 1000u);
    perMille = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product / totalBytes)));
  }
  UngDung::progressPerMille = perMille;
}

void UngDung::drawLoadingScreen() {
  if (!screenGraphics_) return;
  // One font for every frame: the large system font.
  static const std::shared_ptr<gfx::Font> font = gfx::Font::getFont(gfx::Font::FACE_SYSTEM, gfx::Font::STYLE_PLAIN,
                                                                    gfx::Font::SIZE_LARGE);
  constexpr int center = gfx::Graphics::HCENTER | gfx::Graphics::VCENTER;
  gfx::Graphics& g = *screenGraphics_;
  g.reset();
  g.setColor(0x000000);
  g.fillRect(0, 0, RONG, CAO);
  g.setColor(0xFFFFFF);
  g.setFont(font);
  g.drawString(*statusSnapshot(), 760, 320, center);
  if (startFailed) {
    g.setColor(0x3A3A3A);
    g.fillRect(RETRY_X, RETRY_Y, RETRY_W, RETRY_H);
    g.setColor(0xFFFFFF);
    g.drawRect(RETRY_X, RETRY_Y, RETRY_W - 1, RETRY_H - 1);
    static const std::u16string retry = TEXT_RETRY;
    g.drawString(retry, 760, 462, center);
  } else {
    g.setColor(0x404040);
    g.fillRect(380, 370, 760, 8);
    g.setColor(0xFFFFFF);
    g.fillRect(380, 370, std::clamp(progressPerMille.load(), 0, 1000) * 760 / 1000, 8);
  }
  gfx::GpuRenderer::flush();
}

}  // namespace qxn::app
