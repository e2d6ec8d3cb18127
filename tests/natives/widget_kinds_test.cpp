// The widget kinds' own state through the real VM: labels, text areas, icon slots, number labels, image panels and
// character views, painted on the recording Graphics with the bundle's default font.
#include <gtest/gtest.h>

#include "core/global_vars.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "net/net_manager.h"
#include "support/fake_frames.h"
#include "support/recording_graphics.h"
#include "ui/character_view.h"
#include "ui/image_widgets.h"
#include "ui/text_area.h"
#include "ui/text_label.h"
#include "widgets_fixture.h"

namespace qxn::test {
namespace {

using NA = NativeArg;

// Each test drives the natives by syscall number in rows of number, arguments, expected result and
// expected output or error, then checks the widget behind the handle, or the calls recorded by g
// after paintContent. The image sets are found by the global names that SetUp publishes.
class WidgetKinds : public WidgetNativesTest {
 protected:
  void SetUp() override {
    WidgetNativesTest::SetUp();
    net::NetManager::setCurrentGraphics(g);
    // A std::any matches only the exact type stored in it, so the set is wrapped as a pointer to
    // the base ImageFrameSource; a shared_ptr to FakeImageSet would fail a cast to the base
    // pointer.
    core::GlobalVars::set(u"slotSet", std::any(std::shared_ptr<gfx::ImageFrameSource>(icons)));
    core::GlobalVars::set(u"digitSet", std::any(std::shared_ptr<gfx::ImageFrameSource>(digits)));
    // A global that exists but holds a string, so a lookup by this name finds a value of the wrong
    // type instead of nothing.
    core::GlobalVars::set(u"notASet", std::u16string(u"x"));
  }
  // The current graphics and the unit table outlive a test, so both are reset before the base
  // tears down; otherwise the next test would start with this one's recorder or fake units.
  void TearDown() override {
    net::NetManager::setCurrentGraphics(nullptr);
    ui::UnitTable::install(nullptr);
    WidgetNativesTest::TearDown();
  }
  // The rectangles a background paints (nested colour frames).
  size_t rects() const { return g->count("fillRect") + g->count("drawRect"); }
  // Filters by the source object, so that icon frames and digit frames on the same recording can
  // be counted apart. The first argument of each call is the frame index.
  std::vector<DrawCall> framesOf(const gfx::ImageFrameSource* set) const {
    std::vector<DrawCall> out;
    for (const auto& c : g->callsOf("frame"))
      if (c.object == set) out.push_back(c);
    return out;
  }
  static NA colourList(std::vector<int32_t> colours) {
    auto a = script::makeIntArray(colours.size());
    a->data = std::move(colours);
    return NA::object(a);
  }

  std::shared_ptr<RecordingGraphics> g = std::make_shared<RecordingGraphics>();
  // Two frames of different sizes, 8 by 9 and 30 by 40, so a stored size tells which frame was
  // measured. Valid indexes are 0 and 1.
  std::shared_ptr<FakeImageSet> icons = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>{{8, 9}, {30, 40}});
  std::shared_ptr<FakeImageSet> digits = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>(12, {6, 8}));
  // Expected widths and heights are computed from this font and not written as numbers, so the
  // tests hold whatever its metrics are.
  std::shared_ptr<gfx::Font> font = gfx::TextSettings::defaultFont();
};

