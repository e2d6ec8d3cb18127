/*
 * Gives the registry suites an animation owner that records what it is handed, and a builder for a
 * file with one frame and one animation. A test sets up owners, lets the registry call them back,
 * then reads the names through receivedNames(), which takes the same mutex as the callback and so
 * copes with loads finishing on another thread.
 */
#pragma once
// Owners and files for the registry suites.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ctn_fixture.h"
#include "res/animation_registry.h"
#include "res/animation_set.h"

namespace qxn::res {

class TestOwner : public AnimationOwner {
 public:
  TestOwner(int8_t kind, int32_t id) : kind_(kind), id_(id) {}
  int8_t ownerKind() const override { return kind_; }
  int32_t ownerId() const override { return id_; }
  // With throws set it fails before taking the lock, so nothing is recorded. Otherwise name and
  // set go in under one lock and keep matching indexes.
  void onAnimationSetLoaded(const std::string& name, std::shared_ptr<AnimationSet> set) override {
    if (throws) throw std::runtime_error("owner broke");
    std::lock_guard lock(mutex);
    received.push_back(name);
    sets.push_back(std::move(set));
  }
  std::vector<std::string> receivedNames() {
    std::lock_guard lock(mutex);
    return received;
  }
  bool throws = false;
  std::mutex mutex;
  std::vector<std::string> received;
  std::vector<std::shared_ptr<AnimationSet>> sets;

 private:
  int8_t kind_;
  int32_t id_;
};

// An animation file of one animation using the given image sets.
inline Bytes animationFile(const std::vector<std::string>& images) {
  CtnDesc d;
  d.frames = {{{v1Part(0, 0, 0, 0, 0), 0}}};
  d.anims = {{stepWord(0, 0, 0, 1)}};
  d.images = images;
  return ctn(d);
}

}  // namespace qxn::res
