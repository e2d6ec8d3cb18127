/*
 * Follows animation files and the image sets they name from request to release, in tables behind
 * one mutex. A request parks the owner until the file has arrived and its image sets are bound;
 * the owner then becomes a holder and a delivery is queued, which deliverQueued hands over outside
 * the lock. Release runs the other way: when the last holder leaves, the animation is dropped, at
 * once or through performPendingReleases, along with image sets no other animation uses.
 */
#include "res/animation_registry.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/log.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "res/resource_manager.h"

namespace qxn::res {

namespace {

using Owners = std::vector<std::shared_ptr<AnimationOwner>>;

// Holds shared pointers, so owner and set stay alive until the delivery even if the animation is
// released meanwhile.
struct Delivery {
  std::shared_ptr<AnimationOwner> owner;
  std::string name;
  std::shared_ptr<AnimationSet> set;
};

// One lock around every multi-step operation, so a request on the game thread cannot interleave with an arrival
// on the loader thread. Never held while an owner or the resource manager is called.
struct Tables {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<AnimationSet>> loadedAnimations;  // null: the file is awaited
  std::map<std::string, std::shared_ptr<ImageSet>> loadedImages;         // null: the set is awaited
  std::map<std::string, Owners> waitingOwners;
  std::map<std::string, Owners> animationHolders;
  // Image set name to the animations waiting for it; once it arrives they move to imageUsers,
  // which decides how long the image set is kept.
  std::map<std::string, std::vector<std::string>> waitingAnimations;
  std::map<std::string, std::vector<std::string>> imageUsers;
  std::vector<Delivery> deliveryQueue;
  std::vector<std::string> releaseQueue;
};

Tables& tables() {
  static Tables t;
  return t;
}

void println(const std::string& line) { platform::Log::out().println(line); }
std::string esc(const std::string& s) { return platform::Log::escape(s); }

void requestAll(const std::vector<std::string>& names) {
  for (const auto& n : names) ResourceManager::current()->requestAsync(n);
}

// Lock held.
void promoteWaiters(Tables& t, const std::string& name, const std::shared_ptr<AnimationSet>& set) {
  // Without waiting owners nothing happens, so repeated calls for a ready set do not deliver
  // twice.
  auto w = t.waitingOwners.find(name);
  if (w == t.waitingOwners.end()) return;
  auto& holders = t.animationHolders[name];
  holders.insert(holders.end(), w->second.begin(), w->second.end());
  t.waitingOwners.erase(w);
  // Runs over all holders, not just the new ones: two earlier holders and one waiter make three
  // deliveries.
  for (const auto& owner : holders) t.deliveryQueue.push_back({owner, name, set});
}

}  // namespace

void AnimationRegistry::request(std::shared_ptr<AnimationOwner> owner, const std::string& name) {
  auto& t = tables();
  bool ask = false;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.loadedAnimations.find(name);
    if (it != t.loadedAnimations.end() && it->second && it->second->isReady()) {
      if (auto h = t.animationHolders.find(name); h != t.animationHolders.end()) h->second.push_back(owner);
      t.deliveryQueue.push_back({owner, name, it->second});
    } else if (it != t.loadedAnimations.end()) {
      // The file is still awaited, or has arrived but lacks image sets; in both cases a request is
      // already under way.
      t.waitingOwners[name].push_back(owner);
    } else {
      t.waitingOwners[name].push_back(owner);
      // The null entry marks the file as asked for, so further requests wait without asking again.
      t.loadedAnimations[name] = nullptr;
      ask = true;
    }
  }
  if (ask) {
    ResourceManager::current()->requestAsync(name);
    println("Request animate : " + esc(name));
  }
}

void AnimationRegistry::onAnimationBytes(const std::string& name, std::span<const uint8_t> bytes) {
  println("Recv Animate: " + esc(name));
  std::shared_ptr<AnimationSet> set;
  try {
    set = std::make_shared<AnimationSet>(std::nullopt, bytes);
  } catch (const std::exception& e) {
    // Only a file of no bytes fails outright; its owners keep waiting, as for any set that never completes.
    println("[ANIMLOAD] failed: " + esc(name) + " " + esc(e.what()));
    return;
  }
  set->setName(name);
  auto& t = tables();
  std::vector<std::string> asks;
  {
    std::lock_guard lock(t.mutex);
    // Stored before its image sets are there: from now on the animation counts as loaded, though
    // not necessarily as ready.
    t.loadedAnimations[name] = set;
    for (const auto& image : set->imageNames()) {
      auto it = t.loadedImages.find(image);
      // An image set is either awaited, already here, or new. For a file naming one loaded and one
      // new set, the first is bound now, the second is asked for, and the owners wait for
      // onImageSet.
      if (it != t.loadedImages.end() && !it->second) {
        t.waitingAnimations[image].push_back(name);
      } else if (it != t.loadedImages.end()) {
        t.imageUsers[image].push_back(name);
        set->bindImageSet(image, it->second);
        if (set->isReady()) promoteWaiters(t, name, set);
      } else {
        t.waitingAnimations[image].push_back(name);
        t.loadedImages[image] = nullptr;
        asks.push_back(image);
      }
    }
    // A file that names no image set is complete as it is.
    if (set->imageNames().empty()) promoteWaiters(t, name, set);
  }
  for (const auto& image : asks) println("Request Image : " + esc(image));
  requestAll(asks);
}

