// The music manager on fake music objects: what the scripts ask, what the GL-thread tasks then do, the trim rule,
// completions, the background suspension, the byte sources and the cache files; and the MP3 duration scan.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <sys/resource.h>

#include <csignal>

#include <fstream>
#include <functional>
#include <vector>

#include "midp/music_manager.h"
#include "platform/files.h"
#include "support/capture_stream.h"
#include "support/fake_music.h"
#include "support/mp3_fixture.h"
#include "support/temp_dir.h"

namespace qxn::midp {
namespace {

namespace fs = std::filesystem;
using test::FakeMusic;

// Replaces old content. The stream is a temporary, closed at the end of the statement, so the next
// step can read the bytes.
void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const fs::path& p) {
  return platform::Files::readAll(p).value_or(std::vector<uint8_t>{});
}

// A byte source in memory. A name it doesn't hold gives nullopt, while throws makes every read
// fail with an exception, so a test can tell absent from broken.
class MapSource : public core::ResourceSource {
 public:
  std::optional<std::vector<uint8_t>> readResource(const std::string& name) override {
    if (throws) throw std::runtime_error("store failed");
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::vector<uint8_t>> files;
  bool throws = false;
};

// Fixture that acts as the GL thread: the manager's posted tasks wait in a list until runTasks, so
// a test can check what a script sees before and after the audio work. The music objects are fakes
// that count their calls.
class MusicManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MusicManager::resetForTests();
    platform::Files::setHomeRoot(home.path());
    platform::Files::setBundleRoot(bundle.path());
    MusicManager::setPosterForTests([this](std::function<void()> task) { tasks.push_back(std::move(task)); });
    // A frame holds 1152 samples at 44100 Hz, 26.12 ms: 100 frames last 2612 ms and 50 last 1306,
    // the numbers the duration checks expect.
    writeFile(bundle.path() / "nhac" / "a.mp3", test::mp3Frames({}, 100));
    writeFile(bundle.path() / "b.mp3", test::mp3Frames({}, 50));
  }
  void TearDown() override {
    MusicManager::resetForTests();
    platform::Files::setHomeRoot({});
    platform::Files::setBundleRoot({});
  }
  // The GL thread's turn: every task posted so far, in order.
  void runTasks() {
    while (!tasks.empty()) {
      // A running task may post another. Moving the list out first keeps push_back from
      // invalidating the loop's iterators, and the outer loop then runs the new ones.
      auto batch = std::move(tasks);
      tasks.clear();
      for (auto& t : batch) t();
    }
  }
  std::shared_ptr<FakeMusic> musicFor(int32_t) { return audio.last(); }

  test::TempDir home, bundle;
  test::FakeAudio audio;
  std::vector<std::function<void()>> tasks;
  test::CapturedLog log{platform::Log::out()};
};

TEST_F(MusicManagerTest, UnknownIdsDoNothingAndPostNothing) {
  EXPECT_FALSE(MusicManager::play(7, "nhac/a.mp3", false));
  MusicManager::pause(7);
  MusicManager::resume(7);
  MusicManager::stop(7);
  MusicManager::seek(7, 100);
  MusicManager::release(7);
  EXPECT_EQ(MusicManager::positionMs(7), 0);
  EXPECT_EQ(MusicManager::durationMs(7), 0);
  EXPECT_FALSE(MusicManager::isPlaying(7));
  EXPECT_FALSE(MusicManager::isLooping(7));
  EXPECT_TRUE(tasks.empty());
}

TEST_F(MusicManagerTest, PlayCachesTheFileAndStartsOnTheGlThread) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  EXPECT_EQ(id, 1);
  EXPECT_EQ(MusicManager::createTrack("b.mp3"), 2);
  ASSERT_TRUE(MusicManager::play(id, "", true));  // empty: the track's own file
  EXPECT_TRUE(log.hasLine("[am] phat nhac/a.mp3 lap"));
  EXPECT_TRUE(MusicManager::isPlaying(id));  // before any sound
  EXPECT_TRUE(MusicManager::isLooping(id));
  // The length is known before any music object exists, so it has to come from the file's bytes,
  // not from the player.
  EXPECT_EQ(MusicManager::durationMs(id), 2612);
  EXPECT_EQ(audio.count(), 0u);
  runTasks();
  ASSERT_EQ(audio.count(), 1u);
  auto m = audio.last();
  // The player is given a copy in the cache folder, not the bundle's own file; the copy must match
  // it byte for byte.
  EXPECT_EQ(m->file, platform::Files::localRoot() / "am" / MusicManager::cacheFileName("nhac/a.mp3"));
  EXPECT_EQ(readFile(m->file), readFile(bundle.path() / "nhac" / "a.mp3"));
  EXPECT_TRUE(m->looping);
  EXPECT_EQ(m->plays, 1);
  EXPECT_EQ(MusicManager::liveMusicCount(), 1);
  MusicManager::pause(id);
  EXPECT_FALSE(MusicManager::isPlaying(id));
  runTasks();
  EXPECT_EQ(m->pauses, 1);
}

