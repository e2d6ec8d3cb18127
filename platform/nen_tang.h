#pragma once
// Platform services: thermal state, battery level and saving a picture for the user.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxn::platform {

// Result of a picture save, called exactly once, on any thread.
class KetQua {
 public:
  virtual ~KetQua() = default;
  virtual void xong(bool ok, const std::string& message) = 0;
};

class NenTang {
 public:
  virtual ~NenTang() = default;
  // A short text for the device's thermal state.
  virtual std::string nhiet() = 0;
  // Battery level in percent (0..100), -1 when unknown.
  virtual int32_t pin() = 0;
  // Saves the picture; the result arrives through the callback exactly once. Never throws.
  virtual void luuAnh(const std::vector<uint8_t>& png, const std::string& name, std::shared_ptr<KetQua> callback) = 0;

  // The default services, used until the launcher installs the platform's.
  static std::shared_ptr<NenTang> MAC_DINH();
};

// The services without a platform: no thermal state, no battery, pictures written as files into the folder of the
// process property "qxn.luu_anh" (else the system's temporary folder).
class DefaultPlatformServices : public NenTang {
 public:
  std::string nhiet() override;
  int32_t pin() override;
  void luuAnh(const std::vector<uint8_t>& png, const std::string& name, std::shared_ptr<KetQua> callback) override;
};

// Calls the callback once, swallowing what it throws: a save never throws to its caller.
void reportSave(const std::shared_ptr<KetQua>& callback, bool ok, const std::string& message);

}  // namespace qxn::platform
