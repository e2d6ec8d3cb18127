// Arbitrary bytes as an animation file (.ctn, any version): parse, bind image sets, then draw every frame and
// every tick of every animation, with and without overrides, and play it on a player. Never a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/log.h"
#include "res/animation_player.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"

namespace {

// Takes the place of the log's stream, so that messages about malformed input do not flood the
// fuzzer's output.
struct Discard : qxn::platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

// Built on first use and shared by later inputs, which saves decoding it for each one.
std::shared_ptr<qxn::res::ImageSet> sampleSet() {
  static auto set = std::make_shared<qxn::res::ImageSet>(qxn::test::tinyPaletteSet(8));
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qxn::platform::Log::out().setStream(std::make_shared<Discard>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qxn::res::AnimationSet;
  static qxn::test::RecordingGraphics g;
  g.clear();
  std::shared_ptr<AnimationSet> set;
  try {
    set = std::make_shared<AnimationSet>(std::nullopt, std::span<const uint8_t>(data, size));
  } catch (const std::exception&) {
    // Refusing the bytes is a normal outcome. Anything not derived from std::exception would still
    // escape and stop the run.
    return 0;
  }
  // Walks a copy of the names, so the loop does not depend on the set's own list while binding.
  for (const auto& name : std::vector<std::string>(set->imageNames())) set->bindImageSet(name, sampleSet());
  AnimationSet::Overrides overrides(static_cast<size_t>(set->imageCount()));
  if (!overrides.empty()) overrides[0] = std::vector<int32_t>(8, 0x00000001);
  AnimationSet::ImageSets replacements{sampleSet(), nullptr};
  // The cap bounds the time one input can take. Each draw has its own try, so a throw in the first
  // does not skip the second.
  for (int f = 0; f < set->frameCount() && f < 256; ++f) {
    try {
      set->draw(g, f, 0, 0);
    } catch (const std::exception&) {
    }
    try {
      set->drawFrameWithOverrides(g, f, 0, 0, overrides, replacements);
    } catch (const std::exception&) {
    }
  }
  for (int a = 0; a < set->animationCount(); ++a) {
    try {
      int d = set->durationOf(a);
      // Starts one tick before 0 and includes d itself, to try both ends of the duration.
      for (int t = -1; t <= d && t < 64; ++t) set->drawStep(g, a, t, 5, 5);
      if (set->isReady()) set->animationBounds(a);
    } catch (const std::exception&) {
    }
  }
  try {
    auto player = std::make_shared<qxn::res::AnimationPlayer>("fuzz.ctn");
    player->setAnimationSet(set);
    // The size picks the first argument from -1 to 5 and the second from 0 to 2: 20 bytes give 5
    // and 2.
    player->play(static_cast<int>(size % 7) - 1, static_cast<int>(size % 3), 1, nullptr);
    player->setPlaying(true);
    player->setPartOffset(0, 1, 0, 1);
    for (int i = 0; i < 20; ++i) {
      player->tick();
      player->draw(g, 0, 0);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
