#pragma once
// The bundle the build puts beside the programs (build/<preset>/bundle), unless QXN_BUNDLE names another.
#include <cstdlib>
#include <filesystem>

#include "platform/files.h"

namespace qxn::bench {

inline void useBuildBundle() {
  namespace fs = std::filesystem;
  if (std::getenv("QXN_BUNDLE")) return;
  std::error_code ec;
  fs::path beside = fs::canonical("/proc/self/exe", ec).parent_path().parent_path() / "bundle";
  if (!ec && fs::exists(beside)) platform::Files::setBundleRoot(beside);
}

}  // namespace qxn::bench
