#pragma once
// Loads each animation file and each image set once however many owners ask, binds the image sets into the
// animation sets, and hands complete sets to their owners on the game thread. Counts holders and drops what
// nobody holds at a moment the world chooses. Process-wide; files arrive on the loader thread.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qxn::res {

class AnimationSet;
class ImageSet;

class AnimationOwner {
 public:
  virtual ~AnimationOwner() = default;
  virtual int8_t ownerKind() const = 0;
  virtual int32_t ownerId() const = 0;
  virtual void onAnimationSetLoaded(const std::string& name, std::shared_ptr<AnimationSet> set) = 0;
};

class AnimationRegistry {
 public:
  static void request(std::shared_ptr<AnimationOwner> owner, const std::string& name);
  static void onAnimationBytes(const std::string& name, std::span<const uint8_t> bytes);
  static void onImageSet(const std::string& name, std::shared_ptr<ImageSet> set);
  // Game thread, once per tick: calls the owners of the queued deliveries, outside the lock. An owner that
  // throws is logged; the rest of the batch is still delivered.
  static void deliverQueued();
  // Owner may be null (nobody is removed as a holder).
  static void release(const std::shared_ptr<AnimationOwner>& owner, const std::string& name, bool immediate);
  static void performPendingReleases();
  static void clear();

  // Inspection for tests and the debug overlay.
  static bool isAnimationLoaded(const std::string& name);  // a set, not the awaited mark
  static bool isAnimationKnown(const std::string& name);   // a set or the awaited mark
  static bool isImageKnown(const std::string& name);
  static size_t holderCount(const std::string& name);
  static size_t waitingOwnerCount(const std::string& name);
  static size_t queuedDeliveries();
  static size_t pendingReleases();
};

}  // namespace qxn::res
