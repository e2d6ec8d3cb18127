#pragma once
// The device profile's screen command and its listener. A command reaches its listener only through the form
// overlay: the player chooses it, a "qxn-lenh" thread fires it on the shown form or alert.
#include <memory>
#include <optional>
#include <string>

namespace qxn::midp {

class Displayable;

class Command {
 public:
  static constexpr int SCREEN = 1, BACK = 2, CANCEL = 3, OK = 4, HELP = 5, STOP = 6, EXIT = 7, ITEM = 8;

  // Stored as given: neither the type nor the priority is checked.
  Command(std::optional<std::u16string> label, int commandType, int priority)
      : label_(std::move(label)), commandType_(commandType), priority_(priority) {}
  // The long label is dropped.
  Command(std::optional<std::u16string> shortLabel, std::optional<std::u16string> /*longLabel*/, int commandType,
          int priority)
      : Command(std::move(shortLabel), commandType, priority) {}
  virtual ~Command() = default;

  virtual std::optional<std::u16string> getLabel() const { return label_; }
  virtual std::optional<std::u16string> getLongLabel() const { return label_; }
  virtual int getCommandType() const { return commandType_; }
  virtual int getPriority() const { return priority_; }

 private:
  const std::optional<std::u16string> label_;
  const int commandType_;
  const int priority_;
};

class CommandListener {
 public:
  virtual ~CommandListener() = default;
  // On the command's own thread.
  virtual void commandAction(const std::shared_ptr<Command>& command, const std::shared_ptr<Displayable>& screen) = 0;
};

}  // namespace qxn::midp
