// Rich-text markup, layout, the layout cache, line breaking and plain wrap, with a fixed-advance font whose
// whole-string width (ceil 9.5 n) is below its character sum (10 n), so the two measures differ.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/global_vars.h"
#include "core/utf.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "support/capture_stream.h"
#include "support/fake_frames.h"

namespace qxn::gfx {

void PrintTo(const TextSegment& s, std::ostream* os) { *os << s.describe(); }

namespace {

using test::FakeAnimationSet;
using test::FakeFont;
using test::FakeImageSet;

constexpr std::optional<int32_t> NONE;  // the drawer's colour

TextSegment R(int32_t line, std::optional<int32_t> colour, std::u16string text, int32_t x, bool bar = false,
              std::optional<int32_t> override = std::nullopt) {
  return TextSegment::run(line, colour, std::move(text), x, bar, override);
}

class TextLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextRender::resetForTests();
    TextSettings::resetForTests();
    core::GlobalVars::clear();
    FrameResolver::install(nullptr);
  }
  void TearDown() override { SetUp(); }

  SegmentList layout(std::u16string_view text, int32_t width = 1000, bool resolve = true) {
    return TextRender::layoutRichText(text, width, font, resolve);
  }

  FakeFont font;
};

TEST_F(TextLayoutTest, MarkupLaysOutIntoWholeSegmentLists) {
  struct Case {
    std::u16string text;
    SegmentList expected;
  };
  const std::vector<Case> cases = {
      {u"ab<cFF0000>cd</c>ef", {R(0, NONE, u"ab", 0), R(0, 0xFF0000, u"cd", 20), R(0, NONE, u"ef", 40)}},
      // colour tags that are not tags: no digit, a non-hex digit, nine digits
      {u"<c>x", {R(0, NONE, u"<c>x", 0)}},
      {u"<cFG>x", {R(0, NONE, u"<cFG>x", 0)}},
      {u"<c123456789>x", {R(0, NONE, u"<c123456789>x", 0)}},
      {u"a<c12", {R(0, NONE, u"a<c12", 0)}},
      // eight digits wrap to 32 bits; FFFFFFFF is the frame marker's value, still holding its text
      {u"<c80000000>a</c>", {R(0, static_cast<int32_t>(0x80000000u), u"a", 0)}},
      {u"<cFFFFFFFF>ab</c>", {R(0, -1, u"ab", 0)}},
      // outline overrides, and the reset after "{d}" by a tag without a suffix
      {u"<c00FF00>{x}a</c><c0000FF>{d}b</c><c0000FF>c</c>",
       {R(0, 0x00FF00, u"a", 0, false, 1), R(0, 0x0000FF, u"b", 10, false, 2), R(0, 0x0000FF, u"c", 20)}},
      // an icon number with text that is no integer: the opening tag is text, "</i>" ends the run like "</c>"
      {u"<i>1a</i>", {R(0, NONE, u"<i>1a", 0)}},
      {u"<i>12</i", {R(0, NONE, u"<i>12", 0)}},
      // the bar marks the run and is never text
      {u"a|b", {R(0, NONE, u"ab", 0, true)}},
      {u"abc\r", {R(0, NONE, u"abc", 0)}},
      {u"a\r\nb", {R(0, NONE, u"a", 0), R(1, NONE, u"b", 0)}},
      {u"a\n\nb", {R(0, NONE, u"a", 0), R(1, NONE, u"", 0), R(2, NONE, u"b", 0)}},
      // an ending "</c>" places no trailing segment; a '|' after it places an empty one with the bar
      {u"<c1>x</c>", {R(0, 1, u"x", 0)}},
      {u"<c1>x</c>|", {R(0, 1, u"x", 0), R(0, NONE, u"", 10, true)}},
      {u"", {}},
      // "</" among the last three characters skips only to the end
      {u"ab</", {R(0, NONE, u"ab", 0)}},
      {u"ab</c", {R(0, NONE, u"ab", 0)}},
      {u"ab<", {R(0, NONE, u"ab<", 0)}},
      {u"ab<i", {R(0, NONE, u"ab<i", 0)}},
      {u"a<b>c", {R(0, NONE, u"a<b>c", 0)}},
      // unterminated or malformed inline frames are text
      {u"{#set,1", {R(0, NONE, u"{#set,1", 0)}},
      {u"{#set}", {R(0, NONE, u"{#set}", 0)}},
      {u"{#a,1,b}", {R(0, NONE, u"{#a,1,b}", 0)}},
  };
  for (const Case& c : cases) EXPECT_EQ(layout(c.text), c.expected) << core::toUtf8(c.text);
}

