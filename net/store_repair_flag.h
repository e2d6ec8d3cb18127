#pragma once
// Remembers the download store's root so that a script can mark the store for wiping at the next start.
#include <filesystem>
#include <optional>

namespace qxn::net {

class StoreRepairFlag {
 public:
  static void setStoreRoot(const std::filesystem::path& root);
  static std::optional<std::filesystem::path> storeRoot();
  // Creates the wipe marker next to the store root.
  static void set();
  static void resetForTests();
};

}  // namespace qxn::net
