// Music objects on the real back end: lame-made MP3 files decoded by libmpg123 and mixed into SDL's disk audio
// driver, whose output file the test reads back (float stereo at the device's rate).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/audio.h"
#include "support/mp3_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qxn::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kRate = 44100;

// One disk device per process: every test reads what was written after its own start.
struct Capture {
  Capture() {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir.path() / "out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);  // about 20 times real time
  }
  fs::path file() const { return dir.path() / "out.raw"; }
  test::TempDir dir;
};
Capture& capture() {
  static Capture c;
  return c;
}

uintmax_t written() {
  std::error_code ec;
  auto n = fs::file_size(capture().file(), ec);
  return ec ? 0 : n;
}

// Left-channel samples written from `from` on.
std::vector<float> leftSince(uintmax_t from) {
  std::ifstream in(capture().file(), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<float> left;
  float frame[2];
  while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) left.push_back(frame[0]);
  return left;
}

struct Sound {
  size_t first = 0, last = 0;  // non-silent span
  float peak = 0;
  int crossings = 0;
};
Sound analyse(const std::vector<float>& s) {
  Sound r;
  bool any = false;
  for (size_t i = 0; i < s.size(); i++) {
    if (std::fabs(s[i]) > 1e-3f) {
      if (!any) r.first = i;
      r.last = i;
      any = true;
    }
    r.peak = std::max(r.peak, std::fabs(s[i]));
  }
  for (size_t i = r.first + 1; any && i <= r.last; i++)
    if ((s[i - 1] < 0) != (s[i] < 0)) r.crossings++;
  return r;
}

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)capture();
    sine440 = test::lameSine(files.path(), "a440", 440, 2.0);
    ASSERT_TRUE(sine440) << "lame failed";
  }
  test::TempDir files;
  std::optional<fs::path> sine440;
};

TEST_F(AudioTest, AFilePlaysToItsEndAndCompletesOnce) {
  auto music = Audio::newMusic(*sine440);
  std::atomic<int> completions{0};
  music->setOnCompletionListener([&](Music&) { completions++; });
  const auto from = written();
  music->play();
  EXPECT_TRUE(music->isPlaying());
  ASSERT_TRUE(test::waitFor([&] { return completions > 0; }, 20s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(music->isPlaying());
  EXPECT_FLOAT_EQ(music->getPosition(), 0.0f);  // rewound
  Sound s = analyse(leftSince(from));
  const double seconds = static_cast<double>(s.last - s.first) / kRate;
  EXPECT_NEAR(seconds, 2.0, 0.1);
  EXPECT_NEAR(s.crossings / seconds, 880, 880 * 0.05);
  EXPECT_GT(s.peak, 0.2f);
  music->dispose();
}

TEST_F(AudioTest, ALoopKeepsSoundingWithoutCompletion) {
  auto music = Audio::newMusic(*sine440);
  std::atomic<int> completions{0};
  music->setOnCompletionListener([&](Music&) { completions++; });
  music->setLooping(true);
  const auto from = written();
  music->play();
  // more than two passes of the file
  ASSERT_TRUE(test::waitFor([&] { return written() - from > static_cast<uintmax_t>(5.0 * kRate * 8); }, 30s));
  EXPECT_TRUE(music->isPlaying());
  EXPECT_EQ(completions, 0);
  music->stop();
  Sound s = analyse(leftSince(from));
  EXPECT_GT(static_cast<double>(s.last - s.first) / kRate, 4.0);
  music->dispose();
}

TEST_F(AudioTest, PauseSilencesAndHoldsThePositionSeekMovesIt) {
  auto music = Audio::newMusic(*sine440);
  music->play();
  ASSERT_TRUE(test::waitFor([&] { return music->getPosition() > 0.3f; }, 20s));
  music->pause();
  const float held = music->getPosition();
  // the disk driver writes a buffer mixed before the pause after the mix has returned: let it land first
  std::this_thread::sleep_for(100ms);
  const auto from = written();
  std::this_thread::sleep_for(200ms);
  EXPECT_FLOAT_EQ(music->getPosition(), held);
  EXPECT_FALSE(music->isPlaying());
  EXPECT_EQ(analyse(leftSince(from)).peak, 0.0f);
  music->setPosition(1.0f);
  EXPECT_NEAR(music->getPosition(), 1.0f, 0.05f);
  music->play();
  ASSERT_TRUE(test::waitFor([&] { return !music->isPlaying(); }, 20s));
  music->dispose();
}

TEST_F(AudioTest, TwoObjectsMixAndDisposeWhilePlayingIsSafe) {
  auto other = test::lameSine(files.path(), "a660", 660, 1.0);
  ASSERT_TRUE(other);
  auto a = Audio::newMusic(*sine440), b = Audio::newMusic(*other);
  const auto from = written();
  a->play();
  b->play();
  ASSERT_TRUE(test::waitFor([&] { return !b->isPlaying(); }, 20s));
  EXPECT_GT(analyse(leftSince(from)).peak, 0.45f);  // one sine alone peaks near 0.37
  a->dispose();
  a->play();
  a->setPosition(1.0f);
  EXPECT_FALSE(a->isPlaying());
  b->dispose();
}

// A file whose second part has another sample rate: each part sounds for its own length at its own pitch.
TEST_F(AudioTest, AFormatChangeMidFilePlaysEachPartAtItsOwnRate) {
  auto high = test::lameSine(files.path(), "high", 440, 1.0);
  auto low = test::lameSine(files.path(), "low", 440, 1.0, false, 22050);
  ASSERT_TRUE(high && low);
  const fs::path joined = files.path() / "joined.mp3";
  {
    std::ofstream out(joined, std::ios::binary);
    for (const fs::path& part : {*high, *low}) out << std::ifstream(part, std::ios::binary).rdbuf();
  }
  auto music = Audio::newMusic(joined);
  std::atomic<int> completions{0};
  music->setOnCompletionListener([&](Music&) { completions++; });
  const auto from = written();
  music->play();
  ASSERT_TRUE(test::waitFor([&] { return completions > 0; }, 20s));
  std::vector<float> left = leftSince(from);
  Sound s = analyse(left);
  EXPECT_NEAR(static_cast<double>(s.last - s.first) / kRate, 2.0, 0.15);
  // the pitch well inside each part
  for (double start : {0.2, 1.3}) {
    const size_t a = s.first + static_cast<size_t>(start * kRate), b = a + static_cast<size_t>(0.5 * kRate);
    ASSERT_LT(b, left.size());
    int crossings = 0;
    for (size_t i = a + 1; i < b; i++) crossings += (left[i - 1] < 0) != (left[i] < 0);
    EXPECT_NEAR(crossings / 0.5, 880, 880 * 0.05) << "from " << start << " s";
  }
  // played again from the start, the first part is back at its own rate
  const auto again = written();
  completions = 0;
  music->play();
  ASSERT_TRUE(test::waitFor([&] { return completions > 0; }, 20s));
  Sound second = analyse(leftSince(again));
  EXPECT_NEAR(static_cast<double>(second.last - second.first) / kRate, 2.0, 0.15);
  music->dispose();
}

TEST_F(AudioTest, AFileThatIsNotThereFailsTheCreation) {
  EXPECT_THROW(Audio::newMusic(files.path() / "none.mp3"), std::exception);
}

}  // namespace
}  // namespace qxn::platform
