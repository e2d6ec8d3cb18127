#pragma once
// The stacks of every thread of the process, for diagnostics of a stall: each thread is asked by a signal to write
// its own backtrace into a buffer prepared for it, and a thread that does not answer in time is listed without one.
#include <chrono>
#include <string>
#include <vector>

namespace qxn::platform {

struct ThreadStack {
  long tid = 0;
  std::string name;   // the name the system gave it, else the kernel's
  std::string state;  // RUNNING, SLEEPING, DISK_SLEEP ...
  bool answered = false;
  std::vector<std::string> frames;  // innermost first, without the capture's own frames
};

// Every live thread, in thread-id order, with at most maxFrames frames each; the whole capture waits at most
// `timeout` for the threads to answer.
std::vector<ThreadStack> allThreadStacks(int maxFrames, std::chrono::milliseconds timeout);

}  // namespace qxn::platform
