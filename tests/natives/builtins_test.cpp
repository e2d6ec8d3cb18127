// The built-in, drawing, image and font natives through the real VM, drawing into a recording Graphics.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "core/game_util.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "midp/input_state.h"
#include "natives/natives.h"
#include "net/net_manager.h"
#include "platform/clock.h"
#include "script/handles.h"
#include "script/host_objects.h"
#include "support/capture_stream.h"
#include "support/native_table.h"
#include "support/recording_graphics.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

using script::makeString;

// The current graphics, the input state and the clock are shared by the whole process. They are
// cleared around each test so that a graphics, a tapped key or a manual clock does not leak into
// the next one. The natives draw through gObject_, and the tests read the record from g_.
class BuiltinsTest : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    midp::InputState::resetForTests();
    net::NetManager::setCurrentGraphics(nullptr);
  }
  void TearDown() override {
    net::NetManager::setCurrentGraphics(nullptr);
    midp::InputState::resetForTests();
    platform::Clock::reset();
    NativesTest::TearDown();
  }

  std::shared_ptr<RecordingGraphics> g_ = std::make_shared<RecordingGraphics>();
  // Wrapped as the base type gfx::Graphics, the type the tests also name when they unwrap a
  // graphics handle.
  script::Ref gObject_ = script::wrap(std::static_pointer_cast<gfx::Graphics>(g_), "Graphics");
};

// Another kind of object, or none, gives a marker text, so a wrong handle shows as a readable
// mismatch instead of a null dereference.
std::u16string textOf(const script::Ref& r) {
  auto* s = script::objectIf<script::StringObject>(r);
  return s ? s->text : u"<not a string>";
}

TEST_F(BuiltinsTest, RandomNumbersStayBelowTenThousand) {
  // The fixed seed makes the sequence the same in each run, so the check that some value exceeds
  // 9900 cannot fail by chance.
  core::GameUtil::sharedRandom().setSeed(20261219);
  NativeTable t;
  int calls = 0, top = -1, bottom = INT_MAX;
  for (int run = 0; run < 5; ++run) {
    for (const auto& o : t.run(std::vector<NativeRow>(2000, NativeRow{0x0003, {}, std::nullopt, ""}))) {
      top = std::max(top, o.value);
      bottom = std::min(bottom, o.value);
      ++calls;
    }
  }
  EXPECT_EQ(calls, 10000);
  EXPECT_LT(top, 10000);
  EXPECT_GE(bottom, 0);
  EXPECT_GT(top, 9900);  // the whole range is reached, not a constant
}

TEST_F(BuiltinsTest, NumbersParseQuietlyAndNoNumberIsZero) {
  NativeTable t;
  // A leading u selects hexadecimal, so u1F is 1 * 16 + 15 = 31, while ff without it is no number.
  // The text must parse as a whole and fit a signed 32-bit integer; otherwise the answer is 0,
  // never a wrapped value: 2147483648 is one too many and uFFFFFFFF does not become -1. A null
  // handle also gives 0 quietly, but an object that is not a string is logged as a KindError.
  t.check({
      {0x0005, {NativeArg::text(u"u1F")}, 31},
      {0x0005, {NativeArg::text(u"31")}, 31},
      {0x0005, {NativeArg::text(u"-12")}, -12},
      {0x0005, {NativeArg::text(u"u")}, 0},
      {0x0005, {NativeArg::text(u"ff")}, 0},
      {0x0005, {NativeArg::text(u"2147483648")}, 0},
      {0x0005, {NativeArg::text(u"2147483647")}, INT_MAX},
      {0x0005, {NativeArg::text(u"-2147483648")}, INT_MIN},
      {0x0005, {NativeArg::text(u"u7fffffff")}, INT_MAX},
      {0x0005, {NativeArg::text(u"uFFFFFFFF")}, 0},
      {0x0005, {NativeArg::text(u"99999999999999999999")}, 0},
      {0x0005, {NativeArg::text(u"")}, 0},
      {0x0005, {NativeArg::text(u"-")}, 0},
      {0x0005, {NativeArg::text(u"12a")}, 0},
      {0x0005, {NativeArg::text(u" 12")}, 0},
      {0x0005, {NativeArg::object(makeString(u"u10"))}, 16},
      {0x0005, {0}, 0},
      {0x0005, {NativeArg::object(script::makeInt(5))}, 0, "[VMSYS-ERR] vm=game_world syscall=0x5 ex=KindError"},
  });
}

