// The text utilities, clock and drawing calls of the scripts, through the real VM.
#include <memory>

#include "game/game_screen.h"
#include "gfx/font.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "natives_fixture.h"
#include "net/net_manager.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "support/recording_graphics.h"

namespace qxn::test {
namespace {

// Calls natives by number through a NativeTable and judges them by the returned value, the logged
// error or what a RecordingGraphics captured. Strings and arrays come back as handles, so a result
// goes through t.object and then textOf or fieldsOf before it is compared. Screen height, default
// font height and the quit flag are static state shared with other tests, so the tests that change
// them put them back at their end.
class TextClock : public NativesTest {};

std::u16string textOf(const script::Ref& r) {
  auto* s = script::objectIf<script::StringObject>(r);
  return s ? s->text : u"<none>";
}

std::vector<std::u16string> fieldsOf(const script::Ref& r) {
  std::vector<std::u16string> out;
  auto* a = script::objectIf<script::ObjectArray>(r);
  // A one-element marker keeps a missing or wrong-kind result apart from an empty array, which
  // comes out as an empty vector.
  if (!a) return {u"<none>"};
  for (const auto& item : a->items) out.push_back(textOf(item));
  return out;
}

TEST_F(TextClock, NumbersAndText) {
  NativeTable t;
  t.check({{0x201D, {0}, -1}, {0x201D, {-1}, 0}, {0x2004, {}, std::nullopt}, {0x201C, {}, std::nullopt}});
  // The digits are those of the unsigned 32-bit pattern, without sign or leading zeros: -1 gives
  // ffffffff and INT32_MIN gives 80000000.
  for (auto [v, want] : {std::pair{-1, u"ffffffff"}, {255, u"ff"}, {0, u"0"}, {INT32_MIN, u"80000000"}}) {
    auto o = t.call(0x2003, {v});
    EXPECT_EQ(textOf(t.object(o.value)), want) << v;
  }
  // Empty fields are kept: four commas make five fields, with an empty one at both ends and one
  // between the doubled commas.
  auto fields = t.call(0x2010, {NativeArg::text(u",a,,b,"), NativeArg::text(u",;")});
  EXPECT_EQ(fieldsOf(t.object(fields.value)), (std::vector<std::u16string>{u"", u"a", u"", u"b", u""}));
  auto lines = t.call(0x2000, {NativeArg::text(u"one\ntwo")});
  EXPECT_EQ(fieldsOf(t.object(lines.value)), (std::vector<std::u16string>{u"one", u"two"}));
  // an empty separator has no first character
  t.check({{0x2010, {NativeArg::text(u"a"), NativeArg::text(u"")}, 0, "IndexError"},
           {0x2010, {0, NativeArg::text(u",")}, 0, "[VMSYS-ERR]"}});
}

TEST_F(TextClock, LinesBelowAPositionInTheGameFont) {
  NativeTable t;
  const int32_t fh = net::NetManager::defaultFontHeight();
  // Stops before the divisions by fh below, and before the screen height is replaced, so an early
  // return leaves nothing to restore.
  ASSERT_GT(fh, 0);
  const int32_t before = game::GameScreen::screenHeight.exchange(720);
  // The result is (720 - y) / fh, truncated: y = 720 - 3 * fh - 1 leaves 3 * fh + 1, so 3 lines,
  // and y = 720 + fh leaves -fh, so -1. For INT32_MIN the subtraction wraps round to 720 +
  // INT32_MIN, which stays negative.
  t.check({{0x2029, {720 - 3 * fh - 1}, 3}, {0x2029, {720 + fh}, -1}, {0x2029, {INT32_MIN}, (720 + INT32_MIN) / fh}});
  // a font without height divides by zero: the VM logs the error and the call gives 0
  gfx::TextSettings::setDefaultFontHeightForTests(0);
  t.check({{0x2029, {100}, 0, "ArithmeticError"}});
  gfx::TextSettings::resetForTests();
  game::GameScreen::screenHeight = before;
}

TEST_F(TextClock, WrappedTextUsesItsYAsWidthAndTop) {
  NativeTable t;
  auto g = std::make_shared<RecordingGraphics>();
  auto wrapped = script::wrap(std::static_pointer_cast<gfx::Graphics>(g), "Graphics");
  const std::u16string text = u"mot hai ba bon nam sau bay";
  t.check({{0x2049, {NativeArg::object(wrapped), NativeArg::text(text), 5, 30}}});
  const int32_t fh = net::NetManager::defaultFontHeight();
  // The expected lines come from the same wrapping routine, so the test is about the native
  // handing on 30 as the width and placing the lines, not about where the text breaks.
  const auto want = gfx::TextRender::wrapPlainText(text, 30, *net::NetManager::defaultFont());
  auto drawn = g->callsOf("drawString");
  ASSERT_EQ(drawn.size(), want.size());
  // With a single line the step of fh from one line to the next would go untested.
  ASSERT_GT(drawn.size(), 1u);
  for (size_t k = 0; k < drawn.size(); ++k) {
    EXPECT_EQ(drawn[k].text, want[k]);
    // The 30 that served as width is also the y of the first line; line k sits k font heights
    // lower.
    EXPECT_EQ(drawn[k].args, (std::vector<int64_t>{5, 30 + static_cast<int64_t>(k) * fh, 20}));
  }
  // a width of 0 ends
  auto g0 = std::make_shared<RecordingGraphics>();
  t.check({{0x2049, {NativeArg::object(script::wrap(std::static_pointer_cast<gfx::Graphics>(g0), "Graphics")),
                     NativeArg::text(text), 5, 0}}});
  // The call has to return, having drawn at most one line for each character.
  EXPECT_LE(g0->callsOf("drawString").size(), text.size());
}

TEST_F(TextClock, DrawingCallsReachTheGraphics) {
  NativeTable t;
  auto g = std::make_shared<RecordingGraphics>();
  auto wrapped = script::wrap(std::static_pointer_cast<gfx::Graphics>(g), "Graphics");
  t.check({{0x201E, {NativeArg::object(wrapped), 1, 2, 3, 4}},
           {0x201F, {NativeArg::object(wrapped), 1, 2, 3, 4, 5, 6}},
           {0x2039, {NativeArg::object(wrapped), 1}},
           {0x201E, {0, 1, 2, 3, 4}, 0, "[VMSYS-ERR]"}});
  // The row with a null graphics logs its error and draws nothing, so the count stays at 1.
  ASSERT_EQ(g->callsOf("drawLine").size(), 1u);
  EXPECT_EQ(g->callsOf("drawLine")[0].args, (std::vector<int64_t>{1, 2, 3, 4}));
  ASSERT_EQ(g->callsOf("fillRoundRect").size(), 1u);
  EXPECT_EQ(g->getStrokeStyle(), gfx::Graphics::DOTTED);
}

TEST_F(TextClock, QuitAndTheOwnRoleWithoutAWorld) {
  NativeTable t;
  // Cleared first so that the true value below can come only from this test's calls.
  net::NetManager::quitRequested = false;
  t.check({{0x2012, {}, 0}, {0x204B, {}, 0}});
  EXPECT_TRUE(net::NetManager::quitRequested.load());
  net::NetManager::quitRequested = false;
}

}  // namespace
}  // namespace qxn::test
