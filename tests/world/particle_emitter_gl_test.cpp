// The emitter's drawing through the image texture registry on a real GLES context, recorded by the screen Graphics.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "gfx/gl_env.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_texture_registry.h"
#include "res/image_set.h"
#include "support/capture_stream.h"
#include "support/particle_fixture.h"
#include "support/recording_graphics.h"
#include "world/particle_emitter.h"

namespace qxn::world {
namespace {

std::shared_ptr<const std::vector<int32_t>> framesOf(std::vector<int32_t> f) {
  return std::make_shared<const std::vector<int32_t>>(std::move(f));
}

// A set that claims more frames than it has: drawing a missing one raises inside the draw.
class OverstatedSet : public res::ImageSet {
 public:
  using res::ImageSet::ImageSet;
  int frameCount() const override { return 4; }
};

class ParticleEmitterGl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    screen = std::make_shared<test::RecordingGraphics>();
    gfx::Graphics::setScreenGraphics(screen);
  }
  void TearDown() override {
    ParticleEmitter::clear();
    gfx::Graphics::setScreenGraphics(nullptr);
    gfx::GpuRenderer::flush();
  }
  std::shared_ptr<test::RecordingGraphics> screen;
  test::RecordingGraphics unused;
};

TEST_F(ParticleEmitterGl, EachPassDrawsOnlyItsEmitter) {
  for (int32_t pass : {0, 1, -3}) {
    SCOPED_TRACE(pass);
    ParticleEmitter::create(test::emitterDescription(5, pass), test::pngImageSet(), framesOf({0}), 200, 100, 3, 0);
    ParticleEmitter::tick(20);
    screen->clear();
    ParticleEmitter::drawPass(unused, pass == 0 ? 1 : 0);
    EXPECT_EQ(screen->count("drawRotatedTexture"), 0u);
    ParticleEmitter::drawPass(unused, pass == 0 ? 0 : 7);
    const auto calls = screen->callsOf("drawRotatedTexture");
    ASSERT_EQ(calls.size(), 5u);
    const auto& particles = ParticleEmitter::current()->particles();
    // drawn from the last particle to the first, as squares of their size at their place
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{8}));
    EXPECT_EQ(calls[0].reals[4], particles[4].x);
    EXPECT_EQ(calls[0].reals[5], particles[4].y);
    EXPECT_EQ(calls[4].reals[5], particles[0].y);
    EXPECT_TRUE(unused.calls().empty());
  }
}

TEST_F(ParticleEmitterGl, FramesOutsideTheSetDrawFrameZero) {
  ParticleEmitter::create(test::emitterDescription(3), test::pngImageSet(), framesOf({9, -1}), 200, 100, 3, 0);
  ParticleEmitter::drawPass(unused, 0);
  EXPECT_EQ(screen->count("drawRotatedTexture"), 3u);
  EXPECT_TRUE(ParticleEmitter::isActive());
}

TEST_F(ParticleEmitterGl, UnnamedSetsNeverShareATexture) {
  std::set<const void*> textures;
  for (int i = 0; i < 3; ++i) {
    // each set is freed before the next is made, often at the same address
    ParticleEmitter::create(test::emitterDescription(1), test::pngImageSet(2 + i, 2), framesOf({0}), 200, 100, 3,
                            0);
    screen->clear();
    ParticleEmitter::drawPass(unused, 0);
    ASSERT_EQ(screen->count("drawRotatedTexture"), 1u);
    textures.insert(screen->callsOf("drawRotatedTexture")[0].object);
    ParticleEmitter::clear();
  }
  EXPECT_EQ(textures.size(), 3u);

  // a named set's frames are registered once for every emitter
  auto named = test::pngImageSet();
  named->setName("fx_hat.png");
  const int32_t before = gfx::ImageTextureRegistry::lastId();
  for (int i = 0; i < 2; ++i) {
    ParticleEmitter::create(test::emitterDescription(2), named, framesOf({0}), 200, 100, 3, 0);
    ParticleEmitter::drawPass(unused, 0);
  }
  EXPECT_EQ(gfx::ImageTextureRegistry::lastId(), before + 1);
}

TEST_F(ParticleEmitterGl, AFailingDrawDropsTheEmitterAndOnlyTheFirstIsLogged) {
  ParticleEmitter::resetLogForTests();
  test::StdioCapture log;
  test::Bytes png = test::pngGrid(2, 2);
  for (int i = 0; i < 2; ++i) {
    auto set = std::make_shared<OverstatedSet>(std::span<const uint8_t>(png));
    ParticleEmitter::create(test::emitterDescription(2), set, framesOf({3}), 200, 100, 3, 0);
    ParticleEmitter::tick(10);
    ParticleEmitter::drawPass(unused, 0);
    EXPECT_FALSE(ParticleEmitter::isActive());
  }
  EXPECT_EQ(test::countOf(log.err(), "[X-HAT] loi ve -- tat bo hat: "), 1);
  EXPECT_EQ(test::countOf(log.err(), "[X-HAT]"), 1);
}

}  // namespace
}  // namespace qxn::world
