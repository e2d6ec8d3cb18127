#include "core/ordered_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"

using Map = qxn::core::OrderedMap<std::u16string, int>;
using Keys = std::vector<std::u16string>;

TEST(OrderedMap, KeepsInsertionOrderAndMovesReputKeys) {
  Map m;
  m.put(u"a", 1), m.put(u"b", 2), m.put(u"c", 3);
  EXPECT_EQ(*m.keys(), (Keys{u"a", u"b", u"c"}));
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
  EXPECT_EQ(m.get(u"b"), 0);
  EXPECT_THROW(m.keyAt(3), qxn::IndexError);
  EXPECT_THROW(m.valueAt(-1), qxn::IndexError);
}

TEST(OrderedMap, SnapshotsAreSharedUntilAChangeAndNeverChange) {
  Map m;
  m.put(u"a", 1), m.put(u"b", 2), m.put(u"c", 3);
  auto k1 = m.keys();
  auto v1 = m.values();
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
  EXPECT_THROW(m.put(1, nullptr), qxn::NullError);
  ASSERT_TRUE(m.get(1));
  EXPECT_EQ(*m.get(1), 5);
  EXPECT_EQ(m.get(2), nullptr);
}
