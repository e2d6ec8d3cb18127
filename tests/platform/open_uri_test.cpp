/*
 * Checks that openUri hands a link to the program it starts as one untouched argument, and that an
 * empty link is refused. The test puts its own script first on PATH, makes the call, restores PATH
 * and then polls the file the script writes, because the started program may still be running when
 * the call returns.
 */
#include "platform/open_uri.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

// A stand-in xdg-open on PATH records its arguments, one per line, so the test sees exactly what was started.
TEST(OpenUri, PassesTheLinkAsOneArgumentWithoutAShell) {
  qxn::test::TempDir dir;
  auto out = dir.path() / "args.txt";
  auto fake = dir.path() / "xdg-open";
  {
    std::ofstream s(fake);
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << out.string() << "'; done\n"
      << "printf 'count=%s\\n' \"$#\" >> '" << out.string() << "'\n";
  }
  ::chmod(fake.c_str(), 0755);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path().string() + ":" + oldPath).c_str(), 1);

  // A shell would split this at the semicolon and the space and run both substitutions, so a
  // single recorded argument equal to the link shows that none was involved.
  const std::string link = "https://talvor.vn/a?b=1&c=$(touch x);d=`id` e";
  bool started = qxn::platform::openUri(link);
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(started);

  std::string text;
  // The script writes its count line last, so once that is found the arguments are in the file
  // too. The wait ends after 500 rounds of 10 ms, about 5 s.
  for (int i = 0; i < 500 && text.find("count=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  EXPECT_EQ(text, link + "\ncount=1\n");
  EXPECT_FALSE(qxn::platform::openUri(""));
}