TEST_F(TextLayoutTest, IconNumbersMeasureInTheDigitFont) {
  auto icons = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>(20, {8, 9}));
  TextSettings::setIconImageSet(icons);
  TextSettings::iconBaseFrame = 3;
  // two glyphs of frame 3's width plus 2
  EXPECT_EQ(layout(u"<i>12</i>x"), (SegmentList{R(0, NONE, u"<i>12</i>", 0), R(0, NONE, u"x", 18)}));
  EXPECT_EQ(layout(u"ab<i>-5</i>", 30), (SegmentList{R(0, NONE, u"ab", 0), R(1, NONE, u"<i>-5</i>", 0)}));
  // without an icon set the number is 2 wide; a base frame the set lacks leaves the markup as text
  TextSettings::setIconImageSet(nullptr);
  EXPECT_EQ(layout(u"<i>12</i>x"), (SegmentList{R(0, NONE, u"<i>12</i>", 0), R(0, NONE, u"x", 2)}));
  TextSettings::setIconImageSet(icons);
  TextSettings::iconBaseFrame = 40;
  test::CapturedLog capture(platform::Log::err());
  EXPECT_EQ(layout(u"<i>1</i>"), (SegmentList{R(0, NONE, u"<i>1", 0)}));
  EXPECT_EQ(layout(u"<i>2</i>"), (SegmentList{R(0, NONE, u"<i>2", 0)}));
  EXPECT_EQ(TextRender::failureCount(), 2);
  // the same failure is printed once
  EXPECT_EQ(capture.lines().size(), 1u) << capture.text();
}

TEST_F(TextLayoutTest, InlineFramesComeFromGlobalVariables) {
  auto set = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>{{6, 6}, {14, 10}});
  auto other = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>{{20, 4}});
  auto anim = std::make_shared<FakeAnimationSet>(std::vector<FakeAnimationSet::Animation>{{{-2, -3, 12, 14}, 4}});
  core::GlobalVars::set(u"set", std::any(std::shared_ptr<ImageFrameSource>(set)));
  core::GlobalVars::set(u"other", std::any(std::shared_ptr<ImageFrameSource>(other)));
  core::GlobalVars::set(u"anim", std::any(std::shared_ptr<AnimationFrameSource>(anim)));
  core::GlobalVars::setInt(u"number", 5);

  std::shared_ptr<ImageFrameSource> setSource = set;
  EXPECT_EQ(layout(u"a{#set,1}b"),
            (SegmentList{R(0, NONE, u"a", 0), TextSegment::frame(0, setSource, 10, 1), R(0, NONE, u"b", 24)}));
  // unresolved: the markup stays in element 2
  EXPECT_EQ(layout(u"a{#set,1}b", 1000, false),
            (SegmentList{R(0, NONE, u"a", 0), TextSegment::frame(0, u"{#set,1}", 10, 1), R(0, NONE, u"b", 24)}));
  // two frames: eight elements, the second centred on the first
  EXPECT_EQ(layout(u"{#set,1,other,0}"),
            (SegmentList{TextSegment::frame(0, setSource, 0, 1, true, other, 3, 0)}));
  EXPECT_EQ(layout(u"{#set,1,other,-1}"), (SegmentList{TextSegment::frame(0, setSource, 0, 1, true)}));
  // an animation is as wide as its bounds; a frame that does not fit starts the next line
  std::shared_ptr<AnimationFrameSource> animSource = anim;
  EXPECT_EQ(layout(u"ab{#anim,0}", 25), (SegmentList{R(0, NONE, u"ab", 0), TextSegment::frame(1, animSource, 0, 0)}));
  EXPECT_TRUE(layout(u"{#anim,0}").front().isImageSegment());

  // no such variable, a value of another kind: text without a word
  test::CapturedLog capture(platform::Log::err());
  EXPECT_EQ(layout(u"{#nope,0}"), (SegmentList{R(0, NONE, u"{#nope,0}", 0)}));
  EXPECT_EQ(layout(u"{#number,0}"), (SegmentList{R(0, NONE, u"{#number,0}", 0)}));
  EXPECT_EQ(capture.text(), "");
  // a frame that is no integer, a frame the set lacks, a second source that is no image set: printed, text, and
  // the run before stays closed
  EXPECT_EQ(layout(u"a{#set,x}"), (SegmentList{R(0, NONE, u"a", 0), R(0, NONE, u"{#set,x}", 10)}));
  EXPECT_EQ(layout(u"{#set,9}"), (SegmentList{R(0, NONE, u"{#set,9}", 0)}));
  EXPECT_EQ(layout(u"{#set,0,anim,0}"), (SegmentList{R(0, NONE, u"{#set,0,anim,0}", 0)}));
  EXPECT_EQ(layout(u"{#set,99999999999}"), (SegmentList{R(0, NONE, u"{#set,99999999999}", 0)}));
  EXPECT_EQ(capture.lines().size(), 4u) << capture.text();
}