TEST_F(BuiltinsTest, KeysAreReadFromTheTicksSnapshotAndConsumedOnRequest) {
  midp::InputState::tapSlot(5);
  // The natives read the snapshot, so the tap has to be rolled into it before the calls run.
  midp::InputState::roll();
  NativeTable t;
  // The rows depend on their order. The second argument counts by its low byte: 0x100 leaves slot
  // 5 set, while 0x201 has a low byte of 1 and clears it, so the next read gives 0. Id 0x0002
  // answers 0 while the tap is pending and 1 once it is consumed. Slot -1 reads as not pressed and
  // is no error.
  t.check({
      {0x0002, {}, 0},
      {0x0001, {0x105, 0x100}, 1},  // slot 5 as a signed byte; 0x100 has no low bits: not consumed
      {0x0001, {5, 0}, 1},
      {0x0001, {4, 1}, 0},
      {0x0001, {5, 0x201}, 1},  // consumed
      {0x0001, {5, 0}, 0},
      {0x0002, {}, 1},
      {0x0001, {-1, 1}, 0},
  });
}

TEST_F(BuiltinsTest, UptimeAndScreenSize) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::install(clock);
  net::NetManager::resetForTests();
  // The start is read and not assumed to be zero; only the 250 ms step of the manual clock is
  // added to it.
  const int32_t start = net::NetManager::uptimeMillis();
  clock->advanceMillis(250);
  NativeTable t;
  t.check({{0x0004, {}, start + 250}, {0x0016, {}, 1520}, {0x0017, {}, 720}});
  net::NetManager::resetForTests();
}

TEST_F(BuiltinsTest, HandleTestsAndDecimalText) {
  NativeTable t;
  // The smallest integer is written as -2147483647 - 1 because 2147483648 does not fit an int, so
  // negating that literal would give a wider type.
  auto o = t.run({
      {0x000E, {0}, 1},
      {0x000E, {NativeArg::text(u"x")}, 0},
      {0x000E, {NativeArg::object(script::makeIntArray(1))}, 0},
      {0x000F, {-2147483647 - 1}, std::nullopt},
  });
  EXPECT_EQ(o[0].value, 1);
  EXPECT_EQ(o[1].value, 0);
  EXPECT_EQ(o[2].value, 0);
  EXPECT_EQ(textOf(t.object(o[3].value)), u"-2147483648");
}

TEST_F(BuiltinsTest, AKeptTemporaryOutlivesTheRing) {
  NativeTable t;
  auto array = script::makeIntArray(3);
  // NativeArg::result(n) passes on the value that row n returned, so the second row keeps the
  // temporary made by the first, and the third keeps the handle made by the second.
  auto o = t.run({
      {0x0021, {NativeArg::object(array)}, std::nullopt},  // a temporary handle of the array
      {0x0010, {NativeArg::result(0)}, std::nullopt},       // kept
      {0x0010, {NativeArg::result(1)}, std::nullopt},       // a heap handle kept again
      {0x0010, {NativeArg::text(u"Cap")}, std::nullopt},   // a string constant
      {0x0010, {0}, 0},
  });
  const int32_t temp = o[0].value, kept = o[1].value, again = o[2].value, text = o[3].value;
  EXPECT_EQ(t.object(temp), nullptr);  // its ring entry was cleared
  // Slots below the ring size belong to temporaries and are used again. A kept object must sit at
  // or above that bound, or later registrations would overwrite it.
  EXPECT_GE(script::handle::slotOf(kept), t.vm().objectTable()->ringSize());
  EXPECT_EQ(kept & ~script::handle::kSlotMask, temp & ~script::handle::kSlotMask);  // the tag bits stay
  // Keeping a handle that is already kept gives a second handle to the same object, not the old
  // one back.
  EXPECT_NE(again, kept);
  EXPECT_GT(text, 0);
  EXPECT_EQ(script::handle::kindOf(text), script::handle::kindOf(script::handle::kObjectTag));
  {
    // The VM's monitor is held while objects are registered from outside a script call. The 200
    // fillers go through the ring, and the kept handles must still resolve afterwards.
    std::lock_guard lock(t.vm().monitor());
    for (int i = 0; i < 200; ++i) t.vm().registerObject(makeString(u"filler"));
  }
  EXPECT_EQ(t.object(kept), array);
  EXPECT_EQ(t.object(again), array);
  EXPECT_EQ(textOf(t.object(text)), u"Cap");
}

TEST_F(BuiltinsTest, AKeptElementIsTaggedByItsOwnKind) {
  NativeTable t;
  auto holder = script::makeObjectArray(3);
  auto inner = script::makeIntArray(2);
  holder->items[1] = inner;
  // The second row is there for its function: callback(1, ...) below runs it again with an element
  // handle that can only be worked out once the first row has returned.
  auto o = t.run({{0x0021, {NativeArg::object(holder)}, std::nullopt}, {0x0010, {0}, std::nullopt}});
  // An element handle is the holder's handle with the index placed from bit 12 upwards and the
  // element flag set. Here it names items[1], the inner array.
  const int32_t element = o[0].value | (1 << 12) | script::handle::kElementFlag;
  int32_t kept = 0;
  {
    std::lock_guard lock(t.vm().monitor());
    const int32_t args[] = {element};
    kept = t.vm().callback(1, args);
  }
  // The tag comes from the element, an int array, and not from the object array that holds it.
  EXPECT_EQ(script::handle::kindOf(kept), script::handle::kindOf(script::handle::kIntArrayTag));
  EXPECT_EQ(t.object(kept), inner);
  EXPECT_EQ(t.object(o[0].value), holder);  // the holder's temporary is left alone
}

