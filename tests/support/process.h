#pragma once
// Tools a test or a bench runs (servers, curl, checkers), and reading back the files they write.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qxn::test {

// Starts argv[0] (looked up on PATH) with the descriptors given as its standard streams (a negative input: from
// /dev/null); -1 when it could not start.
pid_t spawnProcess(const std::vector<std::string>& argv, int in, int out, int err);
// The same with standard output and error appended to `output`.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
// Runs to the end; the exit status, or -1 when it did not start or did not exit normally.
int runProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
// The whole file as text ("" when missing).
std::string readText(const std::filesystem::path& p);

}  // namespace qxn::test