TEST_F(TextLayoutTest, AResolverThatThrowsLeavesText) {
  core::GlobalVars::setInt(u"v", 1);
  FrameResolver::install([](const std::any&) -> ResolvedFrames { throw KindError("bad value"); });
  test::CapturedLog capture(platform::Log::err());
  EXPECT_EQ(layout(u"{#v,0}"), (SegmentList{R(0, NONE, u"{#v,0}", 0)}));
  EXPECT_TRUE(capture.hasLineContaining("bad value")) << capture.text();
}

TEST_F(TextLayoutTest, TagStartsAndIconCodes) {
  const std::vector<std::pair<std::u16string, bool>> tags = {
      {u"<", false},       {u"<c1>", true},         {u"<cabcdef12>", true}, {u"<c123456789>", false},
      {u"<c>", false},     {u"<cg>", false},        {u"<c12", false},       {u"<i", false},
      {u"<i>", true},      {u"<ix", true},          {u"</", true},          {u"<b", true},
  };
  for (const auto& [text, expected] : tags) EXPECT_EQ(TextRender::isTagStart(text, 0), expected) << core::toUtf8(text);

  EXPECT_EQ(TextRender::iconCode(u"a<i>12</i>b"), u"12");
  EXPECT_EQ(TextRender::iconCode(u"<i></i>"), u"");
  EXPECT_EQ(TextRender::iconCode(u"<i>12"), std::nullopt);
  EXPECT_EQ(TextRender::iconCode(u"12</i>"), std::nullopt);
  EXPECT_EQ(TextRender::iconCode(u"</i><i>"), std::nullopt);
  EXPECT_EQ(TextRender::iconCode(u"<i</i>"), std::nullopt);
}

TEST_F(TextLayoutTest, WrappedTextIsRebuiltAsOneMarkupStringPerLine) {
  using Lines = std::vector<std::u16string>;
  EXPECT_EQ(TextRender::wrapRichText(u"", 100, font), Lines{u""});
  EXPECT_EQ(TextRender::wrapRichText(u"ab<cFF0000>{x}cd</c>ef", 1000, font), Lines{u"ab<cff0000>{x}cd</c>ef"});
  EXPECT_EQ(TextRender::wrapRichText(u"<c00ff00>{d}a</c>", 1000, font), Lines{u"<cff00>{d}a</c>"});
  EXPECT_EQ(TextRender::wrapRichText(u"<c80000000>a</c><cFFFFFFFF>b</c>", 1000, font), Lines{u"<c80000000>a</c>b"});
  EXPECT_EQ(TextRender::wrapRichText(u"aaa bbb", 50, font), (Lines{u"aaa", u"bbb"}));
  EXPECT_EQ(TextRender::wrapRichText(u"<cFF0000>aaa bbb</c>", 50, font),
            (Lines{u"<cff0000>aaa</c>", u"<cff0000>bbb</c>"}));
  // inline frames keep their markup; a line without segments gives no entry
  core::GlobalVars::set(u"s", std::any(std::shared_ptr<ImageFrameSource>(
                                   std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>{{5, 5}}))));
  EXPECT_EQ(TextRender::wrapRichText(u"a{#s,0}b", 1000, font), Lines{u"a{#s,0}b"});
  EXPECT_EQ(TextRender::wrapRichText(u"a\n\nb", 1000, font), (Lines{u"a", u"", u"b"}));
}

