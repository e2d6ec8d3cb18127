// The mixed screen natives through the real VM: numbers, the window statics, widget tests and setters, rectangles,
// fonts, cell rows, form items, script flags and resource reads.
#include <gtest/gtest.h>

#include <climits>

#include "gfx/font.h"
#include "gfx/text_render.h"
#include "midp/form.h"
#include "midp/item.h"
#include "natives/mixed_ui.h"
#include "support/recording_graphics.h"
#include "ui/text_area.h"
#include "ui/text_label.h"
#include "widgets_fixture.h"

namespace qxn::test {
namespace {

using NA = NativeArg;

// The script flags live in static state that would outlast a test, so they are cleared on both
// sides of each one. The base set-up runs first and the base tear-down last, so the flags are
// reset while the widget fixture is in place.
class MixedUi : public WidgetNativesTest {
 protected:
  void SetUp() override {
    WidgetNativesTest::SetUp();
    natives::ScriptFlags::resetForTests();
  }
  void TearDown() override {
    natives::ScriptFlags::resetForTests();
    WidgetNativesTest::TearDown();
  }
  // Copies the numbers out, so a result taken here does not change when a native later refills the
  // same array.
  std::vector<int32_t> ints(int32_t handle) { return script::objectAs<script::IntArray>(t().object(handle)).data; }
};

TEST_F(MixedUi, NumbersAndLongs) {
  // Rows run in order and count from 0; NA::result(4) hands the value of row 4 to a later row.
  auto out = t().run({{0x571c, {INT_MIN}},
                      {0x571c, {-7}},
                      {0x571b, {-4}},
                      {0x571b, {17}},
                      {0x5703, {0, -1}},
                      {0x5704, {NA::result(4)}},
                      {0x5704, {NA::object(std::make_shared<natives::BoxedLong>((int64_t{1} << 32) + 2))}},
                      {0x5703, {1, 6}},
                      {0x5704, {NA::result(7)}}});
  // The positive counterpart of INT_MIN does not fit in 32 bits, so the absolute value comes back
  // unchanged.
  EXPECT_EQ(out[0].value, INT_MIN);
  EXPECT_EQ(out[1].value, 7);
  // The root is cut down to a whole number: 17 lies between 16 and 25 and gives 4. A negative
  // input gives 0 and no error.
  EXPECT_EQ(out[2].value, 0);
  EXPECT_EQ(out[3].value, 4);
  EXPECT_EQ(ints(out[5].value), (std::vector<int32_t>{-1, -1}));
  // The low word comes first: 2^32 + 2 splits into 2 and 1.
  EXPECT_EQ(ints(out[6].value), (std::vector<int32_t>{2, 1}));
  // the two words OR'ed, not low and high
  EXPECT_EQ(ints(out[8].value), (std::vector<int32_t>{7, 0}));
  // A boxed int is refused; the native takes a boxed long and does not widen.
  t().check({{0x5704, {NA::object(script::makeInt(3))}, 0, "ex=KindError"}});
}

TEST_F(MixedUi, FontSizesMapToTheProfileSizes) {
  // Each pair is the size asked for and the size the font must report. The mapping does not rise
  // steadily: 12 stays 12 but 14 gives 8, and 22 gives 0 while 23 gives 16, so a value between two
  // rows cannot be inferred from its neighbours.
  const std::vector<std::pair<int32_t, int32_t>> sizes = {{20, 0}, {30, 16}, {12, 12}, {14, 8}, {22, 0},
                                                          {-3, 8}, {0, 0},   {8, 8},   {16, 16}, {23, 16}};
  std::vector<NativeRow> rows;
  // The font's handle is not known beforehand, so the row leaves the value open and the loop below
  // inspects the object behind it.
  for (auto [asked, _] : sizes) rows.push_back({0x5755, {0, 1, asked}, std::nullopt});
  auto out = t().run(rows);
  for (size_t k = 0; k < sizes.size(); ++k) {
    auto font = script::hostedObject<gfx::Font>(t().object(out[k].value));
    ASSERT_TRUE(font) << sizes[k].first;
    EXPECT_EQ(font->getSize(), sizes[k].second) << sizes[k].first;
    EXPECT_EQ(font->getStyle(), 1);
  }
}

TEST_F(MixedUi, WindowStaticsAndClampWidth) {
  auto win = window();
  // The rows depend on their order, since each getter reads what an earlier setter stored. The -5
  // shows that a negative number is kept as it is, and the last row that a plain widget is not
  // accepted as a window.
  t().check({{0x5705, {480}},
             {0x5706, {800}},
             {0x5707, {}, 480},
             {0x5708, {}, 800},
             {0x5709, {-5}},
             {0x570a, {6}},
             {0x570b, {}, -5},
             {0x570c, {}, 6},
             {0x570d, {1}},
             {0x5712, {arg(win)}, 0},
             {0x5711, {arg(win), 1}},
             {0x5712, {arg(win)}, 1},
             {0x5711, {arg(make()), 1}, 0, "ex=KindError"}});
  EXPECT_EQ(ui::Window::widthLimit.load(), 480);
  EXPECT_TRUE(ui::Window::noBackdrop.load());
  EXPECT_TRUE(win->clampWidth.load());
}

TEST_F(MixedUi, KindTestsAndPropertyArrays) {
  auto win = window();
  auto area = make<ui::TextArea>();
  auto label = make<ui::TextLabel>();
  auto gone = props();
  // An array whose slot 29 names no widget must answer 0 in the kind test below, not raise an
  // error.
  gone->data[29] = 999999;  // names no widget
  auto out = t().run({{0x5718, {arg(win)}},
                      {0x5718, {arg(area)}},
                      {0x5718, {arg(label)}},
                      {0x5718, {NA::object(gone)}},
                      {0x5719, {arg(win)}},
                      {0x5719, {arg(area)}},
                      {0x570f, {NA::object(label)}},
                      {0x570f, {0}}});
  // The first four answers are for 0x5718, which accepts the window and the text area; the last
  // two are for 0x5719, which accepts only the window of the two.
  std::vector<int32_t> got;
  for (size_t k = 0; k < 6; ++k) got.push_back(out[k].value);
  EXPECT_EQ(got, (std::vector<int32_t>{1, 1, 0, 0, 1, 0}));
  // The label itself was passed here, not its array, and the native must hand back the very array
  // the widget holds.
  EXPECT_EQ(t().object(out[6].value), label->properties());
  EXPECT_NE(out[7].out.find("ex=NullError"), std::string::npos) << out[7].out;
}

TEST_F(MixedUi, TheScreenRectangleIsOneArrayRefilled) {
  auto w = make();
  w->setBounds(10, 20, 30, 40);
  auto first = t().call(0x571a, {arg(w)});
  // Holding the object lets the test see that the second call writes into it. A script that keeps
  // the first result sees its numbers change too.
  auto array = t().object(first.value);
  EXPECT_EQ(ints(first.value), (std::vector<int32_t>{10, 20, 30, 40}));
  w->setBounds(1, 2, 3, 4);
  auto second = t().call(0x571a, {arg(w)});
  EXPECT_EQ(t().object(second.value), array);
  EXPECT_EQ(script::objectAs<script::IntArray>(array).data, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(t().call(0x571a, {0}).value, 0);
}

TEST_F(MixedUi, LabelAndAreaSettersAndTheSideBar) {
  auto label = make<ui::TextLabel>();
  auto area = make<ui::TextArea>();
  auto box = make<ui::WidgetContainer>();
  // 0x5715 takes a text area and refuses a label. 0x5717 answers 0 for the container even after
  // 0x571f has switched its side bar on, so that state is read from the object below.
  t().check({{0x5713, {arg(label), 1}},
             {0x5714, {arg(label), 77}},
             {0x5715, {arg(area), 9}},
             {0x5715, {arg(label), 9}, 0, "ex=KindError"},
             {0x571f, {arg(box), 1}},
             {0x5717, {arg(box)}, 0},
             {0x5717, {0}, 0}});
  EXPECT_TRUE(label->scrollNeeded());
  EXPECT_EQ(label->textHeight(), 77);
  EXPECT_EQ(area->keptValue(), 9);
  EXPECT_TRUE(box->isSideBarShown());
  // The kept value has to travel with a clone, and the cast proves that the clone is still a text
  // area.
  auto clone = std::dynamic_pointer_cast<ui::TextArea>(area->cloneFor(t().program()));
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->keptValue(), 9);
}

TEST_F(MixedUi, ScriptFlagsStartFalseAndAnyNonZeroIsFlagOne) {
  // The write through -3 is read back through 1, as every index but 0 in these rows means the
  // second flag. Setting one flag must leave the other as it was.
  t().check({{0x5725, {0}, 0},
             {0x5725, {1}, 0},
             {0x5724, {0, 1}},
             {0x5725, {0}, 1},
             {0x5725, {1}, 0},
             {0x5724, {-3, 1}},
             {0x5725, {1}, 1},
             {0x5724, {0, 0}},
             {0x5725, {0}, 0}});
}

TEST_F(MixedUi, ClipTriangleAndCellRows) {
  RecordingGraphics g;
  g.setClip(5, 6, 70, 80);
  // Declared after g, so the loan ends before the graphics object it refers to is destroyed.
  script::HostedLoan<gfx::Graphics> lent(g, "Graphics");
  auto rows = std::make_shared<script::VectorObject>();
  rows->add(script::makeByteArray(2));
  // Differs from rows only in its element, an int array where a byte array is wanted, so the error
  // below can be put down to that.
  auto bad = std::make_shared<script::VectorObject>();
  bad->add(script::makeIntArray(2));
  auto out = t().run({{0x571e, {NA::object(lent.ref())}, std::nullopt},
                      {0x571e, {0}, 0},
                      {0x571d, {NA::object(lent.ref()), 1, 2, 3, 4, 5, 6}},
                      {0x5720, {0, NA::object(rows), NA::object(rows), 8, 8, NA::object(lent.ref())}},
                      {0x5720, {0, NA::object(bad), NA::object(rows), 8, 8, NA::object(lent.ref())}}});
  EXPECT_EQ(ints(out[0].value), (std::vector<int32_t>{5, 6, 70, 80}));
  EXPECT_EQ(out[1].value, 0);
  ASSERT_EQ(g.count("fillTriangle"), 1u);
  EXPECT_EQ(g.callsOf("fillTriangle")[0].args, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  // Empty output means that the row of bytes was accepted without a logged error.
  EXPECT_EQ(out[3].out, "");
  EXPECT_NE(out[4].out.find("ex=KindError"), std::string::npos) << out[4].out;
}

TEST_F(MixedUi, WrappedTextTakesItsYAsTheWidthToo) {
  RecordingGraphics g;
  script::HostedLoan<gfx::Graphics> lent(g, "Graphics");
  auto font = gfx::Font::getFont(0, 0, 8);
  const std::u16string text = u"mot hai ba bon nam sau bay tam chin muoi";
  // Used both as the top of the text and as the wrapping width; the 999 passed after it must have
  // no effect on the line breaks.
  const int32_t y = 60;
  auto lines = std::make_shared<script::VectorObject>();
  for (const char16_t* l : {u"a", u"", u"b"}) lines->add(script::makeString(l));
  auto out = t().run({{0x5752, {NA::object(lent.ref()), NA::text(text), 5, y, 999, NA::object(script::wrap(font, "Font"))}},
                      {0x5700, {NA::object(lines)}, std::nullopt},
                      {0x5751, {0, NA::object(script::wrap(font, "Font"))}, 0}});
  const auto want = gfx::TextRender::wrapPlainText(text, y, *font);
  // With a single line the step from one line to the next would go untested.
  ASSERT_GT(want.size(), 1u);
  const auto drawn = g.callsOf("drawString");
  ASSERT_EQ(drawn.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(drawn[k].text, want[k]);
    // Line k sits k font heights below y, so the first is drawn at 60 itself.
    EXPECT_EQ(drawn[k].args, (std::vector<int64_t>{5, y + static_cast<int64_t>(k) * font->getHeight(), 20}));
  }
  // The empty middle entry is dropped and leaves no blank line behind.
  EXPECT_EQ(script::objectAs<script::StringObject>(t().object(out[1].value)).text, u"a\nb");
}

// Every formArg() wraps the same form, so changes add up from one check to the next within a test.
class FormItems : public MixedUi {
 protected:
  std::shared_ptr<midp::Form> form = std::make_shared<midp::Form>(u"f");
  NA formArg() { return NA::object(script::wrap(form, "Form")); }
  std::vector<std::u16string> labels() {
    std::vector<std::u16string> out;
    for (int i = 0; i < form->size(); ++i) out.push_back(form->get(i)->getLabel().value_or(u"?"));
    return out;
  }
};

TEST_F(FormItems, MoveChecksBothPlacesBeforeTakingTheItem) {
  for (const char16_t* l : {u"a", u"b", u"c"}) form->append(std::make_shared<midp::StringItem>(l, u""));
  t().check({{0x5787, {formArg(), 1, 1}}});
  EXPECT_EQ(labels(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  // The target counts places after the item has been taken out: a leaves, b and c close up, and a
  // goes in at 2, the end.
  t().check({{0x5787, {formArg(), 0, 2}}});
  EXPECT_EQ(labels(), (std::vector<std::u16string>{u"b", u"c", u"a"}));
  // With three items, 3 is out of range as a target. Taking the item before checking would lose b,
  // which the final comparison would show.
  t().check({{0x5787, {formArg(), 0, 3}, 0, "ex=IndexError"}});
  t().check({{0x5787, {formArg(), -1, 0}, 0, std::nullopt}});
  EXPECT_EQ(labels(), (std::vector<std::u16string>{u"b", u"c", u"a"}));
}

TEST_F(FormItems, TextGoesToWhatTheItemShows) {
  auto item = std::make_shared<midp::StringItem>(u"s", u"");
  auto field = std::make_shared<midp::TextField>(u"t", u"", 20, 0);
  auto group = std::make_shared<midp::ChoiceGroup>(u"g", 1, std::vector<midp::OptText>{});
  form->append(item);
  form->append(field);
  form->append(group);
  // Index 3 is one past the three items. After that, one append and one delete at 0 bring the size
  // from 3 to 4 and back to 3, with the field now first.
  t().check({{0x5785, {formArg(), 0, NA::text(u"x")}},
             {0x5785, {formArg(), 1, NA::text(u"y")}},
             {0x5785, {formArg(), 2, NA::text(u"z")}},
             {0x5785, {formArg(), 3, NA::text(u"w")}, 0, "ex=IndexError"},
             {0x5784, {formArg(), NA::text(u"more")}},
             {0x5786, {formArg(), 0}}});
  EXPECT_EQ(item->getText(), u"x");
  EXPECT_EQ(field->getString(), u"y");
  EXPECT_EQ(group->getLabel(), u"z");
  EXPECT_EQ(form->size(), 3);
  EXPECT_EQ(form->get(0), field);
}

TEST_F(MixedUi, ResourceBytesNeedASafeName) {
  // A missing file is a plain 0, while a name that climbs out with .. and a null name are errors.
  t().check({{0x5723, {NA::text(u"nowhere.bin")}, 0, std::nullopt},
             {0x5723, {NA::text(u"../a.bin")}, 0, "ex=ArgumentError"},
             {0x5723, {0}, 0, "ex=NullError"}});
}

}  // namespace
}  // namespace qxn::test
