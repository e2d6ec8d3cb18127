#pragma once
// Remembers the download store's root so that a script can mark the store for wiping at the next start.
#include <filesystem>
#include <optional>

namespace qxn::net {

class StoreRepairFlag {
 public:
  static void setStoreRoot(const std::filesystem::path& root);
  static std::optional<std::filesystem::path> storeRoot();
  // Creates the wipe marker of the store root (an empty file); without a root it does nothing. Failures are only
  // logged.
  static void set();
  // The wipe marker the store honours at start: "xoa-kho" beside the store root.
  static std::filesystem::path markerFileFor(const std::filesystem::path& root);
  static void resetForTests();
};

}  // namespace qxn::net
