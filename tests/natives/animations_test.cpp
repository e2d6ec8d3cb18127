// The animation set, image set and sprite ids through the real VM.
#include <memory>
#include <span>

#include "core/resource_source.h"
#include "game/game_screen.h"
#include "natives_fixture.h"
#include "res/image_set.h"
#include "res/sprite_set.h"
#include "script/host_objects.h"
#include "support/capture_stream.h"
#include "support/native_table.h"
#include "support/particle_fixture.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"

namespace qxn::test {
namespace {

using game::GameScreen;

// Drawing natives get the handle of graphics and their calls end up recorded in g. The paint
// signature is static, so it is put back to zero before the base class tears down.
class Animations : public NativesTest {
 protected:
  void TearDown() override {
    GameScreen::paintSignature = 0;
    NativesTest::TearDown();
  }
  std::shared_ptr<RecordingGraphics> g = std::make_shared<RecordingGraphics>();
  script::Ref graphics = script::wrap(std::static_pointer_cast<gfx::Graphics>(g), "Graphics");
};

// One step of a multiply-by-31 hash. The arithmetic is unsigned so that overflow wraps around
// instead of being undefined: mix(5, p) is 155 + p, modulo 2^32.
uint32_t mix(uint32_t s, uint32_t part) { return s * 31u + part; }

TEST_F(Animations, TheDrawSignatureMixesTheArgumentsBeforeTheHandlesResolve) {
  NativeTable t;
  // Large enough that its products with 7919 and 104729 leave the 32-bit range, so the expected
  // values below rely on wrapping too.
  const int32_t big = INT32_MAX - 1;
  // null sets: each call still changes the signature, then fails
  GameScreen::paintSignature = 5;
  t.check({{0x0032, {0, 0, 3, 4, big}, 0, "NullError"}});
  // The leading 0u is the share of the null first handle, which enters as its raw number. The
  // arguments 3 and 4 are shifted by 20 and 10 bits, and big is multiplied.
  const uint32_t a = mix(5, 0u ^ (3u << 20) ^ (4u << 10) ^ (static_cast<uint32_t>(big) * 7919u));
  EXPECT_EQ(static_cast<uint32_t>(GameScreen::paintSignature.load()), a);
  t.check({{0x0033, {0, 0, 1, 2, 3, big}, 0, "NullError"}});
  // The mix starts from a and not from 5, because the signature carries on from call to call. This
  // id has one more argument, which brings in the second multiplier.
  const uint32_t b = mix(a, 0u ^ (1u << 20) ^ (2u << 10) ^ (3u * 7919u) ^ (static_cast<uint32_t>(big) * 104729u));
  EXPECT_EQ(static_cast<uint32_t>(GameScreen::paintSignature.load()), b);

  // the same calls give the same value; only another handle number changes it
  GameScreen::paintSignature = 0;
  // What the handles 7 and 8 resolve to does not matter here, so the returned value is left open
  // and only the signature is compared.
  t.check({{0x0032, {7, 0, 1, 2, 3}, 0, std::nullopt}});
  const int32_t first = GameScreen::paintSignature;
  GameScreen::paintSignature = 0;
  t.check({{0x0032, {7, 0, 1, 2, 3}, 0, std::nullopt}});
  EXPECT_EQ(GameScreen::paintSignature, first);
  GameScreen::paintSignature = 0;
  t.check({{0x0032, {8, 0, 1, 2, 3}, 0, std::nullopt}});
  EXPECT_NE(GameScreen::paintSignature, first);
}

// Knows a single 6 by 4 picture and reports each other name as missing, so one source serves both
// the failing and the working calls.
class NoFiles : public core::ResourceSource {
 public:
  std::optional<std::vector<uint8_t>> readResource(const std::string& name) override {
    if (name == "luoi.png") return pngGrid(6, 4);
    return std::nullopt;
  }
};

TEST_F(Animations, AMissingAnimationFileIsLoggedBeforeTheSetIsBuilt) {
  NativeTable t;
  auto o = t.call(0x0031, {NativeArg::object(script::makeObjectArray(0)), NativeArg::text(u"khong_co.ctn")});
  const size_t miss = o.out.find("[ANIM31] MISS ctn=khong_co.ctn");
  ASSERT_NE(miss, std::string::npos) << o.out;
  // no bytes at all build no set: the failure comes after the line
  const size_t failure = o.out.find("[VMSYS-ERR]");
  // The error line may be absent; only its place after the miss line is checked when it is there.
  if (failure != std::string::npos) EXPECT_GT(failure, miss);
}

TEST_F(Animations, ImageSetsThatCannotBeMadeAnswerZeroWithATrace) {
  core::ResourceSourceHolder::install(std::make_shared<NoFiles>());
  NativeTable t;
  for (auto [rows, columns] : {std::pair{0, 3}, {3, -1}, {0, 0}}) {
    // A new capture for each pair, so that a trace left by an earlier pair cannot satisfy the
    // check.
    StdioCapture err;
    auto o = t.call(0x0042, {NativeArg::text(u"luoi.png"), rows, columns});
    EXPECT_EQ(o.value, 0);
    EXPECT_EQ(o.out.find("[VMSYS-ERR]"), std::string::npos);
    EXPECT_NE(err.err().find("[IMGSET]"), std::string::npos) << rows << " x " << columns;
  }
  StdioCapture err;
  auto named = t.call(0x0043, {NativeArg::text(u"khong_co.png")});
  EXPECT_EQ(named.value, 0);
  EXPECT_EQ(named.out.find("[VMSYS-ERR]"), std::string::npos);
  t.check({{0x0044, {NativeArg::object(script::makeByteArray(3))}, 0, ""}});
  // One trace comes from the missing name and one from the three zero bytes, which are no picture.
  EXPECT_EQ(countOf(err.err(), "[IMGSET]"), 2);
  auto grid = t.call(0x0042, {NativeArg::text(u"luoi.png"), 2, 3});
  auto* set = script::objectIf<script::Hosted<res::ImageSet>>(t.object(grid.value));
  ASSERT_NE(set, nullptr);
  // The 6 by 4 picture cut into 2 rows and 3 columns gives 2 * 3 = 6 frames, each 6 / 3 = 2 wide.
  EXPECT_EQ(set->get()->frameCount(), 6);
  EXPECT_EQ(set->get()->frameWidth(0), 2);
  core::ResourceSourceHolder::resetForTests();
}

TEST_F(Animations, SpriteTransformsOnlyOnSpriteSets) {
  NativeTable t;
  auto png = script::wrap(pngImageSet(4, 2), "ImageSet");
  Bytes palette = tinyPaletteSet(2);
  auto sprites = std::make_shared<res::ImageSet>(std::span<const uint8_t>(palette));
  ASSERT_TRUE(sprites->spriteSet());
  auto wrapped = script::wrap(sprites, "ImageSet");
  // The counter is static and keeps its value between tests, so only the difference is compared.
  // Two of the ten calls below count as drawing.
  const int32_t draws = script::ScriptVM::drawCounter;
  // On a plain picture set the transform ids answer 0 without an error, and the frame still
  // measures 4 by 2 afterwards. A null set is different: it fails with NullError.
  t.check({{0x0048, {NativeArg::object(png)}, 0, ""},
           {0x0049, {NativeArg::object(png), 3}, 0, ""},
           {0x004A, {NativeArg::object(png), 3}, 0, ""},
           {0x004B, {NativeArg::object(png), 3}, 0, ""},
           {0x0046, {NativeArg::object(png), 0}, 4},
           {0x0047, {NativeArg::object(png), 0}, 2},
           {0x0048, {NativeArg::object(wrapped)}, 0, ""},
           {0x0046, {NativeArg::object(wrapped), 0}, sprites->frameWidth(0)},
           {0x0047, {NativeArg::object(wrapped), 1}, sprites->frameHeight(1)},
           {0x0048, {0}, 0, "NullError"}});
  EXPECT_EQ(script::ScriptVM::drawCounter - draws, 2);
  t.check({{0x0045, {NativeArg::object(png), NativeArg::object(graphics), 0, 10, 20, 20}, 0, ""},
           {0x004C, {NativeArg::object(png), NativeArg::object(graphics), 0, 10, 20, 2, 20}, 0, ""}});
  // The two calls above, with different ids, add up to two drawRegion calls on the recording
  // graphics.
  EXPECT_EQ(g->count("drawRegion"), 2u) << g->log();
}

}  // namespace
}  // namespace qxn::test