// The two axes are centred differently: x is the middle of the width (200 / 2 = 100) and is left
// to the HCENTER flag, while y is computed from the font height and drawn with TOP. A font 20 high
// would give y = (60 - 20) / 2 = 20.
TEST_F(WidgetKinds, LabelStyleMeasuresAndAnchorThreeCentresBothWays) {
  auto l = make<ui::TextLabel>();
  l->setBounds(0, 0, 200, 60);
  t().check({{0x1244, {arg(l), NA::text(u"Hello"), 0, 0x112233, 0x445566, 3}},
             {0x124f, {arg(l)}, std::nullopt},
             {0x1244, {arg(make()), NA::text(u"x"), 0, 0, 0, 3}, 0, "ex=KindError"}});
  EXPECT_EQ(l->p(14), font->stringWidth(u"Hello"));
  EXPECT_EQ(l->p(16), font->getHeight());
  EXPECT_EQ(l->getText(), u"Hello");
  l->paintContent();
  auto s = g->callsOf("drawString");
  ASSERT_EQ(s.size(), 1u) << g->log();
  EXPECT_EQ(s[0].args, (std::vector<int64_t>{100, (60 - font->getHeight()) / 2,
                                             gfx::Graphics::HCENTER | gfx::Graphics::TOP}));
  EXPECT_EQ(s[0].colour, 0x112233);
  // The result is a handle whose value isn't known beforehand, so the row above leaves it open and
  // this separate call resolves it to the string object.
  auto text = t().call(0x124f, {arg(l)});
  EXPECT_EQ(script::objectAs<script::StringObject>(t().object(text.value)).text, u"Hello");
}

TEST_F(WidgetKinds, RichFlagDecidesWhatSetTextMeasures) {
  auto l = make<ui::TextLabel>();
  l->setBounds(0, 0, 400, 40);
  // 999 marks the stored height, to show whether setting the text writes it. Plain text replaces
  // it with the font height, rich text leaves it alone.
  l->p(16) = 999;
  t().check({{0x1253, {arg(l), 0}}, {0x1250, {arg(l), NA::text(u"A|B")}}});
  EXPECT_EQ(l->p(14), font->stringWidth(u"A|B"));
  EXPECT_EQ(l->p(16), font->getHeight());
  // The plain pass overwrote the mark, so it is set again before the rich pass.
  l->p(16) = 999;
  t().check({{0x1253, {arg(l), 1}}, {0x1250, {arg(l), NA::text(u"A|B")}}});
  EXPECT_EQ(l->p(14), font->stringWidth(u"A B"));  // measured flattened, as rich text
  EXPECT_EQ(l->p(16), 999);                          // the width only
}

// The mark 777 in p(14) must survive every row, as these natives change one field each without
// measuring the text again. 0x12b1 stores its offset as given, while 0x12b0 with 50 reads back as
// 100, half of the label's width of 200.
TEST_F(WidgetKinds, LabelSingleFieldsChangeNoMeasure) {
  auto l = make<ui::TextLabel>();
  l->setBounds(0, 0, 200, 40);
  l->setText(u"Hi");
  l->p(14) = 777;
  t().check({{0x12bb, {arg(l), 1}},
             {0x12bc, {arg(l), 0x00AA00}},
             {0x12bd, {arg(l), 0x0000BB}},
             {0x12be, {arg(l), 0}},
             {0x12b1, {arg(l), -12}},
             {0x12b2, {arg(l)}, -12},
             {0x12b0, {arg(l), 50}},
             {0x12b2, {arg(l)}, 100}});
  EXPECT_EQ(l->p(14), 777);
  // The rows above leave the offset at 100, so it goes back to 0 before painting.
  l->setScrollOffset(0);
  l->paintContent();
  // outlined: the outline colour around, the text colour on top
  auto s = g->callsOf("drawString");
  // The outline is made of extra draws of the text, so only more than one call is required, not an
  // exact number. The first and last calls then give the painting order.
  ASSERT_GT(s.size(), 1u) << g->log();
  EXPECT_EQ(s.front().colour, 0x0000BB);
  EXPECT_EQ(s.back().colour, 0x00AA00);
}

