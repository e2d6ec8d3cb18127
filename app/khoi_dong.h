#pragma once
// The start-up thread's task and the progress listener of its synchronisation: the download store brings the game
// data up to date, then becomes the last resource source, and the game MIDlet is created and started.
#include <cstdint>
#include <memory>

#include "net/kho_tai_ve.h"

namespace qxn::app {

class UngDung;

class StartupTask {
 public:
  explicit StartupTask(std::shared_ptr<UngDung> host) : host_(std::move(host)) {}
  void run();

 private:
  // The synchronisation; false when it failed (the failed state is then set).
  bool syncData(net::KhoTaiVe* store);
  void startGame();
  std::shared_ptr<UngDung> host_;
};

// Turns the store's progress into the loading screen's text and bar.
class DownloadProgressListener : public net::SyncProgressListener {
 public:
  void progress(int64_t doneBytes, int64_t totalBytes, int32_t doneFiles, int32_t totalFiles) override;
};

}  // namespace qxn::app