TEST_F(BuiltinsTest, AFullTableGivesZeroAndALoggedError) {
  NativeTable t;
  auto text = makeString(u"kept");
  // This run sets up function 0, which the loop calls directly. The handle it keeps takes a slot
  // too but is not part of the count.
  t.run({{0x0010, {NativeArg::object(text)}, std::nullopt}});
  CapturedLog err(platform::Log::err());
  int kept = 0;
  for (int i = 0; i < 5000; ++i) {
    std::lock_guard lock(t.vm().monitor());
    // Each round needs a new temporary because keeping one clears its ring entry. The object is
    // the same each time, so it is handles that fill the table, not objects.
    const int32_t args[] = {t.vm().registerObject(text)};
    // Zero means that the table had no room. The limit of 5000 rounds ends the loop even if that
    // never happens, and the upper bound below then fails.
    if (t.vm().callback(0, args) == 0) break;
    ++kept;
  }
  EXPECT_GT(kept, 3000);
  EXPECT_LT(kept, 4096);
  EXPECT_TRUE(err.hasLineContaining("StateError")) << err.text();
}

TEST_F(BuiltinsTest, DrawingCallsReachTheGraphics) {
  auto image = gfx::Image::createImage(4, 3);
  NativeTable t;
  using gfx::Graphics;
  // The order of the rows matters, since colour and clip stay in force for the calls after them:
  // the clip set in the middle appears only from drawRoundRect on. The top byte of 0x7F123456 is
  // dropped, which leaves #123456. Anchors are sums of flags: HCENTER | BOTTOM is 1 + 32 = 33 and
  // RIGHT | VCENTER is 8 + 2 = 10.
  t.check({
      {0x0013, {NativeArg::object(gObject_), 0x7F123456}},
      {0x0011, {NativeArg::object(gObject_), 1, 2, 3, 4}},
      {0x0012, {NativeArg::object(gObject_), NativeArg::text(u"hi"), 5, 6, 0}},
      {0x0012, {NativeArg::object(gObject_), NativeArg::text(u"yo"), 7, 8, Graphics::HCENTER | Graphics::BOTTOM}},
      {0x0012, {NativeArg::object(gObject_), 0, 7, 8, 0}},  // no text draws nothing
      {0x0014, {NativeArg::object(gObject_), 9, 10, 11, 12}},
      {0x0015, {NativeArg::object(gObject_), 10, 20, 300, 400}},
      {0x0018, {NativeArg::object(gObject_), 1, 2, 30, 40, 5, 6}},
      {0x001E, {NativeArg::object(gObject_), NativeArg::object(script::wrap(image, "Image")), 9, 10,
                Graphics::RIGHT | Graphics::VCENTER}},
      {0x001E, {NativeArg::object(gObject_), 0, 9, 10, 0}},
  });
  // A null text leaves no line at all, whereas a null image still leaves one.
  EXPECT_EQ(g_->log(),
            "fillRect(1, 2, 3, 4) #123456 clip(0, 0, 1520, 720)\n"
            "drawString(\"hi\", 5, 6, 0) #123456 clip(0, 0, 1520, 720)\n"
            "drawString(\"yo\", 7, 8, 33) #123456 clip(0, 0, 1520, 720)\n"
            "drawRect(9, 10, 11, 12) #123456 clip(0, 0, 1520, 720)\n"
            "drawRoundRect(1, 2, 30, 40, 5, 6) #123456 clip(10, 20, 300, 400)\n"
            "drawImage(9, 10, 10) #123456 clip(10, 20, 300, 400)\n"
            "drawImage(9, 10, 0) #123456 clip(10, 20, 300, 400)\n");
  // a null image reaches the Graphics as null, which draws nothing
  EXPECT_EQ(g_->callsOf("drawImage").at(0).object, image.get());
  EXPECT_EQ(g_->callsOf("drawImage").at(1).object, nullptr);
}

