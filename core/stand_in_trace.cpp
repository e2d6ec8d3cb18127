// Stand-in seam until the neighbours of the game screen are built.
#include "core/stand_in_trace.h"

#include <mutex>

namespace qxn::core {
namespace {
std::mutex gMutex;
std::function<void(std::string_view)> gSink;
}  // namespace

void StandInTrace::note(std::string_view call) {
  std::function<void(std::string_view)> sink;
  {
    std::lock_guard lock(gMutex);
    sink = gSink;
  }
  if (sink) sink(call);
}

void StandInTrace::setSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(gMutex);
  gSink = std::move(sink);
}

}  // namespace qxn::core
