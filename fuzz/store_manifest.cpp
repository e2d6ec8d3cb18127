// "manifest.tsv" and "da-cai.tsv" from a mirror or the disk: any text parses or fails with FormatError, and every
// entry it keeps is one the store may write.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/kho_tai_ve.h"
#include "net/kho_tai_ve_tasks.h"
#include "platform/errors.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // refused names are logged: not for every input
  static bool quiet = [] {
    qxn::platform::Log::out().setStream(std::make_shared<qxn::platform::FdOutputStream>(-1));
    return true;
  }();
  (void)quiet;
  std::string text = qxn::net::validUtf8({data, size});
  try {
    std::optional<std::string> version;
    for (const auto& e : qxn::net::KhoTaiVe::parseManifest(text, &version)) {
      if (!qxn::net::KhoTaiVe::isStorableName(e.name)) std::abort();
      if (e.size < 0 || e.size > qxn::net::KhoTaiVe::MAX_FILE_BYTES) std::abort();
    }
    qxn::net::KhoTaiVe::checkManifestBody({data, size}, "http://m/");
  } catch (const qxn::FormatError&) {
  } catch (const qxn::net::IoError&) {
  }
  return 0;
}
