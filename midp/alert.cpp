/*
 * Stores an alert's text, type and commands in locked holders and moves on to another screen once
 * a command is fired. A button index reaches fireCommand, which tells the listener first and
 * changes the display afterwards. Null commands are refused on adding, so the list holds real
 * ones.
 */
#include "midp/alert.h"

#include "midp/display.h"

namespace qxn::midp {

struct AlertTypes {
  // Never destroyed: alerts made by scripts may hold them until the process ends.
  static const AlertType* make() { return new AlertType(); }
};

const AlertType* const AlertType::ALARM = AlertTypes::make();
const AlertType* const AlertType::CONFIRMATION = AlertTypes::make();
const AlertType* const AlertType::ERROR = AlertTypes::make();
const AlertType* const AlertType::INFO = AlertTypes::make();
const AlertType* const AlertType::WARNING = AlertTypes::make();

Alert::Alert(OptText title) { setTitle(std::move(title)); }

Alert::Alert(OptText title, OptText text, const std::shared_ptr<gfx::Image>&, const AlertType* type)
    : Alert(std::move(title)) {
  text_.set(std::move(text));
  type_.set(type);
}

void Alert::addCommand(std::shared_ptr<Command> command) {
  if (!command) throw NullError("Alert.addCommand: khong co lenh");
  commands_.append(std::move(command));
}

void Alert::removeCommand(std::shared_ptr<Command> command) { commands_.removeFirst(command); }

void Alert::fireCommand(int index) {
  if (std::shared_ptr<CommandListener> listener = getCommandListener()) {
    if (std::shared_ptr<Command> command = commands_.getOr(index, nullptr))
      listener->commandAction(command, weak_from_this().lock());
  }
  // Read after the listener has returned, so a setNext made inside commandAction already counts.
  // When there is a next screen, it also replaces one the listener made current.
  std::shared_ptr<Displayable> next = next_.get();
  if (!next) return;
  if (std::shared_ptr<Display> display = Display::existing()) display->setCurrent(std::move(next));
}

}  // namespace qxn::midp
