/*
 * Starts child processes with chosen standard streams and, in the blocking variant, waits for
 * their exit status. The file-logging overload opens the log and hands over to the descriptor one;
 * neither waits, so their caller must reap the pid.
 */
#include "support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace qxn::test {

pid_t spawnProcess(const std::vector<std::string>& argv, int in, int out, int err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates made as 1 and 2 do not inherit close-on-exec, so they survive into the program
  // even when the caller's descriptors carry that flag.
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Returns an error number rather than setting errno; argv needs at least the program name.
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

pid_t spawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  pid_t pid = spawnProcess(argv, -1, fd, fd);
  ::close(fd);
  return pid;
}

int runProcess(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  pid_t pid = spawnProcess(argv, output);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qxn::test
