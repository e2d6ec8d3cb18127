#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/log.h"
#include "registry_fixture.h"
#include "res_test_util.h"

namespace qxn::res {
namespace {

// The game thread requests, releases and delivers while the loader thread delivers files and image sets: every
// owner that still wants a set receives it exactly once.
TEST(AnimationRegistryThreads, NoDeliveryIsLost) {
  test::CaptureOut quiet;
  AnimationRegistry::clear();
  constexpr int kAnimations = 60;
  std::vector<std::shared_ptr<TestOwner>> owners;
  for (int i = 0; i < kAnimations; ++i) owners.push_back(std::make_shared<TestOwner>(1, i));
  auto file = animationFile({"img0.zib", "img1.zib"});
  std::atomic<bool> requested[kAnimations] = {};
  std::thread loader([&] {
    for (int i = 0; i < kAnimations; ++i) {
      while (!requested[i].load()) std::this_thread::yield();
      AnimationRegistry::onAnimationBytes("a" + std::to_string(i) + ".ctn", file);
      if (i == 0 || i % 7 == 0) {
        AnimationRegistry::onImageSet("img0.zib", paletteSet(1));
        AnimationRegistry::onImageSet("img1.zib", paletteSet(1));
      }
    }
  });
  auto extra = std::make_shared<TestOwner>(2, 0);
  for (int i = 0; i < kAnimations; ++i) {
    auto name = "a" + std::to_string(i) + ".ctn";
    AnimationRegistry::request(owners[i], name);
    requested[i] = true;
    // A second owner asks and then releases while the arrivals go on.
    AnimationRegistry::request(extra, name);
    AnimationRegistry::release(extra, name, false);
    AnimationRegistry::deliverQueued();
  }
  loader.join();
  // The last animations may still wait for an image set: send them once more.
  AnimationRegistry::onImageSet("img0.zib", paletteSet(1));
  AnimationRegistry::onImageSet("img1.zib", paletteSet(1));
  AnimationRegistry::deliverQueued();
  for (int i = 0; i < kAnimations; ++i) {
    auto got = owners[i]->receivedNames();
    ASSERT_EQ(got.size(), 1u) << i;
    EXPECT_EQ(got[0], "a" + std::to_string(i) + ".ctn");
    EXPECT_TRUE(owners[i]->sets[0]->isReady());
  }
  AnimationRegistry::clear();
}

// An image set sent again while units hold the ready animation set: the loader's offer leaves the bounds the game
// thread reads as they are (ThreadSanitizer watches the two threads).
TEST(AnimationRegistryThreads, ReofferedImageSetsLeaveTheBoundsReadersAlone) {
  test::CaptureOut quiet;
  AnimationRegistry::clear();
  auto owner = std::make_shared<TestOwner>(1, 0);
  AnimationRegistry::request(owner, "u.ctn");
  AnimationRegistry::onAnimationBytes("u.ctn", animationFile({"img0.zib"}));
  AnimationRegistry::onImageSet("img0.zib", paletteSet(1));
  AnimationRegistry::deliverQueued();
  ASSERT_EQ(owner->sets.size(), 1u);
  auto set = owner->sets[0];
  ASSERT_TRUE(set->isReady());
  const auto bounds = set->animationBounds(0);
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < 200; ++i) AnimationRegistry::onImageSet("img0.zib", paletteSet(1));
    done = true;
  });
  int reads = 0;
  while (!done || reads < 200) {
    EXPECT_EQ(set->animationBounds(0), bounds);
    EXPECT_TRUE(set->isReady());
    ++reads;
  }
  loader.join();
  AnimationRegistry::clear();
}

}  // namespace
}  // namespace qxn::res
