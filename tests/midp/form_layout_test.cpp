// The form overlay's layout with the bundle's fonts, measured and drawn into a Graphics that records instead of
// drawing: panel heights, hit records, buttons, fields and chips.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/utf.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "midp/alert.h"
#include "midp/form.h"
#include "midp/form_overlay.h"
#include "midp/form_skin.h"
#include "midp/item.h"

namespace qxn::midp {
namespace {

using gfx::Font;
using Hit = FormOverlay::HitRecord;

// What was drawn, one line per call.
struct Drawn {
  std::string op;
  std::u16string text;
  // For text, w holds the anchor and h is 0. For a region the colour is 0, since images are not
  // drawn in the current colour.
  int x, y, w, h, colour;
};

// The overridden calls are recorded and not passed on, so the surface behind the base class
// receives none of them. Colour is read at the moment of each call, which ties a record to the
// setColor that preceded it.
class RecordingGraphics : public gfx::Graphics {
 public:
  RecordingGraphics() : gfx::Graphics(gfx::ImageSurface::createMutable(1520, 720)) {}
  std::vector<Drawn> calls;
  void drawString(std::u16string_view t, int x, int y, int anchor) override {
    calls.push_back({"text", std::u16string(t), x, y, anchor, 0, getColor()});
  }
  void drawSubstring(std::u16string_view t, int offset, int length, int x, int y, int anchor) override {
    // Stores the piece that would be visible, so the tests see the same record whether the overlay
    // draws a whole string or part of a longer one.
    calls.push_back({"text", std::u16string(t.substr(offset, length)), x, y, anchor, 0, getColor()});
  }
  void fillRect(int x, int y, int w, int h) override { calls.push_back({"rect", u"", x, y, w, h, getColor()}); }
  void fillRoundRect(int x, int y, int w, int h, int, int) override {
    calls.push_back({"round", u"", x, y, w, h, getColor()});
  }
  void drawRegion(const std::shared_ptr<gfx::Image>&, int, int, int w, int h, int, int x, int y, int) override {
    calls.push_back({"region", u"", x, y, w, h, 0});
  }
  // The white label text drawn last on each button.
  std::vector<Drawn> texts(int colour) const {
    // Colour is how the tests tell labels, outlines, field texts and chip texts apart. Drawing
    // order is kept, so results can be matched by position with the hit records.
    std::vector<Drawn> out;
    for (const Drawn& d : calls)
      if (d.op == "text" && d.colour == colour) out.push_back(d);
    return out;
  }
};

std::shared_ptr<Font> font(int style, int size) { return Font::getFont(Font::FACE_SYSTEM, style, size); }

std::vector<Hit> ofKind(const std::vector<Hit>& all, int kind) {
  std::vector<Hit> out;
  for (const Hit& h : all)
    if (h.kind == kind) out.push_back(h);
  return out;
}

constexpr int kContentX = (1520 - 680) / 2 + 20;  // 460
// The content is 640 wide, 680 less 20 on each side, so this is 460 + 640 = 1100.
constexpr int kRight = kContentX + 640;

class FormLayoutTest : public ::testing::Test {
 protected:
  // The skin remembers its button images between calls, so each test starts by making it forget
  // them.
  void SetUp() override { FormSkin::resetForTests(); }
  FormOverlay overlay{1520, 720};
};

TEST_F(FormLayoutTest, TitleOnlyFormIsTitleHeightPlus131AndHasNoButton) {
  Form form(u"Tieu de");
  // A null Graphics only measures: the same heights and hit records come back with nothing drawn.
  // The -1 means that no item has the focus.
  FormOverlay::Layout l = overlay.layout(nullptr, form, 0, -1);
  EXPECT_EQ(l.height, font(Font::STYLE_BOLD, Font::SIZE_LARGE)->getHeight() + 131);
  // 16 + 34 + 12 = 62, and the empty well then ends at 62 + 14 + 6 = 82.
  EXPECT_EQ(l.wellTop, 16 + 34 + 12);
  EXPECT_EQ(l.wellBottom, l.wellTop + 14 + 6);
  EXPECT_TRUE(l.hitRecords.empty());
  // Without a title the well starts at once.
  Form untitled(std::nullopt);
  EXPECT_EQ(overlay.layout(nullptr, untitled, 0, -1).wellTop, 16);
}

TEST_F(FormLayoutTest, ButtonRowsTable) {
  auto bold = font(Font::STYLE_BOLD, Font::SIZE_LARGE);
  struct Case {
    const char* what;
    std::vector<std::u16string> labels;
  } cases[] = {
      {"one button is centred", {u"Đồng ý"}},
      {"two buttons reach both edges", {u"Đăng nhập", u"Đăng ký"}},
      {"three spread evenly", {u"Một", u"Hai", u"Ba"}},
      {"too wide: gaps of 16, overflowing evenly",
       {u"Một nút rất dài để tràn", u"Hai nút rất dài để tràn", u"Ba nút rất dài để tràn", u"Bốn nút dài"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Form form(u"T");
    for (const auto& label : c.labels) form.addCommand(std::make_shared<Command>(label, Command::OK, 1));
    std::vector<Hit> b = ofKind(overlay.layout(nullptr, form, 0, -1).hitRecords, FormOverlay::HIT_BUTTON);
    ASSERT_EQ(b.size(), c.labels.size());
    int sum = 0;
    for (size_t i = 0; i < b.size(); ++i) {
      // None of these labels is a back label, so the row keeps the command order and position
      // equals index.
      EXPECT_EQ(b[i].index, static_cast<int>(i));
      // A label gets 30 on each side, but a button is never narrower than 170; the minimum applies
      // to labels up to 110 wide.
      EXPECT_EQ(b[i].width, std::max(170, bold->stringWidth(c.labels[i]) + 60));
      EXPECT_EQ(b[i].height, 51);
      sum += b[i].width;
    }
    // What is left of the row decides between the branches below. Three buttons of 170 leave 640 -
    // 510 = 130, so the two gaps are 65 each; a single one leaves 470 and starts at 460 + 235 =
    // 695.
    const int free = 640 - sum;
    if (b.size() == 1) {
      EXPECT_EQ(b[0].x, kContentX + free / 2);
    } else if (free >= 16 * static_cast<int>(b.size() - 1)) {
      EXPECT_EQ(b.front().x, kContentX);
      EXPECT_NEAR(b.back().x + b.back().width, kRight, static_cast<int>(b.size()));  // integer gaps
      for (size_t i = 1; i < b.size(); ++i) EXPECT_EQ(b[i].x - (b[i - 1].x + b[i - 1].width), free / int(b.size() - 1));
    } else {
      for (size_t i = 1; i < b.size(); ++i) EXPECT_EQ(b[i].x - (b[i - 1].x + b[i - 1].width), 16);
      const int left = kContentX - b.front().x, right = b.back().x + b.back().width - kRight;
      EXPECT_GT(left, 0);
      // Centring an odd excess with integer division leaves one side a pixel longer than the
      // other.
      EXPECT_NEAR(left, right, 1);
    }
  }
}

TEST_F(FormLayoutTest, BackLabelsComeFirstInRedAndLabelsAreShownByTheirDisplayNames) {
  // No images: the flat buttons show the colours directly.
  Form form(u"T");
  form.addCommand(std::make_shared<Command>(u"确认", Command::OK, 1));
  form.addCommand(std::make_shared<Command>(u"Back", Command::BACK, 1));
  form.addCommand(std::make_shared<Command>(std::nullopt, Command::OK, 1));
  // A decomposed "Hủy" is still a back label once normalised.
  form.addCommand(std::make_shared<Command>(u"Hu\u0309y", Command::CANCEL, 1));
  RecordingGraphics g;
  std::vector<Hit> b = ofKind(overlay.layout(&g, form, 0, -1).hitRecords, FormOverlay::HIT_BUTTON);
  ASSERT_EQ(b.size(), 4u);
  // The row order changes but each record keeps the command's index in the form, here 1, 3, 0, 2.
  // A tap fires by that index, so it must never be replaced by the position on the row.
  EXPECT_EQ(b[0].index, 1);
  EXPECT_EQ(b[1].index, 3);
  EXPECT_EQ(b[2].index, 0);
  EXPECT_EQ(b[3].index, 2);
  std::vector<Drawn> labels = g.texts(0xFFFFFF);
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[0].text, u"Trở về");
  EXPECT_EQ(labels[1].text, u"Hủy");
  EXPECT_EQ(labels[2].text, u"OK");
  // A command without a label is named after its index in the form, which is 2, and not after its
  // place on the row, which is the fourth.
  EXPECT_EQ(labels[3].text, u"Cmd2");
  // Each label is centred on its button, its outline in the button's dark colour at eight offsets.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(labels[i].x, b[i].x + b[i].width / 2);
  EXPECT_EQ(g.texts(0x5A0000).size(), 16u);  // two red buttons
  EXPECT_EQ(g.texts(0x0D4400).size(), 16u);
  // (51 - 34) / 2 is 8 in integers, less 2 gives 6 below the button's top.
  EXPECT_EQ(labels[0].y, b[0].y + (51 - 34) / 2 - 2);
  std::vector<int> flat;
  for (const Drawn& d : g.calls)
    if (d.op == "round" && d.h == 51) flat.push_back(d.colour);
  // The test holds with or without the images. Flat buttons are checked by their colours, image
  // buttons by the number of slices drawn.
  const bool imagesLoaded = FormSkin::buttonImages() != nullptr;
  if (!imagesLoaded) {
    EXPECT_EQ(flat, (std::vector<int>{FormSkin::RED, FormSkin::RED, FormSkin::GREEN, FormSkin::GREEN}));
  } else {
    // Three slices: a cap, one column per middle pixel, a cap.
    int regions = 0;
    for (const Drawn& d : g.calls) regions += d.op == "region";
    int expected = 0;
    // The two caps together take 84 pixels, and each pixel between them is a call of its own: a
    // button 170 wide needs 2 + 86 = 88 regions.
    for (const Hit& h : b) expected += 2 + (h.width - 84);
    EXPECT_EQ(regions, expected);
  }
}

TEST_F(FormLayoutTest, AlertWithoutCommandsShowsOneOkButtonThatIsCommandZero) {
  Alert alert(u"Loi", u"Mat ket noi", nullptr, AlertType::ERROR);
  RecordingGraphics g;
  FormOverlay::Layout l = overlay.layout(&g, alert, 0, -1);
  std::vector<Hit> b = ofKind(l.hitRecords, FormOverlay::HIT_BUTTON);
  ASSERT_EQ(b.size(), 1u);
  // The button carries index 0 although the alert's command list is empty, so whoever fires it
  // must accept an index that is not in the list.
  EXPECT_EQ(b[0].index, 0);
  EXPECT_EQ(b[0].x, kContentX + (640 - 170) / 2);
  ASSERT_EQ(g.texts(0xFFFFFF).size(), 1u);
  EXPECT_EQ(g.texts(0xFFFFFF)[0].text, u"OK");
  ASSERT_EQ(g.texts(0xF2E2B4).size(), 1u);
  EXPECT_EQ(g.texts(0xF2E2B4)[0].text, u"Mat ket noi");
}

TEST_F(FormLayoutTest, FieldsShowBulletsForPasswordsAndACaretWhenFocused) {
  Form form(u"Dang nhap");
  form.append(std::make_shared<StringItem>(std::nullopt, u"Chao"));
  form.append(std::make_shared<TextField>(u"Ten", u"abc", 16, TextField::ANY));
  form.append(std::make_shared<TextField>(u"Mat khau", u"xyz", 16, TextField::PASSWORD));
  RecordingGraphics g;
  // The focus is an index into the form's items, not into its fields: the string item is 0, so 1
  // is the first text field.
  std::vector<Hit> fields = ofKind(overlay.layout(&g, form, 0, 1).hitRecords, FormOverlay::HIT_FIELD);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].index, 1);
  EXPECT_EQ(fields[1].index, 2);
  auto medium = font(Font::STYLE_PLAIN, Font::SIZE_MEDIUM);
  EXPECT_EQ(fields[0].height, medium->getHeight() + 16);
  EXPECT_EQ(fields[0].x, kContentX + 18);
  // The box is inset by 18 on both sides of the content: 640 - 36 = 604.
  EXPECT_EQ(fields[0].width, 604);
  std::vector<Drawn> black = g.texts(0x000000);
  ASSERT_EQ(black.size(), 2u);
  EXPECT_EQ(black[0].text, u"abc");
  EXPECT_EQ(black[1].text, u"\u2022\u2022\u2022");
  EXPECT_EQ(black[0].x, kContentX + 30);
  EXPECT_EQ(black[0].y, fields[0].y + 8);
  // The focused box is yellow, the other dark; the caret stands right after the focused text.
  std::vector<int> boxes;
  // A box is two round rectangles, the outer one in the border colour and a white one 4 lower in
  // height. The expected list therefore alternates border and white, focused field first.
  for (const Drawn& d : g.calls)
    if (d.op == "round" && (d.h == fields[0].height || d.h == fields[0].height - 4)) boxes.push_back(d.colour);
  EXPECT_EQ(boxes, (std::vector<int>{0xF2C14E, 0xFFFFFF, 0x3E2A15, 0xFFFFFF}));
  int carets = 0;
  // The caret is recognised by its width of 2, so a different caret width must be changed here as
  // well.
  for (const Drawn& d : g.calls)
    if (d.op == "rect" && d.w == 2) {
      ++carets;
      EXPECT_EQ(d.x, kContentX + 30 + medium->stringWidth(u"abc") + 2);
      EXPECT_EQ(d.y, fields[0].y + 8);
      EXPECT_EQ(d.h, medium->getHeight());
    }
  EXPECT_EQ(carets, 1);
}

TEST_F(FormLayoutTest, ALongFieldTextKeepsItsEndVisible) {
  Form form(std::nullopt);
  std::u16string text(200, u'm');
  form.append(std::make_shared<TextField>(std::nullopt, text, 0, TextField::ANY));
  RecordingGraphics g;
  overlay.layout(&g, form, 0, 0);
  std::vector<Drawn> black = g.texts(0x000000);
  ASSERT_EQ(black.size(), 1u);
  const int tw = font(Font::STYLE_PLAIN, Font::SIZE_MEDIUM)->stringWidth(text);
  // The text is shifted left until its end lies at 460 + 30 + 574 = 1064, inside the box, which
  // ends at 1082. Its start then falls far left of the box.
  EXPECT_EQ(black[0].x + tw, kContentX + 30 + 640 - 66);
}

TEST_F(FormLayoutTest, ChipsStripOnePairOfBracketsAndSkipEmptyStrings) {
  Form form(std::nullopt);
  form.append(std::make_shared<ChoiceGroup>(
      u"Chon", ChoiceGroup::EXCLUSIVE,
      std::vector<OptText>{u"[Kiếm]", u"Kiếm", u"[]", u"  ", std::nullopt, u"[[Cung]]", u" [ Giáo ] "}));
  RecordingGraphics g;
  std::vector<Hit> chips = ofKind(overlay.layout(&g, form, 0, -1).hitRecords, FormOverlay::HIT_CHOICE);
  ASSERT_EQ(chips.size(), 4u);
  // The strings at 2, 3 and 4 show nothing and get no chip, but the others keep their own index in
  // the group. Numbering the visible chips instead would make a tap select the wrong choice.
  EXPECT_EQ(chips[0].element, 0);
  EXPECT_EQ(chips[1].element, 1);
  EXPECT_EQ(chips[2].element, 5);
  EXPECT_EQ(chips[3].element, 6);
  EXPECT_EQ(chips[0].width, chips[1].width);
  EXPECT_EQ(chips[1].x, chips[0].x + chips[0].width + 8);
  std::vector<std::u16string> shown;
  // The group's label has the same colour as the chips, so it is left out by its text.
  for (const Drawn& d : g.texts(0xF2E2B4))
    if (d.text != u"Chon") shown.push_back(d.text);
  // One outer pair goes from "[[Cung]]". In " [ Giáo ] " the outer spaces keep the brackets from
  // standing at the ends, so they survive and only the spaces are trimmed; trimming first would
  // lose them.
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Kiếm", u"Kiếm", u"[Cung]", u"[ Giáo ]"}));
  EXPECT_EQ(FormOverlay::chipText(u"a]\n"), u"a");  // '$' also stands before a final line end
}

TEST_F(FormLayoutTest, ChipsWrapIntoRows) {
  std::vector<OptText> many;
  for (int i = 0; i < 12; ++i) many.push_back(u"Lựa chọn " + core::fromUtf8(std::to_string(i)));
  Form form(std::nullopt);
  form.append(std::make_shared<ChoiceGroup>(std::nullopt, ChoiceGroup::MULTIPLE, many));
  std::vector<Hit> chips = ofKind(overlay.layout(nullptr, form, 0, -1).hitRecords, FormOverlay::HIT_CHOICE);
  ASSERT_EQ(chips.size(), 12u);
  const int rowStep = font(Font::STYLE_PLAIN, Font::SIZE_SMALL)->getHeight() + 22;
  int rows = 1;
  for (size_t j = 1; j < chips.size(); ++j) {
    EXPECT_LE(chips[j].x + chips[j].width, kContentX + 18 + 604);
    // A change of y marks a new row, which must start at the left inset of the well and lie
    // exactly one step lower.
    if (chips[j].y != chips[j - 1].y) {
      ++rows;
      EXPECT_EQ(chips[j].y, chips[j - 1].y + rowStep);
      EXPECT_EQ(chips[j].x, kContentX + 18);
    }
  }
  // Guards the loop itself: had the twelve chips fitted on one row, the checks for a new row would
  // never have run.
  EXPECT_GT(rows, 1);
}

TEST_F(FormLayoutTest, TextBlocksWrapAtSpacesAndAlwaysTakeACharacter) {
  auto medium = font(Font::STYLE_PLAIN, Font::SIZE_MEDIUM);
  const int line = medium->getHeight() + 4;
  RecordingGraphics g;
  // Blank lines and runs of spaces collapse; an empty text takes no room.
  EXPECT_EQ(FormOverlay::textBlock(&g, u"", medium, 0, 0, 100, 10000), 100);
  EXPECT_EQ(FormOverlay::textBlock(&g, u"mot\n\n\nhai   ba", medium, 0, 0, 0, 10000), 2 * line);
  std::vector<std::u16string> lines;
  for (const Drawn& d : g.calls) lines.push_back(d.text);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"mot", u"hai   ba"}));
  // A width that fits "aaa bbb" but not "aaa bbb ccc" breaks at the last space.
  g.calls.clear();
  // One pixel too narrow for the first letter of the third word, which forces the break in front
  // of it.
  const int w = medium->stringWidth(u"aaa bbb c") - 1;
  EXPECT_EQ(FormOverlay::textBlock(&g, u"aaa bbb ccc", medium, 0, 0, 0, w), 2 * line);
  EXPECT_EQ(g.calls[0].text, u"aaa bbb");
  EXPECT_EQ(g.calls[1].text, u"ccc");
  // Width 0: one character per line, a surrogate pair kept whole.
  g.calls.clear();
  // The text has four UTF-16 units but takes three lines: "a", "b" and the pair. Counting units
  // would give four lines and split the emoji.
  EXPECT_EQ(FormOverlay::textBlock(&g, u"ab\U0001F600", medium, 0, 0, 0, 0), 3 * line);
  EXPECT_EQ(g.calls[2].text, u"\U0001F600");
}

