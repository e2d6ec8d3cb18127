/*
 * Keeps one process-wide resolver and applies it to a variable's value, using the direct cast when
 * none is installed.
 */
#include "gfx/frame_source.h"

#include <mutex>

namespace qxn::gfx {
namespace {

std::mutex gResolverMutex;
std::shared_ptr<const FrameResolver::Function> gResolver;

}  // namespace

ResolvedFrames FrameResolver::direct(const std::any& value) {
  ResolvedFrames out;
  // any_cast needs the exact type: a shared_ptr to a derived class yields neither source.
  if (const auto* p = std::any_cast<std::shared_ptr<ImageFrameSource>>(&value)) {
    out.images = *p;
  } else if (const auto* q = std::any_cast<std::shared_ptr<AnimationFrameSource>>(&value)) {
    out.animations = *q;
  }
  return out;
}

ResolvedFrames FrameResolver::resolve(const std::any& value) {
  std::shared_ptr<const Function> resolver;
  {
    // The copied pointer keeps the function alive if install replaces it meanwhile, and the call
    // runs without the mutex.
    std::lock_guard lock(gResolverMutex);
    resolver = gResolver;
  }
  if (!value.has_value()) return {};
  return resolver ? (*resolver)(value) : direct(value);
}

void FrameResolver::install(Function resolver) {
  auto next = resolver ? std::make_shared<const Function>(std::move(resolver)) : nullptr;
  std::lock_guard lock(gResolverMutex);
  gResolver = std::move(next);
}

}  // namespace qxn::gfx
