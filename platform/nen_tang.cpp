/*
 * Provides the fallback platform services and reports the outcome of a picture save. A save
 * gathers its result in a flag and a message, then makes one callback on the calling thread before
 * it returns.
 */
#include "platform/nen_tang.h"

#include <filesystem>

#include "platform/files.h"
#include "platform/properties.h"

namespace qxn::platform {

namespace fs = std::filesystem;

std::shared_ptr<NenTang> NenTang::MAC_DINH() {
  static auto services = std::make_shared<DefaultPlatformServices>();
  return services;
}

// A null callback is allowed and means nobody wants the result.
void reportSave(const std::shared_ptr<KetQua>& callback, bool ok, const std::string& message) {
  if (!callback) return;
  try {
    callback->xong(ok, message);
  } catch (...) {
  }
}

std::string DefaultPlatformServices::nhiet() { return "-"; }

int32_t DefaultPlatformServices::pin() { return -1; }

void DefaultPlatformServices::luuAnh(const std::vector<uint8_t>& png, const std::string& name,
                                     std::shared_ptr<KetQua> callback) {
  bool ok = false;
  std::string message;
  try {
    auto configured = platform::ProcessProperties::get("qxn.luu_anh");
    fs::path dir = configured ? fs::path(*configured) : fs::temp_directory_path();
    fs::create_directories(dir);
    // the name stays a file inside the folder
    auto target = platform::Files::resolveUnder(dir, name);
    // This and the later failures are thrown to the handlers below, which turn them into the
    // message.
    if (!target || name.empty()) throw std::runtime_error("ten tep khong hop le: " + name);
    if (!platform::Files::writeAtomic(*target, png.data(), png.size()))
      throw std::runtime_error("khong ghi duoc " + target->string());
    ok = true;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "loi khong ro";
  }
  // Outside the try block, so an exception from the callback cannot lead to a second report. On
  // success the message is empty.
  reportSave(callback, ok, message);
}

}  // namespace qxn::platform
