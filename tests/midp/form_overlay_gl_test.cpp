// The form overlay on a headless GL context: when it redraws, what taps and typing do to the shown screen, the
// command threads, the button images and the picture of a whole form.
//
// The golden picture tests/midp/golden/form_overlay.png follows the bundle's fonts and button images; after a
// deliberate change to either, draw it again with
//   QXN_GOLDEN_REGEN=1 build/dev/tests/midp/midp_gl_tests --gtest_filter='*Golden*'
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/gl_env.h"
#include "gfx/gpu_renderer.h"
#include "gfx/image_surface.h"
#include "midp/alert.h"
#include "midp/canvas.h"
#include "midp/display.h"
#include "midp/form.h"
#include "midp/form_overlay.h"
#include "midp/form_skin.h"
#include "midp/item.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qxn::midp {
namespace {

using Hit = FormOverlay::HitRecord;

// Commands arrive here on threads the overlay starts, while the test thread polls through get().
// Both sides therefore take the mutex, and get() hands out a copy that later deliveries cannot
// change.
struct Listener : CommandListener {
  std::mutex mutex;
  std::vector<std::string> fired;  // label @ thread
  std::function<void()> then;
  void commandAction(const std::shared_ptr<Command>& c, const std::shared_ptr<Displayable>&) override {
    {
      std::lock_guard lock(mutex);
      std::u16string l = c->getLabel().value_or(u"");
      // Each UTF-16 unit is narrowed to one char, so commands fired at this listener need ASCII
      // labels for the comparison to hold. A null label is recorded as empty.
      fired.push_back(std::string(l.begin(), l.end()) + "@" + platform::currentThreadName());
    }
    // Runs after the entry is stored and the lock released, so a callback that throws still leaves
    // its delivery on record.
    if (then) then();
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return fired;
  }
};

struct NoPaint : Canvas {
  void paint(gfx::Graphics&) override {}
};

// An index of -1 accepts a record with whatever index. A function that returns a value cannot use
// ASSERT, so a miss is reported as a failure and an empty record goes back to the caller.
Hit first(const FormOverlay& o, int kind, int index = -1) {
  for (const Hit& h : o.hitRecords())
    if (h.kind == kind && (index < 0 || h.index == index)) return h;
  ADD_FAILURE() << "no hit record of kind " << kind;
  return {};
}

// Aims at the middle of the record, well away from its edges, and also checks that the overlay
// consumed the tap.
void tapOn(FormOverlay& o, const Hit& h) { EXPECT_TRUE(o.tap(h.x + h.width / 2, h.y + h.height / 2)); }

class FormOverlayGlTest : public ::testing::Test {
 protected:
  // The GL thread comes first and the overlay last, when the display and the skin are already in
  // their initial state.
  void SetUp() override {
    test::useGlThread();
    Display::resetForTests();
    display = Display::getDisplay();
    FormSkin::resetForTests();
    overlay = std::make_shared<FormOverlay>(1520, 720);
  }
  void TearDown() override {
    Display::resetForTests();
    FormSkin::resetForTests();
    // Undoes what single tests install: captured log streams and a bundle root in a temporary
    // directory. Left in place, they would reach into the tests that follow.
    platform::Log::reset();
    platform::Files::setBundleRoot({});
  }
  // Makes the screen current and runs one frame. The result says whether the overlay covers that
  // screen: true for forms and alerts, false for a canvas.
  bool show(const std::shared_ptr<Displayable>& d) {
    display->setCurrent(d);
    return overlay->update(Display::currentDisplayable());
  }
  // A frame without a change of screen, which is how a test lets the overlay notice changes made
  // to the items.
  bool frame() { return overlay->update(Display::currentDisplayable()); }
  std::shared_ptr<Display> display;
  std::shared_ptr<FormOverlay> overlay;
};

TEST_F(FormOverlayGlTest, RedrawsOnlyWhenTheSignatureChanges) {
  auto canvas = std::make_shared<NoPaint>();
  EXPECT_FALSE(show(canvas));
  EXPECT_FALSE(overlay->isActive());
  // A canvas is not drawn by the overlay at all, so the counter has not moved yet.
  EXPECT_EQ(overlay->redrawCount(), 0);

  auto text = std::make_shared<StringItem>(u"Nhan", u"Aa");
  auto field = std::make_shared<TextField>(u"Ten", u"", 8, TextField::ANY);
  auto form = std::make_shared<Form>(u"Tieu de", std::vector<std::shared_ptr<Item>>{text, field});
  auto cmd = std::make_shared<Command>(u"OK", Command::OK, 1);
  form->addCommand(cmd);
  EXPECT_TRUE(show(form));
  EXPECT_TRUE(overlay->isActive());
  EXPECT_EQ(overlay->focus(), 1);  // the first text field, after the string item
  EXPECT_EQ(overlay->redrawCount(), 1);
  EXPECT_TRUE(frame());
  EXPECT_EQ(overlay->redrawCount(), 1);

  // Labels are outside the signature.
  text->setLabel(u"Nhan khac");
  field->setLabel(u"Ten khac");
  form->removeCommand(cmd);
  form->addCommand(std::make_shared<Command>(u"Dong y", Command::OK, 1));
  // The command list is back to one entry before this frame, so what the frame could notice is a
  // changed label and not a changed count.
  frame();
  EXPECT_EQ(overlay->redrawCount(), 1);
  // The texts themselves are in it: the same length, another text.
  text->setText(u"BB");
  frame();
  EXPECT_EQ(overlay->redrawCount(), 2);
  field->setString(u"x");
  frame();
  EXPECT_EQ(overlay->redrawCount(), 3);
  form->setTitle(u"Moi");
  frame();
  EXPECT_EQ(overlay->redrawCount(), 4);

  // The panel sits centred on the layer, its items below the title.
  const Hit box = first(*overlay, FormOverlay::HIT_FIELD);
  const int h = overlay->layout(nullptr, *form, 0, 1).height;
  // The panel starts at half of the free height but at least 10 from the top. Taking that off the
  // drawn record gives the position measured by a layout at 0. The string item leaves no record,
  // so the field is the first one there.
  EXPECT_EQ(box.y - std::max(10, (720 - h) / 2), overlay->layout(nullptr, *form, 0, 1).hitRecords[0].y);
  std::vector<int32_t> px = test::readAll(*overlay->layer());
  EXPECT_EQ(static_cast<uint32_t>(px[0]) >> 24, 0u);  // the corner is transparent
  // Four rows below the box's top is past its 2 pixel border and still above the text, which
  // starts at 8, so this pixel is plain white.
  EXPECT_EQ(static_cast<uint32_t>(px[static_cast<size_t>(box.y + 4) * 1520 + 760]), 0xFFFFFFFFu);  // inside the box

  // Back to the canvas: hidden, focus gone.
  EXPECT_FALSE(show(canvas));
  EXPECT_EQ(overlay->shown(), nullptr);
  EXPECT_EQ(overlay->focus(), -1);
  // Without a form or alert on show, taps and keys are refused, so the caller can pass them on to
  // the canvas.
  EXPECT_FALSE(overlay->tap(10, 10));
  EXPECT_FALSE(overlay->typeChar(u'a'));
}

TEST_F(FormOverlayGlTest, TapsSelectFocusAndFireAndEveryTapIsConsumed) {
  auto a = std::make_shared<TextField>(u"A", u"", 8, TextField::ANY);
  auto b = std::make_shared<TextField>(u"B", u"", 8, TextField::ANY);
  auto one = std::make_shared<ChoiceGroup>(u"Mot", ChoiceGroup::EXCLUSIVE, std::vector<OptText>{u"x", u"y", u"z"});
  auto many = std::make_shared<ChoiceGroup>(u"Nhieu", ChoiceGroup::MULTIPLE, std::vector<OptText>{u"p", u"q"});
  auto form = std::make_shared<Form>(u"T", std::vector<std::shared_ptr<Item>>{a, b, one, many});
  form->addCommand(std::make_shared<Command>(u"Gui", Command::OK, 1));
  form->addCommand(std::make_shared<Command>(u"Back", Command::BACK, 1));
  auto listener = std::make_shared<Listener>();
  form->setCommandListener(listener);
  show(form);
  EXPECT_EQ(overlay->focus(), 0);

  const int redraws = static_cast<int>(overlay->redrawCount());
  EXPECT_TRUE(overlay->tap(2, 2));  // outside the panel: consumed, nothing changes
  frame();
  EXPECT_EQ(overlay->redrawCount(), redraws);

  tapOn(*overlay, first(*overlay, FormOverlay::HIT_FIELD, 1));
  EXPECT_EQ(overlay->focus(), 1);
  // The scripts may set two flags in an exclusive group, since the group itself does not clear the
  // others. The tap below has to remove both, not just one earlier selection.
  one->setSelectedIndex(0, true);
  one->setSelectedIndex(2, true);
  frame();
  // Searches the records afresh on each call, because a frame that redraws replaces them.
  auto chip = [&](int item, int element) {
    for (const Hit& h : overlay->hitRecords())
      if (h.kind == FormOverlay::HIT_CHOICE && h.index == item && h.element == element) return h;
    ADD_FAILURE();
    return Hit{};
  };
  tapOn(*overlay, chip(2, 1));  // exclusive: this one alone
  EXPECT_EQ(one->getSelectedIndex(), 1);
  EXPECT_FALSE(one->isSelected(0));
  EXPECT_FALSE(one->isSelected(2));
  frame();
  // "q" goes on, then "p", then "q" again goes off, which leaves "p" alone and shows that a toggle
  // does not touch its neighbour.
  tapOn(*overlay, chip(3, 1));  // multiple: toggled
  frame();
  tapOn(*overlay, chip(3, 0));
  frame();
  tapOn(*overlay, chip(3, 1));
  EXPECT_TRUE(many->isSelected(0));
  EXPECT_FALSE(many->isSelected(1));
  frame();

  // Buttons: "Back" first on the row, each fired on its own command thread.
  const std::vector<Hit>& hits = overlay->hitRecords();
  std::vector<Hit> buttons;
  for (const Hit& h : hits)
    if (h.kind == FormOverlay::HIT_BUTTON) buttons.push_back(h);
  ASSERT_EQ(buttons.size(), 2u);
  // The first button on the row is command 1, because the back label moved ahead of the command
  // added before it.
  EXPECT_EQ(buttons[0].index, 1);
  tapOn(*overlay, buttons[0]);
  // Each tap starts a thread of its own, so the second may be sent only after the first has been
  // recorded; otherwise the order checked below would be left to chance.
  ASSERT_TRUE(test::waitFor([&] { return listener->get().size() == 1; }));
  tapOn(*overlay, buttons[1]);
  ASSERT_TRUE(test::waitFor([&] { return listener->get().size() == 2; }));
  EXPECT_EQ(listener->get(), (std::vector<std::string>{"Back@qxn-lenh", "Gui@qxn-lenh"}));
}

TEST_F(FormOverlayGlTest, RecordsOfAnOlderDrawNeverReachItemsThatChanged) {
  auto field = std::make_shared<TextField>(u"A", u"", 8, TextField::ANY);
  auto group = std::make_shared<ChoiceGroup>(u"C", ChoiceGroup::EXCLUSIVE, std::vector<OptText>{u"x", u"y"});
  auto form = std::make_shared<Form>(u"T", std::vector<std::shared_ptr<Item>>{field, group});
  form->addCommand(std::make_shared<Command>(u"1", Command::OK, 1));
  form->addCommand(std::make_shared<Command>(u"2", Command::OK, 1));
  auto listener = std::make_shared<Listener>();
  form->setCommandListener(listener);
  show(form);
  // Copies of the records are kept, since they stand for a picture that is on screen while the
  // form underneath has already changed.
  const Hit fieldHit = first(*overlay, FormOverlay::HIT_FIELD);
  const Hit chipHit = first(*overlay, FormOverlay::HIT_CHOICE);
  std::vector<Hit> buttons;
  for (const Hit& h : overlay->hitRecords())
    if (h.kind == FormOverlay::HIT_BUTTON) buttons.push_back(h);

  // Between two frames the game thread swaps the items and drops a command.
  form->set(0, std::make_shared<StringItem>(std::nullopt, u"khong phai o nhap"));
  group->deleteAll();
  // The second button still says index 1, but the form now has one command, so that index leads
  // nowhere.
  form->removeCommand(form->getCommand(1));
  // The key is consumed without effect: the focus still says item 0, which is now a string item.
  EXPECT_TRUE(overlay->typeChar(u'a'));  // the focused item is no field any more
  tapOn(*overlay, fieldHit);
  tapOn(*overlay, chipHit);
  tapOn(*overlay, buttons[1]);
  form->deleteAll();
  // The item index in the record is now past the end of an empty form. Both the item and the
  // element have to be checked before use.
  tapOn(*overlay, chipHit);
  EXPECT_EQ(group->size(), 0);
  EXPECT_EQ(field->getString(), u"");
  // That nothing fired can be seen only by waiting: a command thread started by mistake gets this
  // time to report itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(listener->get().empty());
}

TEST_F(FormOverlayGlTest, TypingEditsTheFocusedFieldAndEnterFiresTheFirstCommand) {
  auto name = std::make_shared<TextField>(u"Ten", u"", 5, TextField::ANY);
  auto note = std::make_shared<StringItem>(std::nullopt, u"giua");
  auto pin = std::make_shared<TextField>(u"Ma", u"", 0, TextField::NUMERIC);
  auto form = std::make_shared<Form>(u"T", std::vector<std::shared_ptr<Item>>{name, note, pin});
  show(form);
  // The control characters 1 and 0x7F are consumed but not entered. The literal is split because
  // "c", "d" and "e" are hex digits and would otherwise be read as part of the \x7F escape.
  for (char16_t c : std::u16string(u"ab\x01\x7F" u"cde")) EXPECT_TRUE(overlay->typeChar(c));
  EXPECT_EQ(name->getString(), u"abcde");
  EXPECT_TRUE(overlay->typeChar(u'f'));  // full: stays
  EXPECT_EQ(name->getString(), u"abcde");
  // Character 8 is backspace, taking one character from the end.
  overlay->typeChar(8);
  overlay->typeChar(8);
  EXPECT_EQ(name->getString(), u"abc");
  // The emoji arrives as two calls, one for each half. 3 + 2 = 5 units just fill the field.
  for (char16_t c : std::u16string(u"\U0001F600")) overlay->typeChar(c);
  EXPECT_EQ(name->getString(), u"abc\U0001F600");
  overlay->typeChar(u'z');  // one unit left would split nothing: "abc" + pair = 5
  EXPECT_EQ(name->getString(), u"abc\U0001F600");
  overlay->typeChar(8);  // the pair goes whole
  EXPECT_EQ(name->getString(), u"abc");
  // After "x" the field holds 4 of 5 units, so one half would still fit. Neither may stay, as a
  // lone half is not a character.
  for (char16_t c : std::u16string(u"x\U0001F600")) overlay->typeChar(c);  // no room for the pair's second half
  EXPECT_EQ(name->getString(), u"abcx");

  overlay->typeChar(u'\t');  // past the string item
  // The focus goes from item 0 to item 2, because Tab stops at text fields only.
  EXPECT_EQ(overlay->focus(), 2);
  for (char16_t c : std::u16string(u"1a2 3")) overlay->typeChar(c);
  // This field was made with a maximum of 0, which sets no limit; the letter and the space are
  // lost to the digit filter, not to the size.
  EXPECT_EQ(pin->getString(), u"123");  // the number pad takes digits only
  overlay->typeChar(u'\t');  // round to the first field
  EXPECT_EQ(overlay->focus(), 0);

  // Enter fires command 0, and only when there is one.
  EXPECT_TRUE(overlay->typeChar(u'\r'));
  auto listener = std::make_shared<Listener>();
  form->setCommandListener(listener);
  form->addCommand(std::make_shared<Command>(u"Vao", Command::OK, 1));
  form->addCommand(std::make_shared<Command>(u"Thoi", Command::OK, 1));
  EXPECT_TRUE(overlay->typeChar(u'\n'));
  ASSERT_TRUE(test::waitFor([&] { return listener->get().size() == 1; }));
  // Enter goes by the command list and not by the button row, so it fires command 0.
  EXPECT_EQ(listener->get()[0], "Vao@qxn-lenh");

  // Only a form takes typing.
  show(std::make_shared<Alert>(u"A"));
  EXPECT_FALSE(overlay->typeChar(u'a'));
}

TEST_F(FormOverlayGlTest, AlertWithoutCommandsFiresZeroAndShowsItsNext) {
  auto game = std::make_shared<NoPaint>();
  auto alert = std::make_shared<Alert>(u"Thong bao", u"Da luu", nullptr, AlertType::INFO);
  display->setCurrentAlert(alert, game);
  EXPECT_TRUE(frame());
  const Hit ok = first(*overlay, FormOverlay::HIT_BUTTON);
  EXPECT_EQ(ok.index, 0);
  tapOn(*overlay, ok);
  // The alert has neither commands nor a listener. Index 0 is outside its list, but firing it
  // still switches to the next screen. That happens on the command thread, so the test has to wait
  // for it.
  ASSERT_TRUE(test::waitFor([&] { return Display::currentDisplayable() == game; }));
  // The canvas is current again, so the overlay stops covering the screen.
  EXPECT_FALSE(frame());
}

TEST_F(FormOverlayGlTest, AThrowingListenerEndsOnlyItsThread) {
  auto err = std::make_shared<test::CaptureStream>();
  platform::Log::err().setStream(err);
  auto form = std::make_shared<Form>(u"T");
  form->addCommand(std::make_shared<Command>(u"Hong", Command::OK, 1));
  auto listener = std::make_shared<Listener>();
  std::atomic<int> calls{0};
  listener->then = [&] {
    // The post-increment yields 0 on the first call alone, so the first delivery throws and the
    // second returns normally.
    if (calls++ == 0) throw std::runtime_error("kich ban hong");
  };
  form->setCommandListener(listener);
  show(form);
  overlay->runCommand(0);
  // The line names the kind of screen and the exception's own text, so both are part of what is
  // checked.
  ASSERT_TRUE(test::waitFor([&] { return err->hasLine("qxn: lenh Form nem loi: kich ban hong"); }));
  overlay->runCommand(0);
  // A second command still arrives after the failure. The wait also matters for lifetime, since
  // the callback refers to the local counter and must have run before the test ends.
  ASSERT_TRUE(test::waitFor([&] { return calls == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Exactly one line after a pause: the second, normal run must not log anything.
  EXPECT_EQ(err->lines().size(), 1u);
}

TEST_F(FormOverlayGlTest, SystemTextInputAsksForTheFieldAndFiltersWhatComesBack) {
  std::vector<FormOverlay::TextInputRequest> asked;
  std::shared_ptr<TextEntryListener> back;
  // Stands in for the system's input dialog. It keeps the request and the listener, and the test
  // then plays the user by calling the latest listener itself.
  overlay->setTextInput([&](const FormOverlay::TextInputRequest& r, std::shared_ptr<TextEntryListener> l) {
    asked.push_back(r);
    back = std::move(l);
  });
  auto secret = std::make_shared<TextField>(u"Mat khau", u"abc", 8, TextField::PASSWORD);
  auto digits = std::make_shared<TextField>(u"Ma so", u"12", 4, TextField::NUMERIC);
  auto plain = std::make_shared<TextField>(std::nullopt, u"xin chao", 3, TextField::ANY);
  auto form = std::make_shared<Form>(u"T", std::vector<std::shared_ptr<Item>>{secret, digits, plain});
  show(form);
  EXPECT_FALSE(FormOverlay::platformHasTextInput());  // taps here focus and show the caret instead

  overlay->openTextEntry(0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, u"Mat khau");
  EXPECT_EQ(asked[0].text, u"");  // never the password itself
  EXPECT_EQ(asked[0].keyboard, FormOverlay::Keyboard::Password);
  overlay->openTextEntry(1);
  EXPECT_EQ(asked[1].text, u"12");
  EXPECT_EQ(asked[1].keyboard, FormOverlay::Keyboard::NumberPad);
  back->input(u"9a8b7c6d5");
  // Filtering comes before cutting: the digits are 98765, and the limit of 4 leaves 9876. Cutting
  // first would keep "9a8b" and end up with 98.
  EXPECT_EQ(digits->getString(), u"9876");
  back->canceled();
  // Cancelling leaves the field as the last input left it.
  EXPECT_EQ(digits->getString(), u"9876");
  overlay->openTextEntry(2);
  // A field without a label asks with an empty title, not a null one.
  EXPECT_EQ(asked[2].title, u"");
  EXPECT_EQ(asked[2].keyboard, FormOverlay::Keyboard::Default);
  back->input(std::nullopt);
  // A null answer counts as empty text and clears the field, unlike a cancel.
  EXPECT_EQ(plain->getString(), u"");
  back->input(u"dai qua");
  EXPECT_EQ(plain->getString(), u"dai");
  // An index past the end of the items is ignored, so an entry asked for after the form has shrunk
  // does no harm.
  overlay->openTextEntry(7);  // no such item: nothing asked
  EXPECT_EQ(asked.size(), 3u);
}

uint32_t pixel(const std::vector<int32_t>& px, int x, int y) {
  // Rows of 1520 pixels follow one another, one ARGB value each. The cast to unsigned lets colours
  // with full alpha compare equal to literals such as 0xFFA8261B.
  return static_cast<uint32_t>(px[static_cast<size_t>(y) * 1520 + static_cast<size_t>(x)]);
}

TEST_F(FormOverlayGlTest, ButtonsAreFlatBarsWhenTheImagesAreMissingAndTheImagesOtherwise) {
  auto form = std::make_shared<Form>(u"T");
  form->addCommand(std::make_shared<Command>(u"Back", Command::BACK, 1));
  form->addCommand(std::make_shared<Command>(u"OK", Command::OK, 1));

  // With the bundle's images the bar's left edge is the image's own pixel.
  show(form);
  ASSERT_NE(FormSkin::buttonImages(), nullptr);
  auto bytes = platform::Files::readAll(platform::Files::bundleRoot() / "nut-6x" / "do.png");
  ASSERT_TRUE(bytes);
  auto red = platform::ImageCodec::decodePng(bytes->data(), bytes->size());
  ASSERT_TRUE(red);
  Hit back = first(*overlay, FormOverlay::HIT_BUTTON, 0);
  std::vector<int32_t> px = test::readAll(*overlay->layer());
  // The image is 85 wide with 4 bytes per pixel, so the pixel at column 10, row 25 starts at byte
  // (25 * 85 + 10) * 4 = 8540. Column 10 lies in the left cap, which is drawn unstretched.
  const uint8_t* src = &red->rgba[(25 * 85 + 10) * 4];
  const uint32_t want = 0xFF000000u | uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2];
  // A translucent source pixel would be blended with the panel and could not be compared directly.
  ASSERT_EQ(src[3], 255);
  const uint32_t got = pixel(px, back.x + 10, back.y + 25);
  // Each channel is compared by itself, with room for rounding by 2 on the way through the GPU.
  for (int shift : {0, 8, 16}) EXPECT_NEAR(int(got >> shift & 0xFF), int(want >> shift & 0xFF), 2);

  // Without them: one line, then flat bars.
  test::TempDir empty;
  platform::Files::setBundleRoot(empty.path());
  // The images loaded above are remembered, so a new bundle root has no effect until the skin is
  // reset.
  FormSkin::resetForTests();
  auto out = std::make_shared<test::CaptureStream>();
  // Installed before the next draw, because the message is written when the images are first asked
  // for.
  platform::Log::out().setStream(out);
  auto again = std::make_shared<Form>(u"T");
  again->addCommand(std::make_shared<Command>(u"Back", Command::BACK, 1));
  again->addCommand(std::make_shared<Command>(u"OK", Command::OK, 1));
  show(again);
  // Two different forms are drawn, yet the next check allows one line: the failed load is
  // remembered and not tried again for each picture.
  show(form);
  EXPECT_EQ(FormSkin::buttonImages(), nullptr);
  ASSERT_EQ(out->lines().size(), 1u);
  EXPECT_EQ(out->lines()[0].rfind("[form6x] khong nap duoc anh nut: ", 0), 0u) << out->lines()[0];
  px = test::readAll(*overlay->layer());
  back = first(*overlay, FormOverlay::HIT_BUTTON, 0);
  const Hit ok = first(*overlay, FormOverlay::HIT_BUTTON, 1);
  // Sampled 10 from the bar's left end, and below 10 from the right end, to stay clear of the
  // centred label and its outline.
  EXPECT_EQ(pixel(px, back.x + 10, back.y + 25), 0xFFA8261Bu);
  EXPECT_EQ(pixel(px, ok.x + ok.width - 10, ok.y + 25), 0xFF3F8F1Du);
}

// The layer laid over a grey game screen as the screenshot does: c = (l a + r (255 - a)) / 255.
std::vector<uint8_t> overGrey(const std::vector<int32_t>& layer) {
  std::vector<uint8_t> rgba(layer.size() * 4);
  for (size_t i = 0; i < layer.size(); ++i) {
    const auto v = static_cast<uint32_t>(layer[i]);
    const uint32_t a = v >> 24;
    for (int c = 0; c < 3; ++c) {
      // The shifts are 16, 8 and 0 for c = 0, 1 and 2, which turns the packed ARGB value into
      // bytes in the order red, green, blue.
      const uint32_t l = v >> (16 - 8 * c) & 0xFF;
      rgba[4 * i + static_cast<size_t>(c)] = static_cast<uint8_t>((l * a + 0x80 * (255 - a)) / 255);
    }
    rgba[4 * i + 3] = 255;
  }
  return rgba;
}

TEST_F(FormOverlayGlTest, GoldenPictureOfAWholeForm) {
  auto form = std::make_shared<Form>(u"Đăng nhập");
  form->append(std::make_shared<StringItem>(std::nullopt,
                                            u"Chào mừng trở lại! Nhập tên nhân vật và mật khẩu để vào thế giới."));
  form->append(std::make_shared<TextField>(u"Tên nhân vật", u"Talvor", 16, TextField::ANY));
  form->append(std::make_shared<TextField>(u"Mật khẩu", u"bimat", 16, TextField::PASSWORD));
  auto server = std::make_shared<ChoiceGroup>(u"Máy chủ", ChoiceGroup::EXCLUSIVE,
                                              std::vector<OptText>{u"[Rồng Lửa]", u"Bạch Hổ", u"Thanh Long"});
  server->setSelectedIndex(1, true);
  form->append(server);
  form->addCommand(std::make_shared<Command>(u"Đăng nhập", Command::OK, 1));
  form->addCommand(std::make_shared<Command>(u"Back", Command::BACK, 1));
  show(form);
  // The focus decides which box is yellow and where the caret stands, so a different focus would
  // give a different picture.
  ASSERT_EQ(overlay->focus(), 1);
  const std::vector<uint8_t> picture = overGrey(test::readAll(*overlay->layer()));

  // The golden file is found through the environment, so the test fails when it is started without
  // this variable.
  const char* source = std::getenv("QXN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path golden = std::filesystem::path(source) / "tests/midp/golden/form_overlay.png";
  if (std::getenv("QXN_GOLDEN_REGEN")) {
    auto png = platform::ImageCodec::encodePng(1520, 720, picture.data(), picture.size());
    ASSERT_TRUE(png);
    ASSERT_TRUE(platform::Files::writeAtomic(golden, png->data(), png->size()));
    // Skipped and not passed, so that a run which only wrote the picture does not look like a
    // successful comparison.
    GTEST_SKIP() << "wrote " << golden;
  }
  auto bytes = platform::Files::readAll(golden);
  ASSERT_TRUE(bytes) << golden;
  auto want = platform::ImageCodec::decodePng(bytes->data(), bytes->size());
  ASSERT_TRUE(want);
  // The loop below indexes the decoded image with this fixed size, so a golden picture of other
  // dimensions has to stop the test here.
  ASSERT_EQ(want->width, 1520);
  ASSERT_EQ(want->height, 720);
  size_t close = 0;
  const size_t pixels = 1520 * 720;
  for (size_t i = 0; i < pixels; ++i) {
    bool ok = true;
    // A pixel counts as close only when red, green and blue are each within 8. Alpha is 255
    // throughout and is left out.
    for (size_t c = 0; c < 3; ++c) ok = ok && std::abs(int(picture[4 * i + c]) - int(want->rgba[4 * i + c])) <= 8;
    close += ok;
  }
  // Of 1094400 pixels 1088928 must be close, so up to 5472 may differ, which leaves room for small
  // differences at glyph edges. Multiplying before dividing keeps the integer result exact.
  EXPECT_GE(close, pixels * 995 / 1000) << "pixels within 8: " << close << " of " << pixels;
}

}  // namespace
}  // namespace qxn::midp
