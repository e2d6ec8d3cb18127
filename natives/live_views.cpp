#include "natives/live_views.h"

namespace qxn::natives {

script::Ref ListView::at(int64_t i) const {
  auto items = read_();
  if (i < 0 || static_cast<uint64_t>(i) >= items.size()) script::throwIndex(i, items.size());
  return items[static_cast<size_t>(i)];
}

script::Ref MapView::get(const script::Ref& key) const {
  for (auto& k : read_())
    if (k == key) return k;
  return nullptr;
}

script::Ref KeyedMapView::get(const script::Ref& key) const {
  for (auto& [k, v] : read_())
    if (k == key) return v;
  return nullptr;
}

}  // namespace qxn::natives
