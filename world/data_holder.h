#pragma once
// A table of named objects that scripts keep on the world, the scene layer and each unit. Names and values are
// never none: a none name or value fails with an error and changes nothing.
#include <map>
#include <mutex>
#include <string>

#include "script/object.h"

namespace qxn::world {

class DataHolder {
 public:
  virtual ~DataHolder() = default;
  // None when absent.
  virtual script::Ref getData(const std::u16string& name) = 0;
  // Replaces; NullError for a none value.
  virtual void putData(const std::u16string& name, script::Ref value) = 0;
  virtual void removeData(const std::u16string& name) = 0;

  // A script's name argument: NullError for none, KindError for anything but a string.
  static const std::u16string& nameOf(const script::Ref& name);
};

// The storage behind a holder. Locked: the world's table is also read by the loader thread.
class DataTable {
 public:
  script::Ref get(const std::u16string& name) const;
  void put(const std::u16string& name, script::Ref value);
  void remove(const std::u16string& name);
  // Removes and answers the entry (none when absent).
  script::Ref take(const std::u16string& name);
  size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::u16string, script::Ref> entries_;
};

}  // namespace qxn::world