TEST_F(MusicManagerTest, OnlyTheLastOfTwoPlaysBeforeAFrameStarts) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  ASSERT_TRUE(MusicManager::play(id, "nhac/a.mp3", false));
  // The second play comes before the first one's task has run, so the first must create nothing;
  // 1306 ms is 50 x 1152 / 44100 s, the length of b.mp3.
  ASSERT_TRUE(MusicManager::play(id, "b.mp3", false));
  runTasks();
  ASSERT_EQ(audio.count(), 1u);
  EXPECT_EQ(MusicManager::durationMs(id), 1306);
  EXPECT_NE(audio.last()->file.string().find("b.mp3"), std::string::npos);
}

TEST_F(MusicManagerTest, PlayThenStopMakesNoMusic) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  ASSERT_TRUE(MusicManager::play(id, "", false));
  // The play's task is already queued; when it runs it must notice that the track is no longer
  // wanted.
  MusicManager::stop(id);
  EXPECT_FALSE(MusicManager::isPlaying(id));
  runTasks();
  EXPECT_EQ(audio.count(), 0u);
}

TEST_F(MusicManagerTest, ResumeOfATrackThatNeverPlayedPlaysItsFile) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  // No object exists to resume, so this has to act like a play of the file given to createTrack.
  MusicManager::resume(id);
  EXPECT_TRUE(MusicManager::isPlaying(id));
  runTasks();
  ASSERT_EQ(audio.count(), 1u);
  EXPECT_EQ(audio.last()->plays, 1);
}

TEST_F(MusicManagerTest, BackgroundHoldsMusicAndReturnsIt) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  MusicManager::setSuspended(true);
  ASSERT_TRUE(MusicManager::play(id, "", false));
  runTasks();
  auto m = audio.last();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->plays, 0);  // created paused
  // No runTasks here: setSuspended acts on the live objects at once, while script calls go through
  // posted tasks.
  MusicManager::setSuspended(false);
  EXPECT_EQ(m->plays, 1);
  MusicManager::setSuspended(true);
  EXPECT_EQ(m->pauses, 1);
  MusicManager::resume(id);  // wanted, but held while in the background
  runTasks();
  EXPECT_EQ(m->plays, 1);
  MusicManager::setSuspended(false);
  EXPECT_EQ(m->plays, 2);
}

TEST_F(MusicManagerTest, ATrackResumedInTheBackgroundSoundsOnReturn) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  ASSERT_TRUE(MusicManager::play(id, "", false));
  runTasks();
  auto m = audio.last();
  ASSERT_TRUE(m);
  m->setPosition(1.5f);
  MusicManager::pause(id);  // paused by the script, before the app leaves
  runTasks();
  MusicManager::setSuspended(true);
  MusicManager::resume(id);
  runTasks();
  // isPlaying tells what the script wants, not what is heard: true here while the object stays
  // silent.
  EXPECT_TRUE(MusicManager::isPlaying(id));
  EXPECT_EQ(m->plays, 1);  // silent while in the background
  MusicManager::setSuspended(false);
  EXPECT_EQ(m->plays, 2);
  EXPECT_FLOAT_EQ(m->getPosition(), 1.5f);  // from where it was
  // a resume posted before the app left, run after
  MusicManager::pause(id);
  runTasks();
  // The task runs after the suspension begins, so it must check the state when it runs, not when
  // it was posted.
  MusicManager::resume(id);
  MusicManager::setSuspended(true);
  runTasks();
  EXPECT_EQ(m->plays, 2);
  MusicManager::setSuspended(false);
  EXPECT_EQ(m->plays, 3);
}

TEST_F(MusicManagerTest, ANaturalEndCompletesOnceAndResumePlaysAgain) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  ASSERT_TRUE(MusicManager::play(id, "", false));
  runTasks();
  auto m = audio.last();
  // isPlaying turns false as soon as the end is reported; the checks of the count and the disposal
  // wait for the GL tasks.
  m->completeFromOwnThread();
  EXPECT_FALSE(MusicManager::isPlaying(id));
  runTasks();
  EXPECT_EQ(MusicManager::completedCount.load(), 1);
  EXPECT_EQ(m->disposed, 1);
  EXPECT_EQ(MusicManager::positionMs(id), 0);
  EXPECT_EQ(MusicManager::durationMs(id), 2612);
  EXPECT_EQ(MusicManager::liveMusicCount(), 0);
  // With no object left, resume builds a new one: the count goes to 2.
  MusicManager::resume(id);
  runTasks();
  EXPECT_EQ(audio.count(), 2u);
  EXPECT_EQ(audio.last()->plays, 1);
}