TEST_F(TextLayoutTest, LinesBreakAtSpacesThenAtPunctuationThenHard) {
  struct Case {
    std::u16string text;
    int32_t width;
    SegmentList expected;
  };
  const std::vector<Case> cases = {
      // width holds "aaa b" but not "aaa bb": the space is on neither line
      {u"aaa bbb", 50, {R(0, NONE, u"aaa", 0), R(1, NONE, u"bbb", 0)}},
      // a run broken over two lines carries the override on its last piece only
      {u"<cFF0000>{d}aaa bbb</c>", 50, {R(0, 0xFF0000, u"aaa", 0), R(1, 0xFF0000, u"bbb", 0, false, 2)}},
      {u"aaa  bbb", 50, {R(0, NONE, u"aaa ", 0), R(1, NONE, u"bbb", 0)}},
      // a space in an earlier coloured run: the run is split there and its rest moves down
      {u"<cFF0000>aa bb</c>cc", 60,
       {R(0, 0xFF0000, u"aa", 0), R(0, NONE, u"", 50), R(1, 0xFF0000, u"bb", 0), R(1, NONE, u"cc", 20)}},
      // CJK: back off to the boundary after the run that ends with '。'
      {u"<cFF0000>中文。</c><c0000FF>更多</c>文字", 100,
       {R(0, 0xFF0000, u"中文。", 0), R(0, NONE, u"", 100), R(1, 0x0000FF, u"更多", 0), R(1, NONE, u"文字", 40)}},
      // the pending run alone moves when the last closed run ends with a closing mark
      {u"<cFF0000>中文。</c>更多文字", 100,
       {R(0, 0xFF0000, u"中文。", 0), R(0, NONE, u"", 60), R(1, NONE, u"更多文字", 0)}},
      // an unmarked sentence is one pending run: it breaks hard whatever it holds
      {u"中文。更多文字", 100, {R(0, NONE, u"中文。更多", 0), R(1, NONE, u"文字", 0)}},
      // '（' goes down with everything after it
      {u"<cFF0000>你好</c><c0000FF>（注释</c>文字", 100,
       {R(0, 0xFF0000, u"你好", 0), R(0, NONE, u"", 100), R(1, 0x0000FF, u"（注释", 0), R(1, NONE, u"文字", 60)}},
      // ... unless that with the rest of the word still overflows: hard break before the character
      {u"<cFF0000>你好</c><c0000FF>（注释</c>文字文字", 100,
       {R(0, 0xFF0000, u"你好", 0), R(0, 0x0000FF, u"（注释", 40), R(0, NONE, u"", 100),
        R(1, NONE, u"文字文字", 0)}},
      // a character wider than the line: an empty segment, then one character a line
      {u"ab", 5, {R(0, NONE, u"", 0), R(1, NONE, u"a", 0), R(2, NONE, u"b", 0)}},
      // the whole-string measure lets a run fill past the character sum: 6 characters are 57 wide
      {u"aaaaaa", 57, {R(0, NONE, u"aaaaaa", 0)}},
      {u"aaaaaa", 56, {R(0, NONE, u"aaaaa", 0), R(1, NONE, u"a", 0)}},
  };
  for (const Case& c : cases) EXPECT_EQ(layout(c.text, c.width), c.expected) << core::toUtf8(c.text);
}

