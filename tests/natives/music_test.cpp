// The music natives through the real VM, on fake music objects: tracks as boxed ids, the answers for tracks that do
// not exist, and play, pause and stop reaching the music object once the GL thread's tasks run.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

#include "midp/music_manager.h"
#include "natives_fixture.h"
#include "platform/files.h"
#include "support/fake_music.h"
#include "support/mp3_fixture.h"
#include "support/native_table.h"
#include "support/temp_dir.h"

namespace qxn::test {
namespace {

namespace fs = std::filesystem;
using midp::MusicManager;
using NA = NativeArg;

// Music runs here without a GL thread: posted tasks collect in a vector until a test calls
// runTasks, so a test can look at the state before and after them.
class MusicNatives : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    MusicManager::resetForTests();
    platform::Files::setHomeRoot(home.path());
    platform::Files::setBundleRoot(bundle.path() / "b");
    // The task list belongs to the fixture, so the poster may be used only while this object
    // lives.
    MusicManager::setPosterForTests([this](std::function<void()> task) { tasks.push_back(std::move(task)); });
    write(bundle.path() / "b" / "nhac" / "a.mp3", mp3Frames({}, 100));
    write(bundle.path() / "x", mp3Frames({}, 100));  // beside the bundle, not in it
  }
  void TearDown() override {
    MusicManager::resetForTests();
    // Members are destroyed after TearDown, so the roots stop pointing at the temporary
    // directories while these still exist.
    platform::Files::setHomeRoot({});
    platform::Files::setBundleRoot({});
    NativesTest::TearDown();
  }
  static void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    // An ofstream does not create missing directories. The temporary stream closes at the end of
    // its statement, so the bytes are written out on return.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void runTasks() {
    while (!tasks.empty()) {
      // A task may post another, which would grow the vector being walked and break the loop. Each
      // batch is therefore moved out first, and the outer loop goes on until no new task appears.
      auto batch = std::move(tasks);
      tasks.clear();
      for (auto& t : batch) t();
    }
  }

  TempDir home, bundle;
  FakeAudio audio;
  std::vector<std::function<void()>> tasks;
};

TEST_F(MusicNatives, ATrackIsItsBoxedIdAndAPlainIntNamesNone) {
  NativeTable t;
  // No runTasks call follows, so these answers must not depend on the posted tasks.
  auto out = t.run({{0x6010, {NA::text(u"nhac/a.mp3")}, std::nullopt},
                    {0x6011, {NA::result(0), NA::text(u""), 0, 1}, 1},
                    {0x6018, {NA::result(0)}, 1},
                    {0x6017, {NA::result(0)}, 1},
                    {0x6018, {1}, 0},
                    {0x601c, {NA::result(0)}, std::nullopt}});
  auto boxed = script::objectIf<script::BoxedInt>(t.object(out[0].value));
  ASSERT_TRUE(boxed);
  // The first track after a reset has id 1, the same number the fifth row passes unboxed; only the
  // box tells them apart.
  EXPECT_EQ(boxed->value, 1);
  EXPECT_EQ(out[1].value, 1);
  EXPECT_EQ(out[2].value, 1);
  EXPECT_EQ(out[3].value, 1);
  EXPECT_EQ(out[4].value, 0);  // the plain int 1 is no boxed track
  EXPECT_GT(out[5].value, 0);
}

TEST_F(MusicNatives, UnknownTracksStillAnswerAsScriptsExpect) {
  NativeTable t;
  // The right kind of box, but no track has been made since the reset, so 42 names none. Three of
  // the natives answer 1 all the same.
  auto unknown = NA::object(script::makeInt(42));
  t.check({{0x6013, {unknown}, 1},
           {0x6014, {unknown}, 1},
           {0x6015, {unknown}, 1},
           {0x6019, {unknown}, 0},
           {0x6016, {unknown}, 0},
           {0x6017, {unknown}, 0},
           {0x6018, {unknown}, 0},
           {0x601a, {unknown, 500}, 0},
           {0x601b, {unknown}, 0},
           {0x601c, {unknown}, 0},
           {0x601d, {}, 0},
           {0x6011, {0, NA::text(u"nhac/a.mp3"), 0, 1}, 0}});
  // An unknown track must not leave work behind for the GL thread.
  EXPECT_TRUE(tasks.empty());
}

TEST_F(MusicNatives, PlayPauseAndStopReachTheMusic) {
  NativeTable t;
  auto out = t.run({{0x6010, {NA::text(u"nhac/a.mp3")}, std::nullopt},
                    {0x6011, {NA::result(0), NA::text(u"nhac/a.mp3"), 7, 0}, std::nullopt}});
  const int32_t id = script::objectAs<script::BoxedInt>(t.object(out[0].value)).value;
  // The play has only been posted so far; the music object is looked at after the tasks have run.
  runTasks();
  ASSERT_EQ(audio.count(), 1u);
  auto music = audio.last();
  EXPECT_EQ(music->plays, 1);
  EXPECT_FALSE(music->looping);  // a2 is not the loop flag
  // A new box with the same id works as well as the one handed out, since tracks go by value and
  // not by object.
  auto track = NA::object(script::makeInt(id));
  t.check({{0x6013, {track}, 1}});
  runTasks();
  EXPECT_EQ(music->pauses, 1);
  t.check({{0x6014, {track}, 1}});
  runTasks();
  // Resuming counts as a second play on the same music object.
  EXPECT_EQ(music->plays, 2);
  // The answer is 0 although the stop does take effect, as the count below shows.
  t.check({{0x6019, {track}, 0}});
  runTasks();
  EXPECT_EQ(music->stops, 1);
  EXPECT_FALSE(MusicManager::isPlaying(id));
}

TEST_F(MusicNatives, ANameOutsideTheBundleReadsNothing) {
  NativeTable t;
  // From the bundle root b this name leads to a real music file beside it, so a missing file
  // cannot be the reason for the 0.
  auto out = t.run({{0x6010, {NA::text(u"../x")}, std::nullopt},
                    {0x6011, {NA::result(0), NA::text(u"../x"), 0, 0}, 0, std::nullopt}});
  runTasks();
  EXPECT_EQ(audio.count(), 0u);
  // Nothing may have been copied into the home directory either; empty directories are allowed.
  for (const auto& e : fs::recursive_directory_iterator(home.path())) EXPECT_FALSE(e.is_regular_file()) << e.path();
}

}  // namespace
}  // namespace qxn::test