// Four widget kinds go through the same stages: a refused name, a colour list, removal by null,
// and for the label and the text area a frame for the corners.
TEST_F(WidgetKinds, BackgroundsCopyTheSpecAndRefuseANameThatIsNoImageSet) {
  auto l = make<ui::TextLabel>();
  auto a = make<ui::TextArea>();
  auto s = make<ui::IconSlot>();
  auto p = make<ui::ImagePanel>();
  // With a real area for each widget, a count of zero rectangles means that no background is
  // stored, not that there was nothing to cover.
  for (const auto& w : std::vector<std::shared_ptr<ui::Widget>>{l, a, s, p}) w->setBounds(0, 0, 50, 50);
  // Clears the recording first, so the count returned covers one paint of the four widgets and
  // nothing from an earlier stage.
  auto paintAll = [&] {
    g->clear();
    l->paintContent();
    a->paintContent();
    s->paintContent();
    p->paintContent();
    return rects();
  };
  // a global that holds a string: an error, and no background stored
  t().check({{0x1248, {arg(l), colourList({0xFF0000}), NA::text(u"notASet"), 0}, 0, "ex=KindError"},
             {0x1282, {arg(a), colourList({0xFF0000}), NA::text(u"notASet"), 0}, 0, "ex=KindError"},
             {0x1242, {arg(s), colourList({0xFF0000}), NA::text(u"notASet"), 0, 0, 0}, 0, "ex=KindError"},
             {0x123f, {arg(p), colourList({0xFF0000}), NA::text(u"notASet"), 0}, 0, "ex=KindError"},
             {0x1248, {arg(a), 0, 0, 0}, 0, "ex=KindError"}});
  EXPECT_EQ(paintAll(), 0u) << g->log();
  auto kept = script::makeIntArray(1);
  kept->data = {0x00FF00};
  t().check({{0x12bf, {arg(l), NA::object(kept)}},
             {0x12c9, {arg(a), NA::object(kept)}},
             {0x1277, {arg(s), NA::object(kept)}},
             {0x123f, {arg(p), NA::object(kept), NA::text(u"slotSet"), 1}}});
  kept->data[0] = 0x0000FF;  // a copy was stored
  const size_t four = paintAll();
  EXPECT_GT(four, 0u);
  // The script's array now holds 0x0000FF. A rectangle in that colour would mean that a widget
  // still shares the array with the script.
  for (const auto& c : g->calls()) {
    if (c.op == "fillRect" || c.op == "drawRect") EXPECT_EQ(c.colour, 0x00FF00) << c.describe();
  }
  t().check({{0x12bf, {arg(l), 0}}, {0x12c9, {arg(a), 0}}, {0x1277, {arg(s), 0}}, {0x123f, {arg(p), 0, 0, 0}}});
  EXPECT_EQ(paintAll(), 0u) << g->log();
  // the frame of the corners: 0x12c0 and 0x12ca set it alone
  t().check({{0x1248, {arg(l), 0, NA::text(u"slotSet"), 0}}, {0x12c0, {arg(l), 1}},
             {0x1282, {arg(a), 0, NA::text(u"slotSet"), 0}}, {0x12ca, {arg(a), 1}}});
  g->clear();
  l->paintContent();
  a->paintContent();
  // Two widgets with four corners each give 2 * 4 = 8 frames. Their index must be 1, from the
  // second native, and not the 0 passed along with the set's name.
  EXPECT_EQ(framesOf(icons.get()).size(), 8u) << g->log();
  for (const auto& c : framesOf(icons.get())) EXPECT_EQ(c.args.at(0), 1) << c.describe();
}

