// Concurrency of the game services: snapshots under writers, parallel inflation, ids and timers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/countdown_timer.h"
#include "core/gzip_inflater.h"
#include "core/id_counter.h"
#include "core/ordered_map.h"
#include "midp/record_store.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "support/temp_dir.h"

TEST(OrderedMapThreads, SnapshotsStayConsistentWhileAnotherThreadWrites) {
  // The writer keeps the invariant "value = 2 x key" and keys ascending except for re-puts of key 0 at the end.
  qxn::core::OrderedMap<int, int> m;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 3000; ++round) {
      // Keys run from 0 to 49, so after the first fifty rounds most puts meet an existing key and
      // move it, while the removals and clears make the map shrink under the reader.
      m.put(round % 50, 2 * (round % 50));
      if (round % 7 == 0) m.remove((round * 13) % 50);
      if (round % 500 == 0) m.clear();
    }
    done = true;
  });
  int checked = 0;
  // The second condition guarantees 100 checks even if the writer finishes early; the first keeps
  // the reader going for as long as there are writes to collide with.
  while (!done || checked < 100) {
    auto keys = m.keys();
    // Keys and values come from two separate calls and the writer may get in between, so the two
    // arrays are never matched with each other, only checked one by one.
    auto values = m.values();
    // A private copy taken now is compared with the same snapshot after the yield, which gives the
    // writer time to change the map.
    std::vector<int> copy = *keys;
    // each array is a state the map had: no key twice
    std::set<int> unique(keys->begin(), keys->end());
    EXPECT_EQ(unique.size(), keys->size());
    for (int v : *values) EXPECT_EQ(v % 2, 0);
    int n = m.size();
    if (n > 0) {
      try {
        m.valueAt(n - 1);
      } catch (const qxn::IndexError&) {
        // the writer may have removed it in between; an error, never a bad read
      }
    }
    std::this_thread::yield();
    EXPECT_EQ(*keys, copy) << "a snapshot changed after it was handed out";
    ++checked;
  }
  writer.join();
}

TEST(GzipInflaterThreads, ParallelCallsGetTheirOwnResults) {
  std::vector<std::vector<uint8_t>> inputs, members;
  for (int t = 0; t < 4; ++t) {
    std::vector<uint8_t> data;
    // The multiplier t + 3 gives each thread different data, so a result mixed up between threads
    // cannot pass as the right one.
    for (int i = 0; i < 200000; ++i) data.push_back(static_cast<uint8_t>((i * (t + 3)) % 251 ^ (i >> 9)));
    z_stream z{};
    // Window bits of 31 are 15 for the largest window plus 16, which asks zlib for a gzip header
    // and trailer.
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The whole stream is written by a single deflate call with Z_FINISH, so the buffer must hold
    // the worst case from the start; it is cut to total_out afterwards.
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 32);
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    inputs.push_back(std::move(data));
    members.push_back(std::move(out));
  }
  // Mismatches are counted atomically in the workers and judged once, after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k)
        if (qxn::core::GzipInflater::gunzip(members[t]) != inputs[t]) failures++;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

TEST(IdCounterThreads, NoIdIsHandedOutTwice) {
  qxn::core::IdCounter ids;
  // Each thread appends only to its own inner vector, and the outer one is sized beforehand, so
  // the test needs no lock of its own.
  std::vector<std::vector<int32_t>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) got[t].push_back(ids.nextId());
    });
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), 20000u);
  // With 20000 different ids and 20000 as the highest, the ids run from 1 without a gap.
  EXPECT_EQ(*all.rbegin(), 20000);
}

TEST(CountdownTimerThreads, TimersCreatedDuringPurgesAreKept) {
  using qxn::core::CountdownTimer;
  CountdownTimer::resetForTests();
  std::atomic<bool> done{false};
  std::thread purger([&] {
    while (!done) CountdownTimer::purgeExpired();
  });
  std::vector<int32_t> ids;
  for (int i = 0; i < 2000; ++i) ids.push_back(CountdownTimer::create(-600000));
  // The purger is stopped only after the last create, so purges can overlap the whole run of
  // creations; a timer lost to one of them shows up as no time left below.
  done = true;
  purger.join();
  for (int32_t id : ids) EXPECT_GT(CountdownTimer::remainingMs(id), 0) << id;
  CountdownTimer::resetForTests();
}

TEST(RecordStoreThreads, ConcurrentChangesAllReachTheFile) {
  using qxn::midp::RecordStore;
  qxn::test::TempDir dir;
  // The store's files go under the temporary directory, and the reset after it drops stores left
  // open by earlier tests.
  qxn::platform::Files::setHomeRoot(dir.path());
  RecordStore::resetForTests();
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([t] {
      auto s = RecordStore::openRecordStore(u"chung", true);
      for (int i = 0; i < 40; ++i) {
        // The pair of thread and round number is unique, so 3 x 40 records give 120 different
        // contents and a lost or overwritten one lowers the count.
        std::vector<uint8_t> rec{static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
        s->addRecord(rec, 0, 2);
        // Walking the records while the other threads add theirs puts reads in the race as well as
        // writes.
        auto e = s->enumerateRecords(nullptr, nullptr, false);
        while (e->hasNextElement()) e->nextRecord();
      }
    });
  for (auto& th : threads) th.join();
  // Dropping the open stores and reopening without permission to create makes the counts depend on
  // what was written to the file.
  RecordStore::resetForTests();
  auto s = RecordStore::openRecordStore(u"chung", false);
  EXPECT_EQ(s->getNumRecords(), 120);
  std::set<std::vector<uint8_t>> seen;
  // Record ids start at 1 and go up by one, so each id from 1 to 120 must exist.
  for (int id = 1; id <= 120; ++id) seen.insert(s->getRecord(id));
  EXPECT_EQ(seen.size(), 120u);
  RecordStore::resetForTests();
  qxn::platform::Files::setHomeRoot({});
}
