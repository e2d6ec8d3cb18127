/*
 * Checks a map that keeps its entries in insertion order, reachable by key and by index, and hands
 * out its keys and values as shared snapshots. The first tests run on one thread and fix the
 * order, the renumbering after a removal and the life of a snapshot across changes. The last one
 * uses values whose destructors call back into the map, so it fails if a value is destroyed while
 * the map's lock is held.
 */
#include "core/ordered_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"

using Map = qxn::core::OrderedMap<std::u16string, int>;
using Keys = std::vector<std::u16string>;

TEST(OrderedMap, KeepsInsertionOrderAndMovesReputKeys) {
  Map m;
  m.put(u"a", 1), m.put(u"b", 2), m.put(u"c", 3);
  EXPECT_EQ(*m.keys(), (Keys{u"a", u"b", u"c"}));
  // Putting a key that is already there moves it to the end instead of keeping its old place, so b
  // and c each slide down by one index.
  m.put(u"a", 9);
  EXPECT_EQ(*m.keys(), (Keys{u"b", u"c", u"a"}));
  EXPECT_EQ(*m.values(), (std::vector<int>{2, 3, 9}));
  EXPECT_EQ(m.indexOf(u"a"), 2);
  EXPECT_EQ(m.keyAt(0), u"b");
  EXPECT_EQ(m.valueAt(2), 9);
  EXPECT_EQ(m.get(u"c"), 3);
  EXPECT_EQ(m.size(), 3);
}

TEST(OrderedMap, RemoveRenumbersTheRest) {
  Map m;
  m.put(u"a", 1), m.put(u"b", 2), m.put(u"c", 3), m.put(u"d", 4);
  m.remove(u"b");
  EXPECT_EQ(*m.keys(), (Keys{u"a", u"c", u"d"}));
  EXPECT_EQ(m.indexOf(u"c"), 1);
  EXPECT_EQ(m.indexOf(u"d"), 2);
  EXPECT_EQ(m.indexOf(u"b"), -1);
  // A missing key gives the value type's default, 0 here, so get alone cannot tell it from a
  // stored 0; indexOf can, with -1.
  EXPECT_EQ(m.get(u"b"), 0);
  EXPECT_THROW(m.keyAt(3), qxn::IndexError);
  EXPECT_THROW(m.valueAt(-1), qxn::IndexError);
}

TEST(OrderedMap, SnapshotsAreSharedUntilAChangeAndNeverChange) {
  Map m;
  m.put(u"a", 1), m.put(u"b", 2), m.put(u"c", 3);
  auto k1 = m.keys();
  auto v1 = m.values();
  // Pointers are compared, not contents: with no change in between, the same array must be handed
  // out again rather than a new copy.
  EXPECT_EQ(m.keys().get(), k1.get());
  EXPECT_EQ(m.values().get(), v1.get());
  m.put(u"d", 4);
  auto k2 = m.keys();
  EXPECT_NE(k2.get(), k1.get());
  EXPECT_EQ(*k1, (Keys{u"a", u"b", u"c"}));
  EXPECT_EQ(k2->size(), 4u);
  m.remove(u"absent");  // no entry changes, but the snapshots are rebuilt
  EXPECT_NE(m.keys().get(), k2.get());
  EXPECT_EQ(*m.keys(), *k2);
  m.clear();
  EXPECT_EQ(m.size(), 0);
  EXPECT_TRUE(m.keys()->empty());
  EXPECT_TRUE(m.values()->empty());
  EXPECT_EQ(v1->size(), 3u);
}

TEST(OrderedMap, NullValuesAreRefused) {
  qxn::core::OrderedMap<int, std::shared_ptr<int>> m;
  m.put(1, std::make_shared<int>(5));
  // The refusal must come before the old entry is touched, since key 1 still has its 5 afterwards.
  EXPECT_THROW(m.put(1, nullptr), qxn::NullError);
  ASSERT_TRUE(m.get(1));
  EXPECT_EQ(*m.get(1), 5);
  EXPECT_EQ(m.get(2), nullptr);
}

namespace {
// A value whose destructor asks the map for its size from another thread, as a script's cleanup on a network job
// thread might; the answer must come while the destructor runs.
struct Probe;
using ProbeMap = qxn::core::OrderedMap<int, std::shared_ptr<Probe>>;
struct Probe {
  Probe(std::shared_ptr<ProbeMap> m, std::shared_ptr<std::atomic<int>> a) : map(std::move(m)), answered(std::move(a)) {}
  std::shared_ptr<ProbeMap> map;
  std::shared_ptr<std::atomic<int>> answered;
  ~Probe() {
    auto reply = std::make_shared<std::promise<int>>();
    std::future<int> size = reply->get_future();
    // The thread is detached and owns the map and the promise through its own pointers, so a late
    // answer after the two-second wait still finds both alive.
    std::thread([m = map, reply] { reply->set_value(m->size()); }).detach();
    if (size.wait_for(std::chrono::seconds(2)) == std::future_status::ready) (*answered)++;
    map->size();  // and from its own thread
  }
};
}  // namespace

TEST(OrderedMap, RemovedValuesAreReleasedAfterTheLock) {
  auto map = std::make_shared<ProbeMap>();
  auto answered = std::make_shared<std::atomic<int>>(0);
  // Each value points back at the map that holds it, a cycle that only removing the entries
  // breaks; the clear below is what frees the map in the end.
  auto add = [&](int k) { map->put(k, std::make_shared<Probe>(map, answered)); };
  add(1), add(2), add(3);
  map->values();  // a snapshot holds the values as well
  map->remove(1);
  add(2);  // replacing releases the old value
  map->clear();
  // Four destructors got their answer in time: key 1 removed, the first value of key 2 replaced,
  // then key 3 and the new key 2 cleared.
  EXPECT_EQ(answered->load(), 4);
  EXPECT_EQ(map->size(), 0);
}