// The area is five lines high and holds eleven, so 5 lines fit, 11 - 5 = 6 is the furthest first
// line, and 11 / 5 rounded up gives 3 pages. The gap of 3 lies between lines only, so the total is
// 11 * (h + 3) - 3, with none after the last line.
TEST_F(WidgetKinds, TextAreaMetricsAndPageCount) {
  auto a = make<ui::TextArea>();
  const int32_t h = font->getHeight();
  a->setBounds(0, 0, 600, 5 * h);
  t().check({{0x1260, {arg(a), NA::text(u"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11")}},
             {0x12c3, {arg(a)}, 5},
             {0x12c4, {arg(a)}, 11},
             {0x12c5, {arg(a)}, 6},
             {0x12c6, {arg(a)}, 0},
             {0x12c7, {arg(a)}, 0},
             {0x12c8, {arg(a)}, 3},
             {0x1263, {arg(a)}, 11 * h},
             {0x1264, {arg(a), 2}, 2 * h},
             {0x1286, {arg(a), 3}},
             {0x126d, {arg(a)}, 3},
             {0x1264, {arg(a), 2}, 2 * (h + 3)},
             {0x1263, {arg(a)}, 11 * (h + 3) - 3},
             {0x12c3, {arg(make<ui::TextLabel>())}, 0, "ex=KindError"}});
  // With no height no line fits, yet the page count must be 1 instead of coming from a division by
  // zero lines.
  a->setBounds(0, 0, 600, 0);
  t().check({{0x1260, {arg(a), NA::text(u"1\n2")}}, {0x12c3, {arg(a)}, 0}, {0x12c8, {arg(a)}, 1}});
  // A null text is accepted and empties the area, which brings its text height to 0.
  t().check({{0x1260, {arg(a), 0}}, {0x1263, {arg(a)}, 0}, {0x1261, {arg(a)}, 0}});
}

// 0x125f replaces the text but not the wrapped lines: the count stays at the 1 line that 0x1260
// made of "one". The text and the lines can therefore differ until the text is wrapped again.
TEST_F(WidgetKinds, TextAreaStyleStoresWithoutWrapping) {
  auto a = make<ui::TextArea>();
  a->setBounds(0, 0, 600, 100);
  t().check({{0x1260, {arg(a), NA::text(u"one")}},
             {0x125f, {arg(a), NA::text(u"a|b|c"), 0x123456, 0}},
             {0x12c4, {arg(a)}, 1},
             {0x12c1, {arg(a), 0x00CC00}},
             {0x12c2, {arg(a), 1}}});
  EXPECT_EQ(a->getText(), u"a|b|c");
  a->paintContent();
  auto s = g->callsOf("drawString");
  ASSERT_GT(s.size(), 1u) << g->log();  // outlined
  // The last draw has the colour from 0x12c1, which replaced the 0x123456 given with the style.
  EXPECT_EQ(s.back().colour, 0x00CC00);
}

TEST_F(WidgetKinds, IconSlotFramesAndTheOrderOfTheirFailure) {
  auto s = make<ui::IconSlot>();
  t().check({{0x1242, {arg(s), 0, NA::text(u"slotSet"), 1, 4, 5}}, {0x12da, {arg(s)}, 1}});
  // p(5) and p(6) are the slot's own size, p(14) and p(16) that of the frame. Both pairs become 30
  // by 40 here because the slot had no width yet.
  EXPECT_EQ((std::array{s->p(5), s->p(6), s->p(14), s->p(16)}), (std::array{30, 40, 30, 40}));
  // -1 hides the image and keeps the sizes
  t().check({{0x1269, {arg(s), -1}}, {0x12da, {arg(s)}, -1}});
  EXPECT_EQ((std::array{s->p(5), s->p(6), s->p(14), s->p(16)}), (std::array{30, 40, 30, 40}));
  // the size follows only while the width is 0
  t().check({{0x1269, {arg(s), 0}}});
  EXPECT_EQ((std::array{s->p(5), s->p(6), s->p(14), s->p(16)}), (std::array{30, 40, 8, 9}));
  // past the set's frames: an error before anything changes
  t().check({{0x1269, {arg(s), 2}, 0, "ex=IndexError"},
             {0x12da, {arg(s)}, 0},
             {0x1242, {arg(s), 0, NA::text(u"slotSet"), 7, 0, 0}, 0, "ex=IndexError"},
             {0x12da, {arg(s)}, 0}});
  EXPECT_EQ((std::array{s->p(14), s->p(16)}), (std::array{8, 9}));
  t().check({{0x12cd, {arg(s), 6}}, {0x12ce, {arg(s), 3}}});
  s->paintContent();
  auto f = framesOf(icons.get());
  ASSERT_EQ(f.size(), 1u) << g->log();
  // The frame is placed at the middle of the slot, 30 / 2 = 15 and 40 / 2 = 20. The slot's size
  // counts here, not the 8 by 9 of frame 0, and the last two arguments are the values from 0x12cd
  // and 0x12ce.
  EXPECT_EQ(f[0].args, (std::vector<int64_t>{0, 15, 20, 6, 3}));
  // without a set a frame cannot be measured
  auto bare = make<ui::IconSlot>();
  // A negative frame needs no measuring, so it is accepted without a set and kept as given: -3 is
  // not turned into -1.
  t().check({{0x1269, {arg(bare), 0}, 0, "ex=NullError"}, {0x1269, {arg(bare), -3}}, {0x12da, {arg(bare)}, -3}});
}