TEST_F(FormLayoutTest, TextOperations) {
  EXPECT_EQ(FormOverlay::normalizeText(std::nullopt), std::nullopt);
  // The loose combining marks are composed into single letters. Back labels are found by exact
  // text, so without this step a decomposed label would miss the table.
  EXPECT_EQ(FormOverlay::normalizeText(u"Tro\u031B\u0309 ve\u0302\u0300"), u"Trở về");
  EXPECT_EQ(FormOverlay::normalizeText(u"\xD800x"), u"\xD800x");  // ill-formed text is left as it is

  struct Clip {
    OptText in;
    // Counted in UTF-16 units, and 0 or less means no limit. "ab" and an emoji are 4 units; a cut
    // at 3 would fall inside the pair, so 2 remain.
    int max;
    std::u16string out;
  } clips[] = {
      {std::nullopt, 5, u""},
      {u"abcdef", 4, u"abcd"},
      {u"abcdef", 0, u"abcdef"},
      {u"abcdef", -1, u"abcdef"},
      {u"abc", 3, u"abc"},
      {u"ab\U0001F600", 3, u"ab"},  // never half a pair
      {u"ab\U0001F600", 4, u"ab\U0001F600"},
  };
  for (const Clip& c : clips) EXPECT_EQ(FormOverlay::clipToMaxSize(c.in, c.max), c.out);
  EXPECT_EQ(FormOverlay::digitsOnly(u"1a2-3 \U0001F600 4"), u"1234");

  for (const char16_t* back : {u"Về", u"Hủy", u"Bỏ", u"Back", u"Quay lại", u"Trở về"})
    EXPECT_TRUE(FormSkin::isBackLabel(std::u16string(back)));
  // The match is exact in case and accents: "back" and "Ve" are ordinary labels, although "Back"
  // and "Về" are not.
  for (const char16_t* other : {u"back", u"OK", u"Ve", u""}) EXPECT_FALSE(FormSkin::isBackLabel(std::u16string(other)));
  EXPECT_FALSE(FormSkin::isBackLabel(std::nullopt));
  EXPECT_EQ(FormSkin::displayLabel(u"Back"), u"Trở về");
  EXPECT_EQ(FormSkin::displayLabel(u"确认"), u"OK");
  EXPECT_EQ(FormSkin::displayLabel(u"Về"), u"Về");
}

}  // namespace
}  // namespace qxn::midp
