#pragma once
// The process's standard output and standard error as replaceable byte streams. Every log line of the system goes
// through Log::out() or Log::err(); the launcher points both at its tee.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qxn::platform {

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(const uint8_t* data, size_t size) = 0;
  virtual void flush() {}
  void write(std::string_view text) { write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
};

// Writes to a file descriptor (1 or 2 for the console).
class FdOutputStream : public OutputStream {
 public:
  explicit FdOutputStream(int fd) : fd_(fd) {}
  void write(const uint8_t* data, size_t size) override;
  using OutputStream::write;

 private:
  int fd_;
};

// A text stream over a byte stream, flushed at every line end; the stream under it can be swapped at any time.
class PrintStream {
 public:
  explicit PrintStream(std::shared_ptr<OutputStream> out) : out_(std::move(out)) {}
  void print(std::string_view text);
  void println(std::string_view text);
  void flush();
  void setStream(std::shared_ptr<OutputStream> out);
  std::shared_ptr<OutputStream> stream() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<OutputStream> out_;
};

class Log {
 public:
  static PrintStream& out();
  static PrintStream& err();
  // The console streams the process started with.
  static std::shared_ptr<OutputStream> consoleOut();
  static std::shared_ptr<OutputStream> consoleErr();
  // The framework's application log: "tag: message" on standard output (errors on standard error).
  static void app(std::string_view tag, std::string_view message);
  static void appError(std::string_view tag, std::string_view message);
  // Outside text (a link, a name, a server string) for a log line: control characters become \n, \r, \t or
  // \xNN, so the text cannot end the line or forge another.
  static std::string escape(std::string_view outside);
  // Tests: both back to the console.
  static void reset();
};

// A failure that may repeat every frame or tick, kept by its cause: the first failure with a cause is logged with
// it; later ones are counted, whether or not the step worked in between, and summed up at most every `intervalMs`
// (monotonic clock).
class RepeatingFailure {
 public:
  // Lines are `prefix` + cause, and `prefix` + "them N lan: " + cause for the repeats, on `stream`.
  explicit RepeatingFailure(std::string prefix, int64_t intervalMs = 5000, PrintStream& stream = Log::out());
  // True when this failure was logged in full (its cause is new), so the caller may add its details.
  bool failed(const std::string& cause);
  // The step worked: repeats not yet summed up are, once the interval has passed since the last line.
  void succeeded();
  int64_t failures() const;
  // Tests: every cause forgotten.
  void reset();

 private:
  // Causes logged in full; past this many, new ones are only counted (under the latest of them).
  static constexpr size_t kDistinct = 16;
  struct Cause {
    std::string text;
    int64_t repeats = 0;  // not yet summed up
  };
  void summaryLocked(int64_t now);
  mutable std::mutex mutex_;
  const std::string prefix_;
  const int64_t intervalMs_;
  PrintStream& stream_;
  std::vector<Cause> causes_;
  Cause others_;
  int64_t pending_ = 0;  // repeats of all causes not yet summed up
  int64_t lastLineMs_ = 0;
  int64_t failures_ = 0;
};

}  // namespace qxn::platform
