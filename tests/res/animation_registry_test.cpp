/*
 * Follows an animation set through the registry: an owner requests a name, the file's bytes
 * arrive, the image sets they name arrive, and deliverQueued hands the finished set to its owners.
 * Arrivals only queue work, so nothing reaches an owner until the next deliverQueued. The registry
 * is static and shared by the tests here, so the fixture clears it around each one and installs a
 * manager that counts requests, which lets a test tell a shared or kept set from one asked for
 * again.
 */
#include "res/animation_registry.h"

#include <gtest/gtest.h>

#include "res/resource_manager.h"
#include "registry_fixture.h"
#include "res_test_util.h"

namespace qxn::res {
namespace {

// Counts the registry's requests instead of asking anyone for the files.
class CountingManager : public ResourceManager {
 public:
  explicit CountingManager(int& n) : count(n) {}
  void requestAsync(const std::string&) override { ++count; }
  int& count;
};

class AnimationRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnimationRegistry::clear();
    ResourceManager::install(std::make_shared<CountingManager>(requests));
  }
  void TearDown() override {
    // The manager writes through a reference into this fixture, so it goes before the counter
    // does.
    ResourceManager::install(nullptr);
    AnimationRegistry::clear();
  }
  int requests = 0;
  test::CaptureOut out;
};

TEST_F(AnimationRegistryTest, TwoOwnersBeforeArrivalShareOneRequest) {
  auto a = std::make_shared<TestOwner>(1, 10), b = std::make_shared<TestOwner>(1, 11);
  AnimationRegistry::request(a, "hero.ctn");
  AnimationRegistry::request(b, "hero.ctn");
  // The second request joins the one still under way instead of asking again.
  EXPECT_EQ(requests, 1);
  AnimationRegistry::onAnimationBytes("hero.ctn", animationFile({"body.zib"}));
  EXPECT_EQ(requests, 2);  // the image set
  AnimationRegistry::deliverQueued();
  EXPECT_TRUE(a->receivedNames().empty());
  AnimationRegistry::onImageSet("body.zib", paletteSet(1));
  EXPECT_TRUE(a->receivedNames().empty());  // on the next game tick
  AnimationRegistry::deliverQueued();
  EXPECT_EQ(a->receivedNames(), std::vector<std::string>{"hero.ctn"});
  EXPECT_EQ(b->receivedNames(), std::vector<std::string>{"hero.ctn"});
  EXPECT_TRUE(a->sets[0]->isReady());
  // Both owners hold the same object, not two sets built from the same bytes.
  EXPECT_EQ(a->sets[0], b->sets[0]);
  EXPECT_EQ(AnimationRegistry::holderCount("hero.ctn"), 2u);

  // A ready set goes to a new owner on the next tick without a request.
  auto c = std::make_shared<TestOwner>(2, 1);
  AnimationRegistry::request(c, "hero.ctn");
  EXPECT_EQ(requests, 2);
  AnimationRegistry::deliverQueued();
  EXPECT_EQ(c->receivedNames(), std::vector<std::string>{"hero.ctn"});
  EXPECT_EQ(AnimationRegistry::holderCount("hero.ctn"), 3u);
}

TEST_F(AnimationRegistryTest, SharedImageSetIsRequestedOnceAndReleasedWithItsLastUser) {
  auto o = std::make_shared<TestOwner>(1, 1);
  AnimationRegistry::request(o, "a.ctn");
  AnimationRegistry::request(o, "b.ctn");
  AnimationRegistry::onAnimationBytes("a.ctn", animationFile({"shared.zib"}));
  AnimationRegistry::onAnimationBytes("b.ctn", animationFile({"shared.zib"}));
  // Two animation files and one image set: the second file that names shared.zib adds no fourth
  // request.
  EXPECT_EQ(requests, 3);
  AnimationRegistry::onImageSet("shared.zib", paletteSet(1));
  AnimationRegistry::deliverQueued();
  EXPECT_EQ(o->receivedNames(), (std::vector<std::string>{"a.ctn", "b.ctn"}));
  // With true the release takes effect at once; shared.zib stays because b.ctn still uses it.
  AnimationRegistry::release(o, "a.ctn", true);
  EXPECT_FALSE(AnimationRegistry::isAnimationKnown("a.ctn"));
  EXPECT_TRUE(AnimationRegistry::isImageKnown("shared.zib"));
  AnimationRegistry::release(o, "b.ctn", true);
  EXPECT_FALSE(AnimationRegistry::isImageKnown("shared.zib"));
  EXPECT_EQ(out.lines().back(), "Release Image: shared.zib");
}

