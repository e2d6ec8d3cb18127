// The box's hand-overs between threads: links offered from several threads while the GL thread updates, and save
// results reported from platform threads while it draws. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "donation/donation_dialog.h"
#include "donation/safe_link_filter.h"
#include "gfx/gl_env.h"
#include "gfx/gpu_renderer.h"
#include "gfx/image_surface.h"
#include "platform/nen_tang.h"
#include "support/capture_stream.h"

namespace qxn::donation {
namespace {

// Answers every save from a thread of its own, as a photo library does.
class ThreadedServices : public platform::NenTang {
 public:
  std::string nhiet() override { return "-"; }
  int32_t pin() override { return -1; }
  void luuAnh(const std::vector<uint8_t>&, const std::string&, std::shared_ptr<platform::KetQua> callback) override {
    saves++;
    threads.emplace_back([callback] { callback->xong(true, ""); });
  }
  std::atomic<int> saves{0};
  std::vector<std::thread> threads;
};

TEST(DonationDialogThreads, LinksAndSaveResultsCrossThreadsSafely) {
  test::useGlThread();
  DonationDialog::resetForTests();
  test::CapturedLog log(platform::Log::out());
  auto services = std::make_shared<ThreadedServices>();
  DonationDialog dialog(1520, 720, [services] { return services; });
  const std::string base =
      "https://" + std::string(SafeLinkFilter::publisherDomain()) + "/nhan-nguyen-bao?nv=7&tk=abc&nh=vib&stk=123456";

  std::atomic<int> offered{0};
  std::vector<std::thread> offers;
  for (int t = 0; t < 4; ++t)
    offers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        EXPECT_TRUE(DonationDialog::offerLink(base + "&so=" + std::to_string(50000 * (1 + t))));
        offered++;
      }
    });
  int opened = 0;
  while (offered.load() < 100 || opened < 3) {
    if (dialog.update()) ++opened;
    if (dialog.isOpen()) dialog.tap(1155, 575);  // a save whenever none is under way
  }
  for (std::thread& t : offers) t.join();
  // The last results arrive after the offers have stopped.
  for (int i = 0; i < 200 && !dialog.message(); ++i) {
    dialog.update();
    std::this_thread::yield();
  }
  for (std::thread& t : services->threads) t.join();
  dialog.update();
  EXPECT_TRUE(dialog.isOpen());
  EXPECT_GE(services->saves.load(), 1);
  EXPECT_TRUE(log.hasLine("[ungho] luu anh ok"));
  gfx::GpuRenderer::flush();
  DonationDialog::resetForTests();
}

}  // namespace
}  // namespace qxn::donation
