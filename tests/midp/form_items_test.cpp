// Commands and their delivery, the form's items, the form and the alert as the overlay and the scripts see them.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <mutex>
#include <vector>

#include "midp/alert.h"
#include "midp/canvas.h"
#include "midp/command.h"
#include "midp/display.h"
#include "midp/form.h"
#include "midp/item.h"
#include "platform/errors.h"

namespace qxn::midp {
namespace {

// Keeps each delivery in arrival order. The pointer stored for the screen is for comparison alone,
// so a test must keep its own reference to the screen while it compares addresses.
struct Recorder : CommandListener {
  std::mutex mutex;
  // The screen only by address: a screen that owned its listener would otherwise never be freed.
  std::vector<std::pair<std::shared_ptr<Command>, const Displayable*>> calls;
  std::function<void()> then;
  void commandAction(const std::shared_ptr<Command>& c, const std::shared_ptr<Displayable>& s) override {
    {
      std::lock_guard lock(mutex);
      calls.emplace_back(c, s.get());
    }
    // Runs after the lock's block has ended. A callback that called count() under the lock would
    // lock the same non-recursive mutex twice.
    if (then) then();
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

struct NoPaint : Canvas {
  void paint(gfx::Graphics&) override {}
};

class FormItemsTest : public ::testing::Test {
 protected:
  // The current screen lives in process-wide Display state. Resetting before and after keeps a
  // screen left by one test from being current in the next, and lets a test start with no Display
  // at all.
  void SetUp() override { Display::resetForTests(); }
  void TearDown() override { Display::resetForTests(); }
};

TEST_F(FormItemsTest, CommandsKeepWhatTheyWereGiven) {
  Command plain(u"OK", Command::OK, 3);
  EXPECT_EQ(plain.getLabel(), u"OK");
  EXPECT_EQ(plain.getLongLabel(), u"OK");
  EXPECT_EQ(plain.getCommandType(), 4);
  EXPECT_EQ(plain.getPriority(), 3);
  Command twoLabels(u"Ve", u"Quay ve man truoc", Command::BACK, -7);
  EXPECT_EQ(twoLabels.getLabel(), u"Ve");
  // The second text passed in is not what comes back here: getLongLabel answers with the short
  // label even when a longer one was given.
  EXPECT_EQ(twoLabels.getLongLabel(), u"Ve");
  EXPECT_EQ(twoLabels.getPriority(), -7);
  Command unchecked(std::nullopt, 99, 0);  // neither type nor label is checked
  EXPECT_EQ(unchecked.getCommandType(), 99);
  EXPECT_EQ(unchecked.getLabel(), std::nullopt);
  const int types[] = {Command::SCREEN, Command::BACK, Command::CANCEL, Command::OK,
                       Command::HELP,   Command::STOP, Command::EXIT,   Command::ITEM};
  // The array is in numeric order, so position gives the value: SCREEN at 0 is 1, OK at 3 is 4,
  // ITEM at 7 is 8. Reordering the entries breaks the check.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(types[i], i + 1);
}

TEST_F(FormItemsTest, FormFiresOnlyCommandsInItsListToItsListener) {
  auto form = std::make_shared<Form>(u"Dang nhap");
  auto ok = std::make_shared<Command>(u"OK", Command::OK, 1);
  auto back = std::make_shared<Command>(u"Back", Command::BACK, 1);
  form->addCommand(ok);
  form->addCommand(back);
  form->fireCommand(0);  // no listener yet: nothing, and no failure
  auto listener = std::make_shared<Recorder>();
  form->setCommandListener(listener);
  // With two commands, -1 and 2 lie outside the list and are dropped without a throw. Then 1 and 0
  // are delivered in that order, which is why Back is recorded before OK.
  for (int index : {-1, 2, 1, 0}) form->fireCommand(index);
  ASSERT_EQ(listener->count(), 2u);
  EXPECT_EQ(listener->calls[0].first, back);
  EXPECT_EQ(listener->calls[1].first, ok);
  EXPECT_EQ(listener->calls[1].second, form.get());

  // The same command twice is two entries; removing takes the first.
  form->addCommand(ok);
  EXPECT_EQ(form->getCommandCount(), 3);
  // The list is OK, Back, OK at this point. Taking out the entry at 0 leaves Back, OK; taking the
  // last one would leave OK, Back and fail the two index checks below.
  form->removeCommand(ok);
  EXPECT_EQ(form->getCommandCount(), 2);
  EXPECT_EQ(form->getCommand(0), back);
  EXPECT_EQ(form->getCommand(1), ok);
  // Two entries are left, so 2 is the first index outside. Reading a command throws there, whereas
  // firing the same index is silently ignored.
  EXPECT_THROW(form->getCommand(2), IndexError);
  EXPECT_THROW(form->addCommand(nullptr), NullError);
}

TEST_F(FormItemsTest, AlertShowsItsNextAfterAnyCommandWithOrWithoutAListener) {
  auto display = Display::getDisplay();
  auto game = std::make_shared<NoPaint>();
  auto alert = std::make_shared<Alert>(u"Thong bao");
  EXPECT_EQ(alert->getTimeout(), Alert::FOREVER);
  alert->addCommand(std::make_shared<Command>(u"Co", Command::OK, 1));
  alert->addCommand(std::make_shared<Command>(u"Khong", Command::CANCEL, 1));
  auto listener = std::make_shared<Recorder>();
  alert->setCommandListener(listener);

  // One call does both things: it stores the game as the alert's next screen and makes the alert
  // current.
  display->setCurrentAlert(alert, game);
  EXPECT_EQ(alert->next(), game);
  EXPECT_EQ(Display::currentDisplayable(), alert);
  alert->fireCommand(5);  // outside the list: no listener, but the next one is shown
  EXPECT_EQ(listener->count(), 0u);
  EXPECT_EQ(Display::currentDisplayable(), game);

  // The previous fire left the game on screen, so the alert has to be shown again. The game is not
  // passed this time; the next screen stored earlier is still in force.
  display->setCurrent(alert);
  alert->fireCommand(1);
  ASSERT_EQ(listener->count(), 1u);
  EXPECT_EQ(listener->calls[0].first->getLabel(), u"Khong");
  EXPECT_EQ(Display::currentDisplayable(), game);

  // Neither listener nor next: nothing at all.
  auto bare = std::make_shared<Alert>(u"Trong");
  // This alert has no commands either, so index 0 is outside its list, as 5 was above. With no
  // next screen to go to, the alert simply stays current.
  display->setCurrent(bare);
  bare->fireCommand(0);
  EXPECT_EQ(Display::currentDisplayable(), bare);

  // The timeout is kept but never counted.
  alert->setTimeout(3000);
  EXPECT_EQ(alert->getTimeout(), 3000);
}

TEST_F(FormItemsTest, AlertWithoutADisplayDoesNotMakeOne) {
  auto alert = std::make_shared<Alert>(u"A");
  alert->setNext(std::make_shared<NoPaint>());
  alert->fireCommand(0);
  // Asked through existing(), because getDisplay() hands out a display even right after a reset
  // and would hide what is being checked.
  EXPECT_EQ(Display::existing(), nullptr);
}

TEST_F(FormItemsTest, DisplayFiresFormsAndAlertsOnly) {
  auto listener = std::make_shared<Recorder>();
  auto canvas = std::make_shared<NoPaint>();
  canvas->setCommandListener(listener);
  canvas->addCommand(std::make_shared<Command>(u"X", Command::OK, 1));  // a canvas keeps no commands
  // The canvas has a listener and was given a command, yet nothing arrives. A null screen is
  // accepted and ignored in the same way.
  Display::fireCommand(canvas, 0);
  Display::fireCommand(nullptr, 0);
  EXPECT_EQ(listener->count(), 0u);

  auto form = std::make_shared<Form>(std::nullopt);
  form->addCommand(std::make_shared<Command>(u"F", Command::OK, 1));
  form->setCommandListener(listener);
  auto alert = std::make_shared<Alert>(std::nullopt);
  alert->addCommand(std::make_shared<Command>(u"A", Command::OK, 1));
  alert->setCommandListener(listener);
  // Both screens share one listener, so the recorded screen addresses prove which of them fired
  // and in what order.
  Display::fireCommand(form, 0);
  Display::fireCommand(alert, 0);
  ASSERT_EQ(listener->count(), 2u);
  EXPECT_EQ(listener->calls[0].second, form.get());
  EXPECT_EQ(listener->calls[1].second, alert.get());
}

TEST_F(FormItemsTest, AlertTypesAreFiveDistinctConstants) {
  const AlertType* all[] = {AlertType::ALARM, AlertType::CONFIRMATION, AlertType::ERROR, AlertType::INFO,
                            AlertType::WARNING};
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(all[i], nullptr);
    // Starting at i + 1 compares each pair once, 4 + 3 + 2 + 1 = 10 comparisons, and never a
    // constant with itself.
    for (int j = i + 1; j < 5; ++j) EXPECT_NE(all[i], all[j]);
  }
  Alert a(u"t", u"noi dung", nullptr, AlertType::WARNING);
  EXPECT_EQ(a.getType(), AlertType::WARNING);
  EXPECT_EQ(a.getString(), u"noi dung");
  EXPECT_EQ(a.getTitle(), u"t");
  a.setType(AlertType::INFO);
  EXPECT_EQ(a.getType(), AlertType::INFO);
}

TEST_F(FormItemsTest, TextFieldEditingTable) {
  // A null initial text is stored as an empty string, so callers of getString need no null case.
  TextField empty(u"Ten", std::nullopt, 10, TextField::ANY);
  EXPECT_EQ(empty.getString(), u"");
  EXPECT_EQ(empty.getCaretPosition(), 0);

  struct Case {
    const char* what;
    std::function<void(TextField&)> edit;
    std::u16string text;
    // Insertion puts the caret behind the new text, with the position first clamped to the text:
    // 99 becomes 3, and 3 + 2 = 5; -3 becomes 0, and 0 + 2 = 2. Deletion leaves it at the deletion
    // offset, and replacing the text puts it at the end.
    int caret;
  } cases[] = {
      {"insert past the end appends", [](TextField& f) { f.insert(u"xy", 99); }, u"abcxy", 5},
      {"insert before the start prepends", [](TextField& f) { f.insert(u"xy", -3); }, u"xyabc", 2},
      {"insert in the middle", [](TextField& f) { f.insert(u"xy", 1); }, u"axybc", 3},
      {"insert from an array", [](TextField& f) { f.insert(u"0123", 1, 2, 3); }, u"abc12", 5},
      {"delete the middle", [](TextField& f) { f.delete_(1, 1); }, u"ac", 1},
      {"delete nothing at the end", [](TextField& f) { f.delete_(3, 0); }, u"abc", 3},
      {"set null", [](TextField& f) { f.setString(std::nullopt); }, u"", 0},
      {"set ignores maxSize", [](TextField& f) { f.setString(u"abcdefgh"); }, u"abcdefgh", 8},
      {"set chars", [](TextField& f) { f.setChars(std::u16string_view(u"hello"), 1, 3); }, u"ell", 3},
      {"set chars of no array", [](TextField& f) { f.setChars(std::nullopt, 5, 5); }, u"", 0},
      {"setMaxSize does not cut", [](TextField& f) { EXPECT_EQ(f.setMaxSize(2), 2); }, u"abc", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh field holding "abc" with room for 5, so no edit carries over into the
    // next row. The appending rows fill it exactly.
    TextField f(std::nullopt, u"abc", 5, TextField::ANY);
    c.edit(f);
    EXPECT_EQ(f.getString(), c.text);
    EXPECT_EQ(f.size(), static_cast<int>(c.text.size()));
    EXPECT_EQ(f.getCaretPosition(), c.caret);
  }

  TextField five(std::nullopt, u"abcde", 10, TextField::ANY);
  // The new limit is accepted and returned although five characters are already there. The text
  // may therefore be longer than getMaxSize().
  EXPECT_EQ(five.setMaxSize(3), 3);
  EXPECT_EQ(five.getString(), u"abcde");
  EXPECT_EQ(five.getMaxSize(), 3);
}

TEST_F(FormItemsTest, TextFieldRangesOutsideTheTextAreIndexErrors) {
  TextField f(std::nullopt, u"abc", 5, TextField::ANY);
  std::array<char16_t, 2> shortArray{};
  EXPECT_THROW(f.getChars(shortArray), IndexError);
  std::array<char16_t, 4> room{};
  // The result is the number of units copied, not the array's size. Only the first three elements
  // are therefore compared on the next line.
  EXPECT_EQ(f.getChars(room), 3);
  EXPECT_EQ(std::u16string(room.data(), 3), u"abc");
  // Field and source both hold three units, so each pair is wrong for all three calls. {4, 0}
  // fails although it covers nothing, because its offset is past the end, while {3, 0} is legal.
  // In the last pair offset + length overflows an int, so a range check must not rely on that sum.
  for (auto [offset, length] : {std::pair{-1, 1}, {0, 4}, {3, 1}, {4, 0}, {1, -1}, {2, 0x7FFFFFFF}}) {
    SCOPED_TRACE(std::to_string(offset) + "," + std::to_string(length));
    EXPECT_THROW(f.delete_(offset, length), IndexError);
    EXPECT_THROW(f.setChars(std::u16string_view(u"xyz"), offset, length), IndexError);
    // The insert position 0 is valid, so the throw can come only from the bad range in the source
    // text.
    EXPECT_THROW(f.insert(u"xyz", offset, length, 0), IndexError);
  }
  EXPECT_EQ(f.getString(), u"abc");  // nothing half done
}

TEST_F(FormItemsTest, TextFieldConstraints) {
  struct Case {
    int constraints;
    bool password, numberPad, digitsOnly;
  } cases[] = {
      {TextField::ANY, false, false, false},
      {TextField::NUMERIC, false, true, true},
      {TextField::NUMERIC | TextField::PASSWORD, true, true, false},
      {TextField::PHONENUMBER, false, true, false},
      {TextField::DECIMAL, false, true, false},
      {TextField::EMAILADDR | TextField::PASSWORD, true, false, false},
      {TextField::NUMERIC | TextField::SENSITIVE, false, true, true},  // only PASSWORD is looked at
      {TextField::NUMERIC | TextField::UNEDITABLE, false, true, true},
  };
  // PASSWORD on top of NUMERIC keeps the number pad but ends the digits-only rule, and PHONENUMBER
  // and DECIMAL use the pad without that rule too. One property must therefore not be derived from
  // the other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constraints);
    TextField f(std::nullopt, u"", 4, c.constraints);
    EXPECT_EQ(f.getConstraints(), c.constraints);
    EXPECT_EQ(f.isPassword(), c.password);
    EXPECT_EQ(f.usesNumberPad(), c.numberPad);
    EXPECT_EQ(f.isDigitsOnly(), c.digitsOnly);
  }
}

TEST_F(FormItemsTest, ChoiceGroupFlags) {
  ChoiceGroup exclusive(u"Phai", ChoiceGroup::EXCLUSIVE, {u"Nam", u"Nu", u"Khac"});
  EXPECT_EQ(exclusive.size(), 3);
  EXPECT_EQ(exclusive.getSelectedIndex(), -1);  // nothing preselected
  EXPECT_FALSE(exclusive.isMultiple());
  exclusive.setSelectedIndex(0, true);
  exclusive.setSelectedIndex(1, true);  // the flag alone: the exclusive clearing is the overlay's
  EXPECT_TRUE(exclusive.isSelected(0));
  EXPECT_TRUE(exclusive.isSelected(1));
  // Flags outside the list are ignored when set and read back as false, unlike getString and
  // delete_ below, which throw.
  exclusive.setSelectedIndex(7, true);
  exclusive.setSelectedIndex(-1, true);
  EXPECT_FALSE(exclusive.isSelected(7));
  EXPECT_FALSE(exclusive.isSelected(-1));
  EXPECT_EQ(exclusive.getSelectedIndex(), 0);

  ChoiceGroup multiple(std::nullopt, ChoiceGroup::MULTIPLE, {u"a", u"b", u"c", u"d"});
  EXPECT_TRUE(multiple.isMultiple());
  // A mask of -1 has every bit set, yet it selects nothing.
  multiple.setSelectedMask(-1);
  EXPECT_EQ(multiple.getSelectedIndex(), -1);
  // 5 is binary 101, so bits 0 and 2 select "a" and "c".
  multiple.setSelectedMask(5);
  std::array<bool, 4> all{};
  EXPECT_EQ(multiple.getSelectedFlags(all), 2);
  EXPECT_EQ(all, (std::array<bool, 4>{true, false, true, false}));
  std::array<bool, 2> two{};
  EXPECT_EQ(multiple.getSelectedFlags(two), 1);  // only the copied ones count
  EXPECT_EQ(two, (std::array<bool, 2>{true, false}));
  const std::array<bool, 6> longer{false, true, false, true, true, true};
  // Six flags meet four choices: the last two are dropped, which gives a count of 2 and not 4. The
  // old selection is replaced, so "a" and "c" are off afterwards.
  multiple.setSelectedFlags(longer);
  EXPECT_EQ(multiple.getSelectedFlags(all), 2);
  EXPECT_EQ(all, (std::array<bool, 4>{false, true, false, true}));

  EXPECT_EQ(multiple.append(u"e"), 4);
  EXPECT_FALSE(multiple.isSelected(4));
  EXPECT_EQ(multiple.getString(4), u"e");
  EXPECT_THROW(multiple.getString(5), IndexError);
  EXPECT_THROW(multiple.getString(-1), IndexError);
  EXPECT_THROW(multiple.delete_(5), IndexError);
  // Removing "b" moves "c" from 2 to 1 and "d" from 3 to 2. The flags have to move along with the
  // strings.
  multiple.delete_(1);
  EXPECT_EQ(multiple.getString(1), u"c");
  EXPECT_TRUE(multiple.isSelected(2));  // "d" kept its flag
  multiple.deleteAll();
  EXPECT_EQ(multiple.size(), 0);
}

TEST_F(FormItemsTest, FormItemListAndItsIndexErrors) {
  auto field = std::make_shared<TextField>(u"Ten", u"", 8, TextField::ANY);
  Form form(u"Tieu de", {std::make_shared<StringItem>(u"Nhan", u"chu"), field});
  EXPECT_EQ(form.getTitle(), u"Tieu de");
  EXPECT_EQ(form.size(), 2);
  EXPECT_EQ(form.get(1), field);
  EXPECT_EQ(form.appendString(u"dong"), 2);
  // A null image still takes a place in the list, as a StringItem with empty text and no label, so
  // the indices of later items stay as the caller counted them.
  EXPECT_EQ(form.appendImage(nullptr), 3);
  auto image = std::dynamic_pointer_cast<StringItem>(form.get(3));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getText(), u"");
  EXPECT_EQ(image->getLabel(), std::nullopt);

  auto other = std::make_shared<StringItem>(std::nullopt, u"x");
  form.insert(4, other);  // at the end
  EXPECT_EQ(form.get(4), other);
  form.insert(0, other);
  EXPECT_EQ(form.get(0), other);
  // The list is now other, label item, field, "dong", image, other. Setting index 1 replaces the
  // label item, so the same field stands at both 1 and 2; one item may appear twice.
  form.set(1, field);
  EXPECT_EQ(form.get(1), field);
  form.delete_(0);
  EXPECT_EQ(form.size(), 5);
  for (int bad : {-1, 5, 100}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(form.get(bad), IndexError);
    EXPECT_THROW(form.set(bad, other), IndexError);
    EXPECT_THROW(form.delete_(bad), IndexError);
  }
  // Insertion accepts an index equal to the size, so with five items the first bad one is 6, while
  // get, set and delete_ already refuse 5.
  EXPECT_THROW(form.insert(6, other), IndexError);
  EXPECT_THROW(form.insert(-1, other), IndexError);
  EXPECT_THROW(form.append(nullptr), NullError);
  EXPECT_EQ(form.size(), 5);
  form.deleteAll();
  EXPECT_EQ(form.size(), 0);
}

}  // namespace
}  // namespace qxn::midp