TEST_F(WidgetKinds, IconSlotBadgeAndOverlay) {
  auto s = make<ui::IconSlot>();
  s->setBounds(0, 0, 40, 40);
  // The four numbers read back one by one. The later call with a null name must fail before it
  // stores its fives, which 0x12d6 shows by still answering 1.
  t().check({{0x126a, {arg(s), NA::text(u"digitSet"), 0, 1, 2, 3}},
             {0x12d5, {arg(s)}, 0},
             {0x12d6, {arg(s)}, 1},
             {0x12d7, {arg(s)}, 2},
             {0x12d8, {arg(s)}, 3},
             {0x126b, {arg(s), 0}},
             {0x12d9, {arg(s)}, 0},
             {0x12db, {arg(s)}, 1},
             {0x126a, {arg(s), 0, 5, 5, 5, 5}, 0, "ex=NullError"},
             {0x12d6, {arg(s)}, 1}});
  s->paintContent();
  EXPECT_TRUE(framesOf(digits.get()).empty()) << g->log();  // count 0: no badge
  // The count 27 has two digits and so paints two digit frames. The colour needs the cast because
  // 0x80FF0000 is larger than the greatest int32_t.
  t().check({{0x126b, {arg(s), 27}}, {0x12d9, {arg(s)}, 27}, {0x1276, {arg(s), 1, static_cast<int32_t>(0x80FF0000u)}}});
  g->clear();
  s->paintContent();
  EXPECT_EQ(framesOf(digits.get()).size(), 2u) << g->log();
  EXPECT_GT(g->calls().size(), 2u);  // and the cover over it
}

// The first number after the set's name decides whether the sign is shown. Without it -5 reads "5"
// while the value stays -5; with it the text is "-5", and a positive 7 becomes "+7".
TEST_F(WidgetKinds, NumberLabelValueAndSign) {
  auto n = make<ui::NumberLabel>();
  t().check({{0x1274, {arg(n), NA::text(u"digitSet"), 0, 0, 10, 1, 0}}, {0x1275, {arg(n), NA::text(u"-5")}}});
  EXPECT_EQ(n->text(), u"5");
  EXPECT_EQ(n->value(), -5);
  t().check({{0x1274, {arg(n), NA::text(u"digitSet"), 1, 0, 10, 1, 0}},
             {0x1275, {arg(n), NA::text(u"-5")}}});
  EXPECT_EQ(n->text(), u"-5");
  t().check({{0x1275, {arg(n), NA::text(u"7")}},
             {0x1274, {arg(n), 0, 0, 0, 0, 0, 0}},  // no name: nothing changes, the sign stays
             {0x1275, {arg(n), NA::text(u"7")}}});
  EXPECT_EQ(n->text(), u"+7");
  t().check({{0x1275, {arg(n), NA::text(u"x")}, 0, "ex=FormatError"},
             {0x1275, {arg(make<ui::IconSlot>()), NA::text(u"1")}, 0, "ex=KindError"}});
  // Neither failed row may touch the label, so the value is still the 7 parsed before them.
  EXPECT_EQ(n->value(), 7);
}