TEST_F(TextLayoutTest, BreakHelpers) {
  EXPECT_EQ(TextRender::wordAfter(u"x<c1>ab{#q}cd ef", 0), u"abcd");
  EXPECT_EQ(TextRender::wordAfter(u"xab\ncd", 0), u"ab");
  EXPECT_EQ(TextRender::wordAfter(u"xab<cd", 0), u"ab");
  EXPECT_EQ(TextRender::wordAfter(u"x", 0), u"");
  EXPECT_EQ(TextRender::wordAfter(u"x", 5), u"");

  SegmentList segs = {R(0, NONE, u"aaaa", 0), R(0, -1, u"{#s,0}", 40), R(0, NONE, u"<i>1</i>", 50)};
  // head "bb" + "aaaa" (frames and markup left out) + mid "c" + tail "d": 8 characters, 80 against 76
  EXPECT_EQ(TextRender::movedTextExcess(segs, 0, u"bb", u"c", u"d", font), 4);
  EXPECT_EQ(TextMeasure::stringWidth(font, u"aaaa"), 2);
  EXPECT_FALSE(TextRender::movedTextOverflows(60, 70, segs, 0, u"", u"", u"a", font));  // 70 fits
  EXPECT_TRUE(TextRender::movedTextOverflows(200, 70, segs, 0, u"", u"", u"a", font));  // far beyond any excess
  // 72 and 73 wide, 2 of it excess
  EXPECT_FALSE(TextRender::movedTextOverflows(62, 70, segs, 2, u"aaaa", u"", u"a", font));
  EXPECT_TRUE(TextRender::movedTextOverflows(63, 70, segs, 2, u"aaaa", u"", u"a", font));
  EXPECT_EQ(TextRender::OPENING.size(), 7u);
  EXPECT_EQ(TextRender::CLOSING.size(), 22u);
  EXPECT_EQ(TextRender::NOT_FIRST.size(), 15u);
}

