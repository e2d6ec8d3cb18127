// Lines from many threads through one print stream over the tee: never mixed inside a line, in the file as on
// the console.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "app/tee.h"
#include "platform/files.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

namespace qxn::app {
namespace {

using Recorder = qxn::test::CaptureStream;

std::string lineOf(int t, int i) {
  return "[t" + std::to_string(t) + "] dong " + std::to_string(i) + " " + std::string(40, '.') + " xong";
}

void expectWholeLines(const std::string& text, int threads, int lines) {
  std::istringstream in(text);
  std::string line;
  std::map<int, int> next;
  int count = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "[t%d] dong %d", &t, &i), 2) << line;
    ASSERT_EQ(line, lineOf(t, i));
    EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
    count++;
  }
  EXPECT_EQ(count, threads * lines);
}

TEST(TeeThreadsTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 500;
  test::TempDir dir;
  auto console = std::make_shared<Recorder>();
  auto tee = std::make_shared<Tee>(console, ::open((dir.path() / "log").c_str(), O_WRONLY | O_CREAT, 0644));
  platform::PrintStream out(tee);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        out.println(lineOf(t, i));
    });
  for (auto& t : ts) t.join();
  auto bytes = platform::Files::readAll(dir.path() / "log");
  ASSERT_TRUE(bytes);
  expectWholeLines(std::string(bytes->begin(), bytes->end()), kThreads, kLines);
  expectWholeLines(console->text(), kThreads, kLines);
}

}  // namespace
}  // namespace qxn::app
