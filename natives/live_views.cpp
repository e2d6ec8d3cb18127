/*
 * Answers script look-ups by calling the stored reader once per call and working on the vector it
 * returns, so two calls in a row may see different contents.
 */
#include "natives/live_views.h"

#include "script/host_objects.h"

namespace qxn::natives {

script::Ref ListView::at(int64_t i) const {
  auto items = read_();
  // The negative test comes first because -1 cast to unsigned would be huge; with 3 items, 0 to 2
  // pass.
  if (i < 0 || static_cast<uint64_t>(i) >= items.size()) script::throwIndex(i, items.size());
  return items[static_cast<size_t>(i)];
}

MapView::MapView(std::function<std::vector<script::Ref>()> read)
    : read_([read = std::move(read)] {
        Entries entries;
        for (script::Ref& item : read()) entries.emplace_back(item, item);
        return entries;
      }) {}

std::shared_ptr<MapView> MapView::ofEntries(std::function<Entries()> read) {
  return std::shared_ptr<MapView>(new MapView(FromEntries{}, std::move(read)));
}

std::vector<script::Ref> MapView::keys() const {
  std::vector<script::Ref> out;
  for (auto& [key, value] : read_()) out.push_back(key);
  return out;
}

std::vector<script::Ref> MapView::values() const {
  std::vector<script::Ref> out;
  for (auto& [key, value] : read_()) out.push_back(value);
  return out;
}

script::Ref MapView::get(const script::Ref& key) const {
  // A linear scan: where equal keys repeat, the first entry wins.
  for (auto& [k, value] : read_())
    if (script::sameValue(k, key)) return value;
  return nullptr;
}

}  // namespace qxn::natives