TEST_F(TextLayoutTest, PlainWrap) {
  using Lines = std::vector<std::u16string>;
  struct Case {
    std::u16string text;
    int32_t width;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {u"aaaa", 30, {u"aaa", u"a"}},
      {u"abc，", 30, {u"ab", u"c，"}},  // the mark never starts a line: 'c' goes down with it
      {u"a，", 15, {u"", u"a，"}},
      {u"a\r\nb", 30, {u"a", u"b"}},
      {u"a\n", 30, {u"a"}},
      {u"", 30, {}},
      {u"aaa bbb", 50, {u"aaa", u"bbb"}},
      {u"aa bb cc", 50, {u"aa bb", u"cc"}},
      {u"abcd", 0, {u"a", u"b", u"c", u"d"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TextRender::wrapPlainText(c.text, c.width, font), c.expected) << core::toUtf8(c.text);

  EXPECT_EQ(TextRender::joinLines({u"a", u"", u"b"}), u"a\nb");
  EXPECT_EQ(TextRender::joinLines({u"a", u""}), u"a\n");
  EXPECT_EQ(TextRender::joinLines({}), u"");
  EXPECT_EQ(TextRender::concat({u"a", u"", u"bc"}), u"abc");
}

// Neither wrapper breaks between the halves of a surrogate pair, at any width; a pair wider than the line stays
// whole on a line of its own.
TEST_F(TextLayoutTest, NoBreakFallsInsideASurrogatePair) {
  auto lone = [](const std::u16string& line) {
    for (size_t i = 0; i < line.size(); ++i) {
      const bool high = line[i] >= 0xD800 && line[i] <= 0xDBFF, low = line[i] >= 0xDC00 && line[i] <= 0xDFFF;
      const bool next = i + 1 < line.size() && line[i + 1] >= 0xDC00 && line[i + 1] <= 0xDFFF;
      const bool prev = i > 0 && line[i - 1] >= 0xD800 && line[i - 1] <= 0xDBFF;
      if ((high && !next) || (low && !prev)) return true;
    }
    return false;
  };
  const std::u16string emoji = u"\U0001F600", flag = u"\U0001F1FB\U0001F1F3";
  const std::vector<std::u16string> texts = {
      u"a" + emoji + emoji + u"b" + emoji,
      emoji + emoji + emoji + emoji + emoji + emoji,
      u"ab " + flag + u"c" + emoji + u"，" + emoji + u"d",
      u"<cFF0000>x" + emoji + u"</c><c00FF00>" + emoji + u"y" + emoji + u"</c>z" + emoji,
      u"中" + emoji + u"文" + emoji + u"字。" + emoji + emoji,
  };
  for (const std::u16string& text : texts) {
    for (int32_t width = 0; width <= 120; ++width) {
      SCOPED_TRACE(core::toUtf8(text) + " at " + std::to_string(width));
      for (const std::u16string& line : TextRender::wrapRichText(text, width, font)) EXPECT_FALSE(lone(line));
      std::u16string joined;
      for (const std::u16string& line : TextRender::wrapPlainText(text, width, font)) {
        EXPECT_FALSE(lone(line));
        joined += line;
      }
      if (text.find(u' ') == std::u16string::npos) {
        EXPECT_EQ(joined, text);  // a hard break loses no character
      }
    }
  }
  // the pair goes down whole; a pair wider than the line keeps it
  using Lines = std::vector<std::u16string>;
  EXPECT_EQ(TextRender::wrapPlainText(u"a" + emoji, 30, font), (Lines{u"a", emoji}));
  EXPECT_EQ(TextRender::wrapPlainText(emoji + emoji, 5, font), (Lines{emoji, emoji}));
  EXPECT_EQ(TextRender::wrapRichText(u"a" + emoji, 30, font), (Lines{u"a", emoji}));
  EXPECT_EQ(TextRender::wrapRichText(emoji + emoji, 5, font), (Lines{u"", emoji, emoji}));  // as for any wide character
}

TEST_F(TextLayoutTest, TheCacheSharesOneListPerFontAndText) {
  SharedSegments a = TextRender::parseCached(u"ab<c1>cd</c>", font);
  EXPECT_EQ(TextRender::parseCached(u"ab<c1>cd</c>", font), a);
  EXPECT_EQ(*a, layout(u"ab<c1>cd</c>", TextRender::CACHE_WIDTH));
  // another font (another key) lays out apart
  FakeFont other(30);
  EXPECT_NE(TextRender::parseCached(u"ab<c1>cd</c>", other), a);

  // icon numbers and inline frames are laid out on every call; so are texts over 4096 units
  SharedSegments icon = TextRender::parseCached(u"<i>1</i>", font);
  EXPECT_NE(TextRender::parseCached(u"<i>1</i>", font), icon);
  SharedSegments frame = TextRender::parseCached(u"{#x,1}", font);
  EXPECT_NE(TextRender::parseCached(u"{#x,1}", font), frame);
  std::u16string longText(TextRender::CACHE_MAX_TEXT + 1, u'a');
  SharedSegments big = TextRender::parseCached(longText, font);
  EXPECT_NE(TextRender::parseCached(longText, font), big);
  std::u16string edge(TextRender::CACHE_MAX_TEXT, u'a');
  SharedSegments held = TextRender::parseCached(edge, font);
  EXPECT_EQ(TextRender::parseCached(edge, font), held);
}

TEST_F(TextLayoutTest, AFullMapIsEmptiedAndOnlySixteenFontsAreCached) {
  SharedSegments first = TextRender::parseCached(u"t0", font);
  for (int i = 1; i < static_cast<int>(TextRender::CACHE_STRINGS); ++i) {
    TextRender::parseCached(u"t" + core::fromUtf8(std::to_string(i)), font);
  }
  EXPECT_EQ(TextRender::parseCached(u"t0", font), first);  // 2048 held
  TextRender::parseCached(u"one more", font);                // empties the map first
  EXPECT_NE(TextRender::parseCached(u"t0", font), first);

  // texts of many segments empty the map long before 2048 of them
  TextRender::resetForTests();
  std::u16string lines(4000, u'\n');
  SharedSegments firstLines = TextRender::parseCached(lines + u"0", font);
  EXPECT_EQ(firstLines->size(), 4000u + 1u);
  size_t held = 1;
  for (int i = 1; TextRender::parseCached(lines + u"0", font) == firstLines && i < 2048; ++i, ++held) {
    TextRender::parseCached(lines + core::fromUtf8(std::to_string(i)), font);
  }
  EXPECT_LT(held, 100u);
  EXPECT_GT(held * 4001 * sizeof(TextSegment), TextRender::CACHE_SLOT_BYTES / 2);

  std::vector<std::unique_ptr<FakeFont>> fonts;
  for (int i = 0; i < TextRender::CACHE_SLOTS; ++i) fonts.push_back(std::make_unique<FakeFont>());
  // `font` took the first slot: 15 more fit, the 16th new font is not cached
  for (int i = 0; i < TextRender::CACHE_SLOTS - 1; ++i) {
    SharedSegments s = TextRender::parseCached(u"x", *fonts[static_cast<size_t>(i)]);
    EXPECT_EQ(TextRender::parseCached(u"x", *fonts[static_cast<size_t>(i)]), s) << i;
  }
  SharedSegments s = TextRender::parseCached(u"x", *fonts.back());
  EXPECT_NE(TextRender::parseCached(u"x", *fonts.back()), s);
}

}  // namespace
}  // namespace qxn::gfx