void AnimationRegistry::onImageSet(const std::string& name, std::shared_ptr<ImageSet> set) {
  println("Recv Image: " + esc(name));
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  // Waiting animations become users first, so the loop below binds the set to them as well. An
  // image set that nobody waits for or uses is ignored.
  if (auto w = t.waitingAnimations.find(name); w != t.waitingAnimations.end()) {
    t.loadedImages[name] = set;
    auto& users = t.imageUsers[name];
    users.insert(users.end(), w->second.begin(), w->second.end());
    t.waitingAnimations.erase(w);
  }
  auto u = t.imageUsers.find(name);
  if (u == t.imageUsers.end()) return;
  for (const auto& animation : u->second) {
    auto a = t.loadedAnimations.find(animation);
    if (a == t.loadedAnimations.end() || !a->second) continue;
    a->second->bindImageSet(name, set);
    // True once the last missing image set is bound; until then the owners stay parked.
    if (a->second->isReady()) promoteWaiters(t, animation, a->second);
  }
}

void AnimationRegistry::deliverQueued() {
  auto& t = tables();
  std::vector<Delivery> batch;
  {
    std::lock_guard lock(t.mutex);
    // Taking the whole queue lets owners call request or release from their callback without a
    // deadlock; what they queue goes out with the next call.
    batch.swap(t.deliveryQueue);
  }
  for (const auto& d : batch) {
    // Caught one by one, so a failing owner does not cost the others their delivery.
    try {
      d.owner->onAnimationSetLoaded(d.name, d.set);
    } catch (const std::exception& e) {
      println("[ANIM-DELIVER] " + esc(d.name) + " failed: " + esc(e.what()));
    }
  }
}

void AnimationRegistry::release(const std::shared_ptr<AnimationOwner>& owner, const std::string& name,
                                bool immediate) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.loadedAnimations.find(name);
  if (it == t.loadedAnimations.end()) return;
  // The file is still awaited: one waiting entry of this very object is removed, and the null
  // entry stays for the bytes to come.
  if (!it->second) {
    auto w = t.waitingOwners.find(name);
    if (w != t.waitingOwners.end()) {
      auto pos = std::find(w->second.begin(), w->second.end(), owner);
      if (pos != w->second.end()) w->second.erase(pos);
    }
    return;
  }
  auto h = t.animationHolders.find(name);
  if (h != t.animationHolders.end()) {
    if (owner) {
      int8_t kind = owner->ownerKind();
      int32_t id = owner->ownerId();
      // Holders are matched by kind and id, not by pointer, so an owner that registered several
      // times leaves in one call.
      std::erase_if(h->second, [&](const auto& o) { return o->ownerKind() == kind && o->ownerId() == id; });
    }
    if (!h->second.empty()) return;
    t.animationHolders.erase(h);
  }
  if (!immediate) {
    println("Pending Release Animate: " + esc(name));
    t.releaseQueue.push_back(name);
    return;
  }
  // Keeps the set alive past the erase, as its image names are needed below. Anyone else holding
  // the pointer keeps the set too.
  auto set = it->second;
  t.loadedAnimations.erase(it);
  println("Release Animate: " + esc(name));
  for (const auto& image : set->imageNames()) {
    auto u = t.imageUsers.find(image);
    if (u == t.imageUsers.end()) continue;
    // With two animations using an image set, releasing the first leaves one user and the set
    // stays; releasing the second drops it.
    std::erase(u->second, name);
    if (u->second.empty()) {
      println("Release Image: " + esc(image));
      t.loadedImages.erase(image);
      t.imageUsers.erase(u);
    }
  }
}

// The names are taken out first because release locks the same mutex, which is not recursive. The
// null owner removes no holder, so a name whose holder list is not empty by then is kept.
void AnimationRegistry::performPendingReleases() {
  auto& t = tables();
  std::vector<std::string> names;
  {
    std::lock_guard lock(t.mutex);
    names.swap(t.releaseQueue);
  }
  for (const auto& name : names) release(nullptr, name, true);
}

// Requests under way are forgotten but not cancelled: an image set arriving later finds no user
// and is ignored, while an animation file is stored again.
void AnimationRegistry::clear() {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  t.loadedAnimations.clear();
  t.loadedImages.clear();
  t.waitingOwners.clear();
  t.animationHolders.clear();
  t.waitingAnimations.clear();
  t.imageUsers.clear();
  t.deliveryQueue.clear();
  t.releaseQueue.clear();
}

// Says only that the file has arrived; its image sets may still be missing.
bool AnimationRegistry::isAnimationLoaded(const std::string& name) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.loadedAnimations.find(name);
  return it != t.loadedAnimations.end() && it->second;
}

// Also true while the file is merely awaited, as the null entry counts.
bool AnimationRegistry::isAnimationKnown(const std::string& name) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  return t.loadedAnimations.count(name) > 0;
}

bool AnimationRegistry::isImageKnown(const std::string& name) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  return t.loadedImages.count(name) > 0;
}

size_t AnimationRegistry::holderCount(const std::string& name) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.animationHolders.find(name);
  return it == t.animationHolders.end() ? 0 : it->second.size();
}

// Counts requests, not distinct owners: one that asked twice counts twice.
size_t AnimationRegistry::waitingOwnerCount(const std::string& name) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.waitingOwners.find(name);
  return it == t.waitingOwners.end() ? 0 : it->second.size();
}

size_t AnimationRegistry::queuedDeliveries() {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  return t.deliveryQueue.size();
}

size_t AnimationRegistry::pendingReleases() {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  return t.releaseQueue.size();
}

}  // namespace qxn::res
