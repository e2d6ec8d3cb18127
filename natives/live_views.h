#pragma once
// Read-only live views of toolkit collections handed to scripts: a container's child list and a program's window
// table. Each read sees the collection as it is now; nothing writes through a view (the toolkit's own operations
// keep parent links, depths and the registry's order), so the collection natives read a view like their own
// VectorObject and MapObject but refuse to write into one, as the wrong kind.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script/object.h"

namespace qxn::natives {

class ListView : public script::HostObject {
 public:
  explicit ListView(std::function<std::vector<script::Ref>()> read) : read_(std::move(read)) {}
  std::string describe() const override { return "Vector (read-only view)"; }
  std::vector<script::Ref> snapshot() const { return read_(); }
  int32_t size() const { return static_cast<int32_t>(read_().size()); }
  // IndexError outside the current list.
  script::Ref at(int64_t i) const;

 private:
  std::function<std::vector<script::Ref>()> read_;
};

// An ordered map read live: a program's windows (keys and values the same objects, front last), the program
// registry (boxed ids to programs, load order) or a text panel's line keys and texts.
class MapView : public script::HostObject {
 public:
  using Entries = std::vector<std::pair<script::Ref, script::Ref>>;
  // Each key is its own value.
  explicit MapView(std::function<std::vector<script::Ref>()> read);
  // Keys to values; a key is matched as the scripts' maps match it (boxed ints and strings by value).
  static std::shared_ptr<MapView> ofEntries(std::function<Entries()> read);
  std::string describe() const override { return "Hashtable (read-only view)"; }
  std::vector<script::Ref> keys() const;
  std::vector<script::Ref> values() const;
  int32_t size() const { return static_cast<int32_t>(read_().size()); }
  // The value under the key, null when absent.
  script::Ref get(const script::Ref& key) const;

 private:
  struct FromEntries {};
  MapView(FromEntries, std::function<Entries()> read) : read_(std::move(read)) {}
  std::function<Entries()> read_;
};

}  // namespace qxn::natives