// Also a HostObject, so that the view can hand the icon to the script as a handle and the test can
// compare it by identity. The last two frame bounds, 12 and 34, become the view's size.
struct ScriptIcon : script::HostObject, ui::UnitIcon {
  void drawAnimation(gfx::Graphics&, int32_t, int32_t) override {}
  void draw(gfx::Graphics&, int32_t, int32_t) override {}
  int32_t iconId() const override { return 4; }
  void setPosition(int32_t, int32_t) override {}
  std::array<int32_t, 4> frameBounds() override { return {0, 0, 12, 34}; }
  void setOverlayVisible(bool v) override { overlay = v; }
  std::string describe() const override { return "ScriptIcon"; }
  bool overlay = true;
};

// Records what the view asks of the table. Only type 5 has a unit; other types give null, though
// the lookup is recorded too. Every createIcon returns the one icon, so the test can watch its
// overlay throughout.
struct Units : ui::UnitTable {
  script::Ref findUnit(int32_t type, int32_t id) override {
    found.emplace_back(type, id);
    return type == 5 ? unit : nullptr;
  }
  std::shared_ptr<ui::UnitIcon> createIcon(const script::Ref& u, int32_t animation) override {
    made.emplace_back(u, animation);
    return icon;
  }
  void addIcon(const std::shared_ptr<ui::UnitIcon>&) override { ++added; }
  void removeIcon(int32_t) override { ++removed; }
  script::Ref unit = script::makeInt(9);
  std::shared_ptr<ScriptIcon> icon = std::make_shared<ScriptIcon>();
  std::vector<std::pair<int32_t, int32_t>> found;
  std::vector<std::pair<script::Ref, int32_t>> made;
  int added = 0, removed = 0;
};

TEST_F(WidgetKinds, CharacterViewShowsUnitsAsIcons) {
  auto units = std::make_shared<Units>();
  ui::UnitTable::install(units);
  auto v = make<ui::CharacterView>();
  // Both ways to a null unit are tried: a null object given directly, and type 6, which the table
  // doesn't know. Neither may create an icon.
  t().check({{0x128e, {arg(v), 0, 2}}, {0x128f, {arg(v)}, 0}, {0x128d, {arg(v), 6, 7, 1}}, {0x128f, {arg(v)}, 0}});
  EXPECT_TRUE(units->made.empty());  // a null unit does nothing
  auto o = t().run({{0x128d, {arg(v), 5, 7, 3}}, {0x128f, {arg(v)}}});
  EXPECT_EQ(units->found.back(), (std::pair{5, 7}));
  ASSERT_EQ(units->made.size(), 1u);
  EXPECT_EQ(units->made[0].first, units->unit);
  EXPECT_EQ(units->made[0].second, 3);
  EXPECT_EQ(t().object(o[1].value), units->icon);
  EXPECT_EQ((std::array{v->p(5), v->p(6)}), (std::array{12, 34}));
  // Showing a second unit takes the first icon out of the table before or after adding the new
  // one: one removal, and two additions counting the first unit. The 0 to 0x1290 then hides the
  // view and its icon's overlay together.
  t().check({{0x128e, {arg(v), NA::object(units->unit), 1}}, {0x1290, {arg(v), 0}}});
  EXPECT_EQ(units->removed, 1);
  EXPECT_EQ(units->added, 2);
  EXPECT_FALSE(units->icon->overlay);
  EXPECT_FALSE(v->isShown());
  t().check({{0x1290, {arg(v), 1}}});
  EXPECT_TRUE(units->icon->overlay);
}

}  // namespace
}  // namespace qxn::test