TEST_F(MusicManagerTest, AnOldObjectsLateEndChangesNothing) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  ASSERT_TRUE(MusicManager::play(id, "", false));
  runTasks();
  auto first = audio.last();
  ASSERT_TRUE(MusicManager::play(id, "", false));
  runTasks();
  auto second = audio.last();
  ASSERT_NE(first, second);
  // The end must be matched to the object that sent it; matched by track id alone, it would end
  // the second one, still playing.
  first->completeFromOwnThread();
  runTasks();
  EXPECT_TRUE(MusicManager::isPlaying(id));
  EXPECT_EQ(MusicManager::completedCount.load(), 0);
  EXPECT_EQ(second->disposed, 0);
}

TEST_F(MusicManagerTest, ALoopingTrackNeverCompletes) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  ASSERT_TRUE(MusicManager::play(id, "", true));
  runTasks();
  audio.last()->completeFromOwnThread();
  runTasks();
  EXPECT_TRUE(MusicManager::isPlaying(id));
  EXPECT_EQ(MusicManager::completedCount.load(), 0);
}

// With 12 live objects, the thirteenth start lets go of every non-looping track that is not wanted, and every
// wanted non-looping one that does not play; looping and playing ones stay, and the new one is made in any case.
TEST_F(MusicManagerTest, TheTrimRuleAtTwelve) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 12; i++) {
    ids.push_back(MusicManager::createTrack("nhac/a.mp3"));
    ASSERT_TRUE(MusicManager::play(ids.back(), "", i < 3));  // 0-2 loop
  }
  runTasks();
  ASSERT_EQ(MusicManager::liveMusicCount(), 12);
  // Tasks run in the order they were posted, so made[i] belongs to ids[i].
  auto made = audio.made();
  MusicManager::pause(ids[3]);  // not wanted
  MusicManager::pause(ids[0]);  // looping: kept even though not wanted
  runTasks();
  made[4]->playing = false;  // wanted but silent
  made[5]->failIsPlaying = true;  // a failing question counts as silent
  const int32_t extra = MusicManager::createTrack("b.mp3");
  ASSERT_TRUE(MusicManager::play(extra, "", false));
  runTasks();
  EXPECT_EQ(MusicManager::trimmedCount.load(), 3);
  for (int i : {3, 4, 5}) {
    EXPECT_EQ(made[i]->disposed, 1) << i;
    // Trimming also clears the wish to play, so 4 and 5 don't claim to be playing without an
    // object.
    EXPECT_FALSE(MusicManager::isPlaying(ids[i])) << i;
  }
  for (int i : {0, 1, 2, 6, 11}) EXPECT_EQ(made[i]->disposed, 0) << i;
  // 12 live, less 3 trimmed, plus the new one makes 10.
  EXPECT_EQ(MusicManager::liveMusicCount(), 10);
  EXPECT_EQ(audio.count(), 13u);
}

TEST_F(MusicManagerTest, ReleaseWithTasksStillQueued) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  ASSERT_TRUE(MusicManager::play(id, "", false));
  runTasks();
  auto m = audio.last();
  MusicManager::seek(id, 500);
  MusicManager::pause(id);
  // The queued seek and pause run after the track is gone and must find nothing to act on: one
  // disposal, no pause.
  MusicManager::release(id);
  runTasks();
  EXPECT_EQ(m->disposed, 1);
  EXPECT_EQ(m->pauses, 0);
  EXPECT_FALSE(MusicManager::isPlaying(id));
  EXPECT_EQ(MusicManager::liveMusicCount(), 0);
}

TEST_F(MusicManagerTest, SeekAndPositionGoThroughTheObject) {
  const int32_t id = MusicManager::createTrack("nhac/a.mp3");
  ASSERT_TRUE(MusicManager::play(id, "", false));
  runTasks();
  MusicManager::seek(id, 1250);
  EXPECT_EQ(MusicManager::positionMs(id), 0);  // not yet on the GL thread
  runTasks();
  EXPECT_EQ(MusicManager::positionMs(id), 1250);
}

