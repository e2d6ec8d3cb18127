// The music manager under three threads at once: the game thread asks, the GL thread runs the tasks, and music
// objects complete from threads of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "midp/music_manager.h"
#include "platform/files.h"
#include "support/fake_music.h"
#include "support/mp3_fixture.h"
#include "support/temp_dir.h"

namespace qxn::midp {
namespace {

// Thread timing differs from run to run, so the closing checks only bound the counts. What the
// test mainly shows is that 300 rounds end without a crash or a hang.
TEST(MusicManagerThreadsTest, GameThreadGlThreadAndCompletionsTogether) {
  test::TempDir home, bundle;
  MusicManager::resetForTests();
  platform::Files::setHomeRoot(home.path());
  platform::Files::setBundleRoot(bundle.path());
  {
    auto frames = test::mp3Frames({}, 20);
    std::ofstream(bundle.path() / "a.mp3", std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size()));
  }
  test::FakeAudio audio;
  std::mutex queueMutex;
  std::deque<std::function<void()>> queue;
  MusicManager::setPosterForTests([&](std::function<void()> task) {
    std::lock_guard lock(queueMutex);
    queue.push_back(std::move(task));
  });
  std::atomic<bool> done{false};

  // The task is moved out under the lock but run after it is let go, so a task that posts another
  // one does not lock queueMutex twice, and the game thread can post meanwhile.
  std::thread gl([&] {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(queueMutex);
        if (!queue.empty()) {
          task = std::move(queue.front());
          queue.pop_front();
        }
      }
      if (task)
        task();
      else if (done)
        break;
      else
        std::this_thread::yield();
    }
  });
  std::thread ends([&] {
    // This index into the list of made objects only grows, so each object is completed at most
    // once, even if its track was released before.
    size_t seen = 0;
    while (!done) {
      auto made = audio.made();
      for (; seen < made.size(); seen++) made[seen]->completeFromOwnThread();
      std::this_thread::yield();
    }
  });

  // The moduli 2, 3, 5 and 7 share no factor, so the flag pattern repeats after 210 rounds and 300
  // rounds meet every combination. Even rounds leave track a unreleased.
  for (int round = 0; round < 300; round++) {
    const int32_t a = MusicManager::createTrack("a.mp3"), b = MusicManager::createTrack("a.mp3");
    MusicManager::play(a, "", round % 3 == 0);
    MusicManager::play(b, "", false);
    MusicManager::setSuspended(round % 5 == 0);
    MusicManager::stop(a);
    MusicManager::resume(a);
    MusicManager::seek(b, 10);
    (void)MusicManager::positionMs(b);
    if (round % 2) MusicManager::release(a);
    MusicManager::release(b);
    if (round % 7 == 0) MusicManager::stopAll();
  }
  // Both threads use locals of this test by reference, so they are joined before the resets and
  // before those locals go.
  done = true;
  gl.join();
  ends.join();
  MusicManager::setSuspended(false);
  EXPECT_GE(MusicManager::liveMusicCount(), 0);
  EXPECT_GT(audio.count(), 0u);
  MusicManager::resetForTests();
  platform::Files::setHomeRoot({});
  platform::Files::setBundleRoot({});
}

}  // namespace
}  // namespace qxn::midp
