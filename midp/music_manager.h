// Stand-in for the music manager until it is built: the two calls the host makes.
#pragma once
#include <memory>

#include "core/resource_source.h"

namespace qxn::midp {

class MusicManager {
 public:
  // Lifecycle: all music is held while the application is in the background.
  static void setSuspended(bool suspended);
  static bool isSuspended();
  // Where music files are read first; set once by the host before any music plays.
  static void setByteSource(std::shared_ptr<core::ResourceSource> source);
  static std::shared_ptr<core::ResourceSource> byteSource();
};

}  // namespace qxn::midp
