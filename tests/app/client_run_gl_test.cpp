// The client binary started headless twice on one home: its log file, the rotation, frames until it is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the client until its host has drawn for one frame-statistics period (about 5 s: a loaded machine still draws
// many frames in it), then stops it as a user would.
std::string runClient(const std::filesystem::path& home) {
  setenv("QXN_HOME", home.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  const char* argv[] = {QXN_CLIENT_BINARY, nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, QXN_CLIENT_BINARY, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  if (pid <= 0) return "";
  auto log = home / "Documents" / "qxn-log.txt";
  const std::string previous = readFile(log);  // the last run's, until this one moves it aside
  auto end = std::chrono::steady_clock::now() + 30s;
  auto drawing = [&] {
    const std::string now = readFile(log);
    return now != previous && now.find("\ndem: ") != std::string::npos;
  };
  while (!drawing() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  unsetenv("QXN_HOME");
  return readFile(log);
}

TEST(ClientRunGlTest, LogsItsStartAndDrawsFramesUntilStopped) {
  qxn::test::TempDir home;
  std::string first = runClient(home.path());
  std::string second = runClient(home.path());

  for (const std::string& log : {first, second}) {
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[log\] [^\n]+ \| [^\n]+ \| [^\n]+\n)"))) << log;
    EXPECT_NE(log.find("\n[log] client QXN-iOS/6.4.2 ("), std::string::npos) << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(\[app\] dung sau (\d+) khung)"))) << log;
    EXPECT_GT(std::stoi(m[1].str()), 5);  // a loaded machine draws fewer than 60 a second
  }
  EXPECT_EQ(readFile(home.path() / "Documents" / "qxn-log-cu.txt"), first);
}

}  // namespace
