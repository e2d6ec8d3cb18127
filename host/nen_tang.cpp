// Stand-in for the default services; the platform services proper replace it.
#include "host/nen_tang.h"

namespace qxn::host {

std::shared_ptr<NenTang> NenTang::MAC_DINH() {
  static auto services = std::make_shared<DefaultPlatformServices>();
  return services;
}

std::string DefaultPlatformServices::nhiet() { return "-"; }

int32_t DefaultPlatformServices::pin() { return -1; }

void DefaultPlatformServices::luuAnh(const std::vector<uint8_t>&, const std::string&, std::shared_ptr<KetQua> cb) {
  if (cb) cb->xong(false, "chua ho tro");
}

}  // namespace qxn::host