TEST_F(MusicManagerTest, FailuresAreLoggedAndLeaveTheTrackUnwanted) {
  const int32_t id = MusicManager::createTrack("khong-co.mp3");
  EXPECT_FALSE(MusicManager::play(id, "", false));
  EXPECT_TRUE(log.hasLine("[am] thieu tep khong-co.mp3"));
  EXPECT_FALSE(MusicManager::play(id, "../b.mp3", false));  // never outside the bundle
  EXPECT_TRUE(log.hasLine("[am] thieu tep ../b.mp3"));
  // The newline in the name is written as two characters, a backslash and an n, so a name can't
  // produce a second log line that looks genuine.
  EXPECT_FALSE(MusicManager::play(id, "x\n[am] phat gia", false));
  EXPECT_TRUE(log.hasLine("[am] thieu tep x\\n[am] phat gia"));
  EXPECT_TRUE(tasks.empty());

  // This failure comes later: play has its bytes and returns true, and the task then finds that no
  // object can be made.
  audio.failCreate = true;
  ASSERT_TRUE(MusicManager::play(id, "b.mp3", false));
  runTasks();
  EXPECT_TRUE(log.hasLineContaining("[am] loi b.mp3: no audio device"));
  EXPECT_FALSE(MusicManager::isPlaying(id));
  EXPECT_EQ(MusicManager::liveMusicCount(), 0);
}

TEST_F(MusicManagerTest, TheByteSourceComesFirstAndItsFailureFallsBackToTheBundle) {
  auto source = std::make_shared<MapSource>();
  source->files["b.mp3"] = test::mp3Frames({}, 10);
  MusicManager::setByteSource(source);
  EXPECT_EQ(MusicManager::loadBytes("b.mp3"), source->files["b.mp3"]);
  EXPECT_EQ(MusicManager::loadBytes("nhac/a.mp3"), readFile(bundle.path() / "nhac" / "a.mp3"));
  source->throws = true;
  // An exception from the source counts as a miss and doesn't leave loadBytes.
  EXPECT_EQ(MusicManager::loadBytes("b.mp3"), readFile(bundle.path() / "b.mp3"));
  source->throws = false;
  source->files["big.mp3"] = std::vector<uint8_t>(MusicManager::MAX_FILE_BYTES + 1);
  EXPECT_FALSE(MusicManager::loadBytes("big.mp3"));
}

TEST_F(MusicManagerTest, CacheNamesNeverCollideAndContentIsRewritten) {
  // A cache name is 16 characters, a dash and the name with its slash and space turned into
  // underscores. The two names compared below look alike after that, so the 16 characters must
  // tell them apart.
  EXPECT_EQ(MusicManager::cacheFileName("nhac/nen 1.mp3").substr(16), "-nhac_nen_1.mp3");
  EXPECT_EQ(MusicManager::cacheFileName("nen.mp3").size(), 16u + 8u);
  EXPECT_NE(MusicManager::cacheFileName("nhac/nen 1.mp3"), MusicManager::cacheFileName("nhac_nen_1.mp3"));
  EXPECT_EQ(MusicManager::cacheFileName(".."), MusicManager::cacheFileName("..").substr(0, 16) + "-..");

  auto source = std::make_shared<MapSource>();
  std::vector<uint8_t> one = test::mp3Frames({}, 20), two = one;
  two[100] = 0x55;  // same length, other content
  source->files["nhac/nen 1.mp3"] = one;
  source->files["nhac_nen_1.mp3"] = two;
  MusicManager::setByteSource(source);
  const int32_t a = MusicManager::createTrack("nhac/nen 1.mp3"), b = MusicManager::createTrack("nhac_nen_1.mp3");
  ASSERT_TRUE(MusicManager::play(a, "", false));
  ASSERT_TRUE(MusicManager::play(b, "", false));
  runTasks();
  auto made = audio.made();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(readFile(made[0]->file), one);
  EXPECT_EQ(readFile(made[1]->file), two);

  source->files["nhac/nen 1.mp3"] = two;  // a new version of the same length
  // The cached copy has the right name and size but old bytes; comparing sizes alone would keep
  // it.
  ASSERT_TRUE(MusicManager::play(a, "", false));
  runTasks();
  EXPECT_EQ(readFile(audio.last()->file), two);
}

