#pragma once
// The device profile's form: a titled list of items with commands. It neither draws nor takes input; the form
// overlay does both while it is current.
#include <memory>
#include <vector>

#include "midp/command.h"
#include "midp/displayable.h"
#include "midp/item.h"
#include "midp/locked.h"

namespace qxn::midp {

class Form : public Screen {
 public:
  explicit Form(OptText title);
  Form(OptText title, const std::vector<std::shared_ptr<Item>>& items);

  // The same command twice gives two entries; removing takes its first one.
  void addCommand(std::shared_ptr<Command> command) override;
  void removeCommand(std::shared_ptr<Command> command) override;

  // List operations; an index outside the list (0 .. size for insert) throws IndexError, a missing item NullError.
  virtual int append(std::shared_ptr<Item> item);
  // A StringItem without label.
  virtual int appendString(OptText text);
  // Images are not shown: an empty StringItem.
  virtual int appendImage(const std::shared_ptr<gfx::Image>& image);
  virtual void insert(int i, std::shared_ptr<Item> item);
  virtual void set(int i, std::shared_ptr<Item> item);
  virtual void delete_(int i);
  virtual void deleteAll();
  virtual std::shared_ptr<Item> get(int i) const;
  virtual int size() const;
  virtual int getCommandCount() const;
  virtual std::shared_ptr<Command> getCommand(int i) const;
  // The command at index to the listener, when both are there.
  virtual void fireCommand(int index);

  // The overlay's view of the lists.
  std::vector<std::shared_ptr<Item>> items() const { return items_.snapshot(); }
  std::vector<std::shared_ptr<Command>> commands() const { return commands_.snapshot(); }
  // Item i, or none when i is outside the list.
  std::shared_ptr<Item> itemOrNone(int i) const { return items_.getOr(i, nullptr); }

 private:
  LockedList<std::shared_ptr<Item>> items_;
  LockedList<std::shared_ptr<Command>> commands_;
};

}  // namespace qxn::midp
