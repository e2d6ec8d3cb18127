#pragma once
// The device profile's screens: the abstract Displayable every screen derives from, and Screen, the base of the
// form and the alert. Every displayable covers the fixed 1520 x 720 virtual screen.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qxn::midp {

class Command;
class CommandListener;

class Displayable : public std::enable_shared_from_this<Displayable> {
 public:
  virtual ~Displayable() = default;
  virtual int getWidth() const { return 1520; }
  virtual int getHeight() const { return 720; }
  // A canvas keeps no commands; the form and the alert keep their lists.
  virtual void addCommand(std::shared_ptr<Command>) {}
  virtual void removeCommand(std::shared_ptr<Command>) {}
  virtual void setCommandListener(std::shared_ptr<CommandListener> listener);
  virtual std::shared_ptr<CommandListener> getCommandListener() const;
  // Whether the display exists and this is its current displayable.
  virtual bool isShown() const;

 private:
  mutable std::mutex mutex_;  // the listener is set on the game thread and read on the command threads
  std::shared_ptr<CommandListener> listener_;
};

class Screen : public Displayable {
 public:
  Screen() = default;
  virtual std::optional<std::u16string> getTitle() const;
  virtual void setTitle(std::optional<std::u16string> title);

 private:
  mutable std::mutex titleMutex_;
  std::optional<std::u16string> title_;
};

}  // namespace qxn::midp
