#pragma once
// The roots the system reads and writes under: the application bundle, the app's home and its local storage.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qxn::platform {

namespace fs = std::filesystem;

class Files {
 public:
  // The bundle: $QXN_BUNDLE, else the folder "bundle" beside the executable.
  static fs::path bundleRoot();
  // The app's home: $QXN_HOME, else $XDG_DATA_HOME/qxn, else ~/.local/share/qxn. Created on first use.
  static fs::path homeRoot();
  // Local storage of the framework (record stores, the download store, caches): home / "local".
  static fs::path localRoot();
  // The framework's external storage, the application's Documents folder: home / "Documents", beside the log.
  static fs::path externalRoot();
  // Overrides for tests; an empty path returns to the default.
  static void setBundleRoot(const fs::path& p);
  static void setHomeRoot(const fs::path& p);
  // Records the executable's path (from main) for the default bundle root.
  static void setExecutablePath(const fs::path& p);

  // root / name when name is a relative path that stays under root (no "..", no absolute part); else none.
  static std::optional<fs::path> resolveUnder(const fs::path& root, const std::string& name);

  // The whole file; none when it cannot be opened or read (errno tells why).
  static std::optional<std::vector<uint8_t>> readAll(const fs::path& p);
  // Writes to a temporary sibling of its own ("<name>.tam.XXXXXX"), flushes it to disk, then moves it over the
  // target. False on failure (errno tells why); the temporary never stays behind.
  static bool writeAtomic(const fs::path& p, const uint8_t* data, size_t size);
  static bool writeAtomic(const fs::path& p, const std::string& text) {
    return writeAtomic(p, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
};

}  // namespace qxn::platform