// A file-size limit makes the write fail for every user, root too.
TEST_F(MusicManagerTest, AnUnwritableCacheFailsThePlayAndKeepsTheOldFile) {
  const int32_t id = MusicManager::createTrack("b.mp3");
  ASSERT_TRUE(MusicManager::play(id, "", false));
  runTasks();
  const fs::path cached = audio.last()->file;
  const auto before = readFile(cached);
  // 60 frames of 417 bytes are 25020 bytes, far over the 4096 allowed below, and they differ from
  // the cached 50, so a rewrite is needed.
  writeFile(bundle.path() / "b.mp3", test::mp3Frames({}, 60));
  // Going over the limit raises SIGXFSZ, which by default ends the process; ignored, the write
  // fails with an error instead.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Lowering just the soft limit lets the process raise it again without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // EXPECT rather than ASSERT: a failure must not return before the limit is restored, or later
  // tests couldn't write their files.
  EXPECT_FALSE(MusicManager::play(id, "", false));
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_TRUE(log.hasLineContaining("[am] khong ghi duoc b.mp3: "));
  // The failed write must leave the earlier copy whole, so the new bytes can't go straight into
  // that file.
  EXPECT_EQ(readFile(cached), before);
}

TEST(Mp3Duration, FromFrameHeaders) {
  using test::Mp3Frame;
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Holds two near misses: FF 00 isn't a sync, and FF E0 has the sync bits but a reserved layer.
  // The scan must step over both.
  std::vector<uint8_t> junk = {0x12, 0xFF, 0x00, 0xFF, 0xE0, 0x33};
  std::vector<uint8_t> withJunk;
  for (int i = 0; i < 100; i++) withJunk = cat(cat(withJunk, test::mp3Frame({})), junk);
  // The tag's 417 bytes are exactly one frame. Counted by mistake it would make 101 frames, 2638
  // ms instead of 2612.
  std::vector<uint8_t> tagged = cat(test::id3Header(417), test::mp3Frame({}));  // a frame inside the tag is skipped
  tagged = cat(tagged, test::mp3Frames({}, 100));
  // Duration follows from samples, not bytes. MPEG-1 has 1152 a frame, MPEG-2 and 2.5 have 576:
  // 100 x 576 / 22050 s is 2612 ms, 10 x 576 / 8000 s is 720. Padding and bit rate change a
  // frame's size only. A lone header counts as a full frame, 26 ms.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t ms;
  } cases[] = {
      {"100 MPEG-1 frames at 44100 Hz", test::mp3Frames({}, 100), 2612},
      {"MPEG-2 at 22050 Hz", test::mp3Frames({.version = 2, .bitRateIndex = 8}, 100), 2612},
      {"MPEG-2.5 at 8000 Hz", test::mp3Frames({.version = 0, .bitRateIndex = 4, .sampleRateIndex = 2}, 10), 720},
      {"padded frames", test::mp3Frames({.padding = 1}, 100), 2612},
      {"a VBR mix", cat(test::mp3Frames({.bitRateIndex = 14}, 50), test::mp3Frames({.bitRateIndex = 1}, 50)), 2612},
      {"an ID3v2 tag", tagged, 2612},
      {"a tag past the end", cat(test::id3Header(1 << 20), test::mp3Frames({}, 10)), 0},
      {"Layer II", test::mp3Frames({.layer = 2}, 100), 0},
      {"junk between frames", withJunk, 2612},
      {"no bytes", {}, 0},
      {"three bytes", {0xFF, 0xFB, 0x90}, 0},
      {"four zero bytes", {0, 0, 0, 0}, 0},
      {"a lone header", {0xFF, 0xFB, 0x90, 0x00}, 26},
  };
  for (const auto& c : cases) EXPECT_EQ(MusicManager::mp3DurationMs(c.bytes), c.ms) << c.name;
}

TEST(Mp3Duration, AgreesWithTheDecoderOnRealFiles) {
  test::TempDir dir;
  for (bool tag : {false, true}) {
    auto file = test::lameSine(dir.path(), tag ? "t" : "p", 440, 2.0, tag);
    ASSERT_TRUE(file) << "lame failed";
    auto bytes = readFile(*file);
    mpg123_init();
    int err = 0;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    ASSERT_EQ(mpg123_open(h, file->c_str()), MPG123_OK);
    // Without the full scan mpg123_length may be an estimate from the file size.
    mpg123_scan(h);
    long rate = 0;
    int ch = 0, enc = 0;
    mpg123_getformat(h, &rate, &ch, &enc);
    const double decodedMs = 1000.0 * static_cast<double>(mpg123_length(h)) / static_cast<double>(rate);
    mpg123_delete(h);
    // The two may differ by one frame: 1152 / 44100 s is 26.1 ms.
    EXPECT_NEAR(MusicManager::mp3DurationMs(bytes), decodedMs, 1152 * 1000.0 / 44100) << tag;
  }
}

}  // namespace
}  // namespace qxn::midp