TEST_F(AnimationRegistryTest, PendingReleaseKeepsTheSetUntilThePass) {
  auto o = std::make_shared<TestOwner>(1, 1);
  AnimationRegistry::request(o, "a.ctn");
  AnimationRegistry::onAnimationBytes("a.ctn", animationFile({}));  // names no image set: ready at once
  AnimationRegistry::deliverQueued();
  ASSERT_EQ(o->receivedNames().size(), 1u);
  // Another object with the same kind and id is the same owner.
  AnimationRegistry::release(std::make_shared<TestOwner>(1, 1), "a.ctn", false);
  EXPECT_EQ(out.lines().back(), "Pending Release Animate: a.ctn");
  EXPECT_TRUE(AnimationRegistry::isAnimationLoaded("a.ctn"));
  auto again = std::make_shared<TestOwner>(3, 3);
  // Served from the kept set: the request count stays at 1.
  AnimationRegistry::request(again, "a.ctn");
  AnimationRegistry::deliverQueued();
  EXPECT_EQ(again->receivedNames().size(), 1u);
  EXPECT_EQ(requests, 1);
  // The pass forgets the name even though another owner took the set in between, so the request
  // after it goes out for the file again.
  AnimationRegistry::performPendingReleases();
  EXPECT_FALSE(AnimationRegistry::isAnimationKnown("a.ctn"));
  AnimationRegistry::request(again, "a.ctn");
  EXPECT_EQ(requests, 2);
}

TEST_F(AnimationRegistryTest, ReleasingWhileAwaitedDropsTheWaiter) {
  auto a = std::make_shared<TestOwner>(1, 1), b = std::make_shared<TestOwner>(1, 2);
  AnimationRegistry::request(a, "a.ctn");
  AnimationRegistry::request(b, "a.ctn");
  // Two owners waited; the release leaves one, and the later delivery skips the owner that left.
  AnimationRegistry::release(a, "a.ctn", false);
  EXPECT_EQ(AnimationRegistry::waitingOwnerCount("a.ctn"), 1u);
  AnimationRegistry::onAnimationBytes("a.ctn", animationFile({}));
  AnimationRegistry::deliverQueued();
  EXPECT_TRUE(a->receivedNames().empty());
  EXPECT_EQ(b->receivedNames().size(), 1u);
}

TEST_F(AnimationRegistryTest, ThrowingOwnerDoesNotDropTheOthers) {
  auto a = std::make_shared<TestOwner>(1, 1), bad = std::make_shared<TestOwner>(1, 2),
       c = std::make_shared<TestOwner>(1, 3);
  // The throwing owner sits between the other two, so c shows that delivery goes on after the
  // failure.
  bad->throws = true;
  for (auto& o : {a, bad, c}) AnimationRegistry::request(o, "a.ctn");
  AnimationRegistry::onAnimationBytes("a.ctn", animationFile({}));
  AnimationRegistry::deliverQueued();
  EXPECT_EQ(a->receivedNames().size(), 1u);
  EXPECT_EQ(c->receivedNames().size(), 1u);
  EXPECT_EQ(out.lines().back(), "[ANIM-DELIVER] a.ctn failed: owner broke");
  // The failed delivery leaves the queue too and is not tried again.
  EXPECT_EQ(AnimationRegistry::queuedDeliveries(), 0u);
}

TEST_F(AnimationRegistryTest, HeldSetSurvivesClear) {
  auto o = std::make_shared<TestOwner>(1, 1);
  AnimationRegistry::request(o, "a.ctn");
  AnimationRegistry::onAnimationBytes("a.ctn", animationFile({}));
  AnimationRegistry::deliverQueued();
  // Clearing drops what the registry knows, while the owner's own handle keeps the set usable.
  AnimationRegistry::clear();
  ASSERT_EQ(o->sets.size(), 1u);
  EXPECT_EQ(o->sets[0]->animationCount(), 1);
}

}  // namespace
}  // namespace qxn::res
