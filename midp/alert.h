#pragma once
// The device profile's alert: a titled text with commands. Nothing counts its timeout down: it stays current until
// one of its commands is fired, which then shows the next displayable.
#include <memory>
#include <vector>

#include "midp/command.h"
#include "midp/displayable.h"
#include "midp/item.h"
#include "midp/locked.h"

namespace qxn::midp {

// Five distinct constants; only their identity is used (no sound).
class AlertType {
 public:
  static const AlertType* const ALARM;
  static const AlertType* const CONFIRMATION;
  static const AlertType* const ERROR;
  static const AlertType* const INFO;
  static const AlertType* const WARNING;
  AlertType(const AlertType&) = delete;
  AlertType& operator=(const AlertType&) = delete;

 private:
  AlertType() = default;
  friend struct AlertTypes;
};

class Alert : public Screen {
 public:
  static constexpr int FOREVER = -2;

  explicit Alert(OptText title);
  // The image is not kept.
  Alert(OptText title, OptText text, const std::shared_ptr<gfx::Image>& image, const AlertType* type);

  void addCommand(std::shared_ptr<Command> command) override;
  void removeCommand(std::shared_ptr<Command> command) override;

  virtual void setString(OptText text) { text_.set(std::move(text)); }
  virtual OptText getString() const { return text_.get(); }
  virtual void setTimeout(int timeout) { timeout_.set(timeout); }
  virtual int getTimeout() const { return timeout_.get(); }
  virtual void setType(const AlertType* type) { type_.set(type); }
  virtual const AlertType* getType() const { return type_.get(); }
  virtual int getCommandCount() const { return commands_.size(); }
  // IndexError outside the list.
  virtual std::shared_ptr<Command> getCommand(int i) const { return commands_.get(i); }
  // The command at index to the listener when both are there; then, in any case, the next displayable becomes
  // current when there is one and the display exists.
  virtual void fireCommand(int index);

  // What to show after a command (none allowed).
  void setNext(std::shared_ptr<Displayable> next) { next_.set(std::move(next)); }
  std::shared_ptr<Displayable> next() const { return next_.get(); }
  std::vector<std::shared_ptr<Command>> commands() const { return commands_.snapshot(); }

 private:
  LockedValue<OptText> text_;
  LockedValue<const AlertType*> type_{nullptr};
  LockedValue<int> timeout_{FOREVER};
  LockedValue<std::shared_ptr<Displayable>> next_;
  LockedList<std::shared_ptr<Command>> commands_;
};

}  // namespace qxn::midp
