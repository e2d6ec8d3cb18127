#pragma once
// Child processes for tests: peers, tools and processes a test kills on purpose.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qxn::test {

// Starts argv[0] (looked up on PATH) with standard output and error appended to `output`, and standard input from
// /dev/null; -1 when it could not start.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
// Runs to the end; the exit status, or -1 when it did not start or did not exit normally.
int runProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
// The whole file as text ("" when missing).
std::string readText(const std::filesystem::path& p);
// The source tree (for peers and fixtures kept beside the tests).
std::filesystem::path sourceDir();

}  // namespace qxn::test
