#pragma once
// Platform services: thermal state, battery level and saving a picture for the user.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxn::host {

// Result of a picture save, called exactly once, on any thread.
class KetQua {
 public:
  virtual ~KetQua() = default;
  virtual void xong(bool ok, const std::string& message) = 0;
};

class NenTang {
 public:
  virtual ~NenTang() = default;
  virtual std::string nhiet() = 0;
  virtual int32_t pin() = 0;
  virtual void luuAnh(const std::vector<uint8_t>& png, const std::string& name, std::shared_ptr<KetQua> callback) = 0;

  // The default services, used until the launcher installs the platform's.
  static std::shared_ptr<NenTang> MAC_DINH();
};

class DefaultPlatformServices : public NenTang {
 public:
  std::string nhiet() override;
  int32_t pin() override;
  void luuAnh(const std::vector<uint8_t>& png, const std::string& name, std::shared_ptr<KetQua> callback) override;
};

}  // namespace qxn::host
