/*
 * Holds a form's items and commands in two locked lists and passes a chosen command to the
 * listener. The ways of adding an item go through required, so the lists never take a null item.
 * fireCommand works from an index that may be older than the list, and does nothing when listener
 * or command is missing.
 */
#include "midp/form.h"

namespace qxn::midp {
namespace {

std::shared_ptr<Item> required(std::shared_ptr<Item> item) {
  if (!item) throw NullError("Form: khong co item");
  return item;
}

}  // namespace

Form::Form(OptText title) { setTitle(std::move(title)); }

Form::Form(OptText title, const std::vector<std::shared_ptr<Item>>& items) : Form(std::move(title)) {
  // A null item throws here and the form is never made. During construction this calls Form's own
  // append, not an override in a derived class.
  for (const auto& item : items) append(item);
}

void Form::addCommand(std::shared_ptr<Command> command) {
  if (!command) throw NullError("Form.addCommand: khong co lenh");
  commands_.append(std::move(command));
}

void Form::removeCommand(std::shared_ptr<Command> command) { commands_.removeFirst(command); }

int Form::append(std::shared_ptr<Item> item) { return items_.append(required(std::move(item))); }

int Form::appendString(OptText text) { return append(std::make_shared<StringItem>(std::nullopt, std::move(text))); }

int Form::appendImage(const std::shared_ptr<gfx::Image>&) {
  return append(std::make_shared<StringItem>(std::nullopt, std::u16string()));
}

void Form::insert(int i, std::shared_ptr<Item> item) { items_.insert(i, required(std::move(item))); }

void Form::set(int i, std::shared_ptr<Item> item) { items_.set(i, required(std::move(item))); }

void Form::delete_(int i) { items_.removeAt(i); }

void Form::deleteAll() { items_.clear(); }

std::shared_ptr<Item> Form::get(int i) const { return items_.get(i); }

int Form::size() const { return items_.size(); }

int Form::getCommandCount() const { return commands_.size(); }

std::shared_ptr<Command> Form::getCommand(int i) const { return commands_.get(i); }

void Form::fireCommand(int index) {
  std::shared_ptr<CommandListener> listener = getCommandListener();
  if (!listener) return;
  // getOr answers null for an index outside the list, where getCommand would throw.
  std::shared_ptr<Command> command = commands_.getOr(index, nullptr);
  if (!command) return;
  listener->commandAction(command, weak_from_this().lock());
}

}  // namespace qxn::midp