TEST_F(BuiltinsTest, TheClipIgnoresAnythingButAGraphics) {
  NativeTable t;
  // The first row sets a clip that the others must not disturb. Null, a string and an array are
  // passed over without an error, unlike the fill and colour ids, which fail on them.
  t.check({
      {0x0015, {NativeArg::object(gObject_), 1, 2, 3, 4}},
      {0x0015, {0, 5, 6, 7, 8}, 0, ""},
      {0x0015, {NativeArg::text(u"g"), 5, 6, 7, 8}, 0, ""},
      {0x0015, {NativeArg::object(script::makeIntArray(2)), 5, 6, 7, 8}, 0, ""},
  });
  EXPECT_EQ(g_->getClipX(), 1);
  EXPECT_EQ(g_->getClipY(), 2);
  EXPECT_EQ(g_->getClipWidth(), 3);
  EXPECT_EQ(g_->getClipHeight(), 4);
  // Setting the clip changes state but is not recorded as a drawing call.
  EXPECT_TRUE(g_->calls().empty());
}

TEST_F(BuiltinsTest, ANullGraphicsFailsEachTimeAndStillCounts) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::install(clock);
  NativeTable t;
  const int32_t before = script::ScriptVM::drawCounter.load();
  int lines = 0;
  for (int i = 0; i < 3; ++i) {
    // the repeat of a failure within a few seconds is counted, not written: each call comes after the quiet spell
    auto o = t.call(0x0011, {0, 1, 2, 3, 4});
    EXPECT_EQ(o.value, 0);
    lines += o.out.find("[VMSYS-ERR] vm=game_world syscall=0x11 ex=NullError") != std::string::npos;
    clock->advanceMillis(6000);
  }
  EXPECT_EQ(lines, 3);
  // The counter goes up even when the call then fails, so three failures add three.
  EXPECT_EQ(script::ScriptVM::drawCounter.load(), before + 3);
  t.check({{0x0013, {NativeArg::object(makeString(u"g")), 1}, 0, "ex=KindError"}});
}

TEST_F(BuiltinsTest, TheScreenGraphicsIsThePaintsOwn) {
  NativeTable t;
  t.check({{0x0019, {}, 0}});
  net::NetManager::setCurrentGraphics(g_);
  auto o = t.run({{0x0019, {}, std::nullopt}, {0x0011, {NativeArg::result(0), 1, 1, 2, 2}}});
  // NetManager was given the bare g_, yet the script gets the same object that the fixture
  // wrapped: wrapping one graphics twice does not make two script objects.
  EXPECT_EQ(t.object(o[0].value), gObject_);
  EXPECT_EQ(g_->count("fillRect"), 1u);
}

TEST_F(BuiltinsTest, ImagesAreSizeCheckedBeforeAnythingIsMade) {
  NativeTable t;
  // Zero and negative sides are refused. The limit holds for each side and not just for the area,
  // as 8193 by 1 is refused although it is small. The product of 100000 and 100000 is 10^10,
  // beyond 32 bits, so it must not be what decides in plain int arithmetic.
  t.check({
      {0x001A, {0, 5}, 0, "ex=ArgumentError"},
      {0x001A, {-1, 1}, 0, "ex=ArgumentError"},
      {0x001A, {100000, 100000}, 0, "ex=ArgumentError"},
      {0x001A, {8193, 1}, 0, "ex=ArgumentError"},
      {0x001B, {0}, 0, "ex=NullError"},
      {0x001B, {NativeArg::object(gObject_)}, 0, "ex=KindError"},
  });
  auto o = t.run({{0x001A, {10, 7}, std::nullopt}, {0x001B, {NativeArg::result(0)}, std::nullopt}});
  auto image = script::hostedObject<gfx::Image>(t.object(o[0].value));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getWidth(), 10);
  EXPECT_EQ(image->getHeight(), 7);
  EXPECT_TRUE(image->isMutable());
  auto g = script::hostedObject<gfx::Graphics>(t.object(o[1].value));
  ASSERT_NE(g, nullptr);
  // The graphics of an image draws onto the image's own surface, not onto a copy.
  EXPECT_EQ(g->target(), image->surface());
}

TEST_F(BuiltinsTest, TheGameFontIsSmallAtHeight28) {
  NativeTable t;
  const int32_t before = script::ScriptVM::drawCounter.load();
  // The expected width comes from the font itself, so the test does not depend on the glyph sizes
  // of one font. A null text measures 0.
  const int32_t width = net::NetManager::defaultFont()->stringWidth(u"Xin ch\u00e0o");
  EXPECT_GT(width, 0);
  t.check({
      {0x001C, {}, 28},
      {0x0020, {}, 28},
      {0x001D, {NativeArg::text(u"Xin ch\u00e0o")}, width},
      {0x001D, {0}, 0},
  });
  EXPECT_EQ(net::NetManager::defaultFont()->getSize(), gfx::Font::SIZE_SMALL);
  EXPECT_EQ(script::ScriptVM::drawCounter.load(), before + 1);  // 0x001C counts, 0x0020 does not
}

}  // namespace
}  // namespace qxn::test
