// Music files come from the download store: the duration scan takes any bytes and never reads past them.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "midp/music_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t ms = qxn::midp::MusicManager::mp3DurationMs(std::span<const uint8_t>(data, size));
  if (ms < 0) std::abort();
  return 0;
}
