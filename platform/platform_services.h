#pragma once
// The platform's services on this machine: thermal state from the kernel's thermal zones, the battery level from
// the power-supply class, pictures saved as PNG files in the user's pictures folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/nen_tang.h"

namespace qxn::platform {

class IosPlatformServices : public NenTang {
 public:
  // sysClass: where the kernel's device classes are ("/sys/class"; tests pass a tree of their own).
  explicit IosPlatformServices(std::filesystem::path sysClass = "/sys/class");
  // "Nominal", "Fair", "Serious" or "Critical" from the hottest zone against its trip points.
  std::string nhiet() override;
  // The first battery's level, round(fraction x 100) with halves up; -1 without a battery.
  int32_t pin() override;
  // The bytes must decode as a PNG; the file goes into picturesFolder() under a name of its own. Returns at once:
  // the save runs on a thread of its own, which reports through the callback.
  void luuAnh(const std::vector<uint8_t>& png, const std::string& name, std::shared_ptr<KetQua> callback) override;
  // The save itself, on the calling thread.
  static void saveNow(const std::vector<uint8_t>& png, const std::shared_ptr<KetQua>& callback);

  // `xdg-user-dir PICTURES` (started without a shell), else ~/Pictures.
  static std::filesystem::path picturesFolder();

 private:
  std::filesystem::path sysClass_;
};

// The end of one save, called once with the error or none.
class PhotoSaveCompletion {
 public:
  explicit PhotoSaveCompletion(std::shared_ptr<KetQua> callback) : callback_(std::move(callback)) {}
  void done(const std::optional<std::string>& error);

 private:
  std::shared_ptr<KetQua> callback_;
};

}  // namespace qxn::platform
