// The client binary run unattended with the timed test actions: it writes its pictures, taps, and exits by itself
// with status 0; bad entries are skipped; without the properties it writes nothing and runs until stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/image_codec.h"
#include "support/temp_dir.h"

// Runs the real client binary as a child process and judges it only from outside: its exit status,
// the pictures it leaves and the lines in its log. Each test gives the child its own temporary
// home and working directory, so runs share no files. A test spawns the client, waits for it or
// stops it, and only then looks at files, because the child may still be writing while it lives.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the client headless in `cwd` with its home in `home` and the given arguments; its process id.
pid_t start(const fs::path& home, const fs::path& cwd, const std::vector<std::string>& args) {
  // The child receives this process's environment through environ, so the variables must be set
  // here before the spawn.
  setenv("QXN_HOME", home.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::vector<char*> argv{const_cast<char*>(QXN_CLIENT_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument list must end in a null pointer. The other entries point into the caller's
  // strings, which outlive the spawn call.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The directory change happens in the child only; the test process stays where it is. A relative
  // picture name therefore lands in `cwd`.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, QXN_CLIENT_BINARY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv("QXN_HOME");
  return pid;
}

// The exit status once the process has ended by itself within the limit; none (and it is stopped) otherwise.
std::optional<int> waitExit(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Death by a signal gives -1, which no real exit status can equal since those lie in 0 to 255;
    // a timeout gives no value at all.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(50ms);
  }
  kill(pid, SIGKILL);
  // After SIGKILL this blocking wait reaps the child, so no zombie is left behind.
  waitpid(pid, &status, 0);
  return std::nullopt;
}

bool pngcheckAccepts(const fs::path& file) {
  const char* argv[] = {"pngcheck", "-q", file.c_str(), nullptr};
  pid_t pid = -1;
  // The tool is looked up on PATH; if it can't be started the picture counts as rejected.
  if (posix_spawnp(&pid, "pngcheck", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A failed ASSERT leaves only this helper, so the calling test goes on to its next check.
void expectPicture(const fs::path& file) {
  SCOPED_TRACE(file.string());
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(pngcheckAccepts(file));
  auto bytes = qxn::platform::Files::readAll(file);
  ASSERT_TRUE(bytes);
  auto picture = qxn::platform::ImageCodec::decodePng(bytes->data(), bytes->size());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 1520);
  EXPECT_EQ(picture->height, 720);
  size_t translucent = 0;
  // Pixels are four bytes with alpha last, so the scan starts at byte 3 and steps by 4.
  for (size_t i = 3; i < picture->rgba.size(); i += 4) translucent += picture->rgba[i] != 255;
  EXPECT_EQ(translucent, 0u);
}

TEST(HarnessRunGlTest, TheClientTakesItsPicturesTapsAndExitsByItself) {
  qxn::test::TempDir home, work;
  const std::string shot = (work.path() / "shot").string();
  const pid_t pid = start(home.path(), work.path(),
                  {"-Dqxn.chup=" + shot + ",2,5", "-Dqxn.bam=3:760:400", "-Dqxn.go=4:ab~c", "-Dqxn.thoat=6"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitExit(pid, 30s), std::optional<int>(0));
  expectPicture(shot + "-2s.png");
  expectPicture(shot + "-5s.png");
  const std::string log = readFile(home.path() / "Documents" / "qxn-log.txt");
  // The newlines on both sides demand a whole log line, not a fragment of a longer one.
  EXPECT_NE(log.find("\nchup: " + shot + "-2s.png\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nchup: " + shot + "-5s.png\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nbam: 760,400\n"), std::string::npos) << log;
}

TEST(HarnessRunGlTest, BadEntriesAreSkippedAndTheRunStillEnds) {
  qxn::test::TempDir home, work;
  // Relative: the pictures go to the working directory.
  const pid_t pid = start(home.path(), work.path(),
                  {"-Dqxn.chup=shot,soon,2,5", "-Dqxn.bam=3:760,3:760:400", "-Dqxn.ung_ho=khong co vach",
                   "-Dqxn.go=4ab,4:ab~c", "-Dqxn.thoat=6"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitExit(pid, 30s), std::optional<int>(0));
  expectPicture(work.path() / "shot-2s.png");
  expectPicture(work.path() / "shot-5s.png");
  const std::string log = readFile(home.path() / "Documents" / "qxn-log.txt");
  for (const char* line : {"[qxn] bo qua muc qxn.chup khong hop le: \"soon\"",
                           "[qxn] bo qua muc qxn.bam khong hop le: \"3:760\"",
                           "[qxn] bo qua muc qxn.ung_ho khong hop le: \"khong co vach\"",
                           "[qxn] bo qua muc qxn.go khong hop le: \"4ab\"", "bam: 760,400"})
    EXPECT_NE(log.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << log;
}

TEST(HarnessRunGlTest, WithoutThePropertiesNothingIsWrittenAndTheClientRunsOn) {
  qxn::test::TempDir home, work;
  const pid_t pid = start(home.path(), work.path(), {});
  // A failed spawn yields -1, and kill with -1 would signal every process the user may signal, so
  // the test must stop here.
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(3s);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still running
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  // This holds only if the client ends through a normal exit on SIGTERM; being killed by the
  // signal would make it false.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(fs::is_empty(work.path()));
}

}  // namespace
