// The device profile's own screens for dialogs scripts build that way: forms with text fields, choice groups,
// string items and commands, and alerts. The calling VM listens to their commands: a pick keeps the label and
// resumes the VM with 1.
#include <algorithm>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "game/game_screen.h"
#include "midp/alert.h"
#include "midp/command.h"
#include "midp/display.h"
#include "midp/form.h"
#include "midp/item.h"
#include "natives/call.h"
#include "natives/natives.h"

namespace qxn::natives {

// The command listener of a screen a script opened: the VM, for as long as it lives.
class VmCommandListener : public midp::CommandListener {
 public:
  explicit VmCommandListener(std::weak_ptr<script::ScriptVM> vm) : vm_(std::move(vm)) {}
  void commandAction(const std::shared_ptr<midp::Command>& command,
                     const std::shared_ptr<midp::Displayable>&) override {
    // The lock keeps the VM alive while the command runs; a pick that arrives after the VM is gone
    // is dropped.
    auto vm = vm_.lock();
    if (!vm || !command) return;
    // A command without a label is passed on as an empty text.
    vm->commandAction(command->getLabel().value_or(u""));
  }

 private:
  std::weak_ptr<script::ScriptVM> vm_;
};

namespace {

using midp::OptText;

constexpr const char* kFormLabel = "Form";

std::shared_ptr<VmCommandListener> listenerOf(Call& c) {
  return std::make_shared<VmCommandListener>(c.vm().weak_from_this());
}

std::shared_ptr<midp::Form> form(Call& c) { return c.needHosted<midp::Form>(0); }

// The item at index k's word, of kind T: IndexError outside the form, KindError for another kind.
template <class T>
std::shared_ptr<T> itemAt(Call& c, size_t k, const char* kind) {
  auto f = form(c);
  const int32_t i = c.i(k);
  // The range is tested here, before the form is asked, so the script's error names both the index
  // and the size: in a form of 2 items, 0 and 1 pass while 2 and -1 throw.
  if (i < 0 || i >= f->size()) {
    throw IndexError("item " + std::to_string(i) + " outside a form of " + std::to_string(f->size()));
  }
  // The cast gives null for an item of another kind, which the next line turns into an error that
  // names the expected kind.
  auto item = std::dynamic_pointer_cast<T>(f->get(i));
  if (!item) throw KindError("item " + std::to_string(i) + " is not a " + kind);
  return item;
}

std::shared_ptr<midp::Display> display() {
  auto d = game::GameScreen::display();
  if (!d) throw NullError("the game has no display");
  return d;
}

int32_t newForm(Call& c) {
  auto f = std::make_shared<midp::Form>(c.str(0));
  // The listener is fixed when the form is made: picks go to the VM that created the form, even if
  // another VM shows it later.
  f->setCommandListener(listenerOf(c));
  return c.ret(script::wrap(f, kFormLabel));
}
int32_t appendTextField(Call& c) {
  auto f = form(c);
  // The new item's index is not handed back. A script that wants to read the field later has to
  // count its own appends and inserts, starting at 0.
  f->append(std::make_shared<midp::TextField>(c.str(1), c.str(2), c.i(3), c.i(4)));
  return 0;
}
int32_t addCommand(Call& c) {
  auto f = form(c);
  f->addCommand(std::make_shared<midp::Command>(c.str(1), c.i(2), c.i(3)));
  return 0;
}
int32_t show(Call& c) {
  // Read with hosted rather than needHosted, so a null form is passed on to setCurrent instead of
  // being refused here.
  auto f = c.hosted<midp::Form>(0);
  display()->setCurrent(f);
  return 0;
}
int32_t fieldText(Call& c) { return c.retString(itemAt<midp::TextField>(c, 1, "text field")->getString()); }
int32_t setFieldText(Call& c) {
  auto field = itemAt<midp::TextField>(c, 1, "text field");
  // A null text leaves the field as it is, while an empty text is still set.
  if (auto text = c.str(2)) field->setString(std::move(text));
  return 0;
}
int32_t lastCommand(Call& c) {
  std::u16string label = c.vm().commandLabel();
  // No label gives 0 instead of a handle to an empty string, so a command with an empty label
  // looks the same as no command at all.
  return label.empty() ? 0 : c.retString(std::move(label));
}
int32_t appendChoiceGroup(Call& c) {
  auto f = form(c);
  const OptText label = c.str(1);
  const int32_t type = c.i(2);
  auto elements = c.need<script::ObjectArray>(3);
  // The list is built in full before the form is touched, so an element of the wrong kind throws
  // with the form unchanged.
  std::vector<OptText> strings;
  strings.reserve(elements->size());
  for (const script::Ref& e : elements->items) {
    if (!e) {
      // A null element becomes a choice without text rather than being skipped, which keeps the
      // choices at the same indexes as the script's array.
      strings.emplace_back(std::nullopt);
      continue;
    }
    auto* s = script::objectIf<script::StringObject>(e);
    if (!s) throw KindError("choice element: unexpected " + e->describe());
    strings.emplace_back(s->text);
  }
  f->append(std::make_shared<midp::ChoiceGroup>(label, type, strings));
  return 0;
}
int32_t setChoiceFlags(Call& c) {
  auto group = itemAt<midp::ChoiceGroup>(c, 1, "choice group");
  const auto& data = c.need<script::BoolArray>(2)->data;
  // A plain bool array is used because std::vector<bool> packs its bits and cannot back a span of
  // bool. The script's bytes are turned into flags one by one, and any nonzero byte counts as
  // selected.
  std::unique_ptr<bool[]> flags(new bool[data.size()]);
  for (size_t k = 0; k < data.size(); ++k) flags[k] = data[k] != 0;
  group->setSelectedFlags(std::span<const bool>(flags.get(), data.size()));
  return 0;
}
int32_t choiceFlags(Call& c) {
  auto group = itemAt<midp::ChoiceGroup>(c, 1, "choice group");
  // A negative size would become a huge number once cast to size_t, so it is raised to 0 first.
  const size_t n = static_cast<size_t>(std::max(group->size(), 0));
  // The trailing parentheses set the flags to false, so an entry that getSelectedFlags does not
  // write reads as unselected.
  std::unique_ptr<bool[]> flags(new bool[n]());
  group->getSelectedFlags(std::span<bool>(flags.get(), n));
  auto array = script::makeBoolArray(n);
  for (size_t k = 0; k < n; ++k) array->data[k] = flags[k] ? 1 : 0;
  return c.ret(array);
}
int32_t insertStringItem(Call& c) {
  auto f = form(c);
  const int32_t i = c.i(1);
  // An index equal to the size is allowed here, unlike in itemAt, and inserts at the end: a form
  // of 3 items takes 0 to 3.
  if (i < 0 || i > f->size()) {
    throw IndexError("insert at " + std::to_string(i) + " in a form of " + std::to_string(f->size()));
  }
  f->insert(i, std::make_shared<midp::StringItem>(c.str(2), c.str(3)));
  return 0;
}
int32_t showAlert(Call& c) {
  auto alert = std::make_shared<midp::Alert>(c.str(0), c.str(1), nullptr, midp::AlertType::ALARM);
  alert->setTimeout(c.i(2));
  // The listener and the command are in place before the alert is shown, so a pick finds both. The
  // script gets no handle to the alert; it learns of the pick when its VM is resumed.
  alert->setCommandListener(listenerOf(c));
  alert->addCommand(std::make_shared<midp::Command>(u"确认", midp::Command::OK, 0));
  display()->setCurrent(alert);
  return 0;
}
int32_t caret(Call& c) { return itemAt<midp::TextField>(c, 1, "text field")->getCaretPosition(); }

}  // namespace

// The ids are hexadecimal, so 0x006A comes right after 0x0069.
void registerScreens(script::NativeRegistry& r) {
  r.add(0x0061, "newForm", native<newForm>);
  r.add(0x0062, "appendTextField", native<appendTextField>);
  r.add(0x0063, "addCommand", native<addCommand>);
  r.add(0x0064, "show", native<show>);
  r.add(0x0065, "fieldText", native<fieldText>);
  r.add(0x0066, "setFieldText", native<setFieldText>);
  r.add(0x0067, "lastCommand", native<lastCommand>);
  r.add(0x0068, "appendChoiceGroup", native<appendChoiceGroup>);
  r.add(0x0069, "setChoiceFlags", native<setChoiceFlags>);
  r.add(0x006A, "choiceFlags", native<choiceFlags>);
  r.add(0x006B, "insertStringItem", native<insertStringItem>);
  r.add(0x006C, "showAlert", native<showAlert>);
  r.add(0x0070, "caret", native<caret>);
}

}  // namespace qxn::natives
