/*
 * Reads thermal and battery state from sysfs files and saves PNG bytes as new picture files. The
 * two sensor readings share small parsers that turn a missing or malformed file into an empty
 * optional, so a reading can fall back to a default or move on. A save starts on its own thread,
 * decodes the bytes as a check, asks xdg-user-dir for the folder and writes the original bytes
 * there. Its outcome, good or bad, goes back through the callback handed to the save.
 */
#include "platform/platform_services.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/threads.h"

extern char** environ;

namespace qxn::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> readLine(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  if (!in || !std::getline(in, s)) return std::nullopt;
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The whole line must be one number: "42abc" stops stoll after 2 of 5 characters and is refused,
// and a value too large for long long throws and ends up as none.
std::optional<long long> readNumber(const fs::path& p) {
  auto s = readLine(p);
  if (!s || s->empty()) return std::nullopt;
  try {
    size_t used = 0;
    long long v = std::stoll(*s, &used);
    if (used != s->size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// Standard output of a program started with posix_spawnp, without a shell; none when it cannot run or fails.
std::optional<std::string> runForOutput(const std::vector<std::string>& argv) {
  int pipeFds[2];
  // Both pipe ends close on exec; the child keeps only the copy that dup2 makes as its standard
  // output, since a duplicated descriptor drops the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The write end is closed right after the spawn: while this process held it, the read loop would
  // never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[512];
  ssize_t n;
  // Reading goes on after the stored text reaches 65536 bytes, with the surplus dropped, so that a
  // talkative child never blocks on a full pipe and the waitpid below can finish.
  while ((n = ::read(pipeFds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && out.size() < 65536) out.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Whether the bytes decode as a PNG image.
std::optional<std::string> pngProblem(const std::vector<uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return std::string("khong tao duoc anh tu du lieu PNG: ") + image.message;
  // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer from it: 100 x 50
  // pixels in RGBA need 20000 bytes. The pixels serve only to prove that the data decodes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  std::string message = image.message;
  png_image_free(&image);
  if (!ok) return "khong tao duoc anh tu du lieu PNG: " + message;
  return std::nullopt;
}

}  // namespace

IosPlatformServices::IosPlatformServices(fs::path sysClass) : sysClass_(std::move(sysClass)) {}

std::string IosPlatformServices::nhiet() {
  // the worst zone decides; a zone without trip points is judged against fixed limits
  int worst = 0;
  std::error_code ec;
  // A directory that cannot be opened gives an empty loop, and the answer is then "Nominal".
  for (const auto& zone : fs::directory_iterator(sysClass_ / "thermal", ec)) {
    if (zone.path().filename().string().rfind("thermal_zone", 0) != 0) continue;
    auto temp = readNumber(zone.path() / "temp");
    if (!temp) continue;
    std::optional<long long> passive, hot, critical;
    for (int i = 0; i < 32; ++i) {
      auto type = readLine(zone.path() / ("trip_point_" + std::to_string(i) + "_type"));
      if (!type) break;
      auto at = readNumber(zone.path() / ("trip_point_" + std::to_string(i) + "_temp"));
      if (!at || *at <= 0) continue;
      // Several trip points of one kind count as the lowest of them; "active" ones share the
      // passive slot.
      auto lower = [](std::optional<long long>& slot, long long v) { slot = slot ? std::min(*slot, v) : v; };
      if (*type == "critical") lower(critical, *at);
      else if (*type == "hot") lower(hot, *at);
      else if (*type == "passive" || *type == "active") lower(passive, *at);
    }
    // Limits that the zone doesn't give are derived downwards, in millidegrees. With only critical
    // at 100000, hot becomes 90000 and passive min(90000, 70000) = 70000, so a reading of 72000
    // gives level 1, "Fair".
    if (!critical) critical = 95000;
    if (!hot) hot = *critical - 10000;
    if (!passive) passive = std::min<long long>(*hot, 70000);
    int level = *temp >= *critical ? 3 : *temp >= *hot ? 2 : *temp >= *passive ? 1 : 0;
    worst = std::max(worst, level);
  }
  static const char* const names[] = {"Nominal", "Fair", "Serious", "Critical"};
  return names[worst];
}

int32_t IosPlatformServices::pin() {
  std::error_code ec;
  std::vector<fs::path> supplies;
  for (const auto& e : fs::directory_iterator(sysClass_ / "power_supply", ec)) supplies.push_back(e.path());
  // Directory order is unspecified; sorting keeps the choice of the first battery stable between
  // calls.
  std::sort(supplies.begin(), supplies.end());
  for (const auto& dir : supplies) {
    if (readLine(dir / "type").value_or("") != "Battery") continue;
    if (readNumber(dir / "present").value_or(1) == 0) continue;
    double level = -1;
    // The two readings must come from the same pair of files, energy before charge; the kernel's
    // ready-made percentage is the last resort.
    if (auto now = readNumber(dir / "energy_now"), full = readNumber(dir / "energy_full"); now && full && *full > 0)
      level = static_cast<double>(*now) / static_cast<double>(*full);
    else if (auto cn = readNumber(dir / "charge_now"), cf = readNumber(dir / "charge_full"); cn && cf && *cf > 0)
      level = static_cast<double>(*cn) / static_cast<double>(*cf);
    else if (auto cap = readNumber(dir / "capacity"); cap && *cap >= 0)
      level = static_cast<double>(*cap) / 100.0;
    if (level < 0) return -1;
    // A reading above full is capped at 100. Below that, 30850000 of 50000000 is 0.617, and
    // floor(61.7 + 0.5) gives 62.
    level = std::min(level, 1.0);
    return static_cast<int32_t>(std::floor(level * 100.0 + 0.5));
  }
  return -1;
}

fs::path IosPlatformServices::picturesFolder() {
  const char* home = std::getenv("HOME");
  fs::path homeDir = home && *home ? fs::path(home) : fs::temp_directory_path();
  auto answer = runForOutput({"xdg-user-dir", "PICTURES"});
  // xdg-user-dir answers the home folder itself when no pictures folder is configured
  if (answer && !answer->empty() && fs::path(*answer).is_absolute() &&
      fs::path(*answer).lexically_normal() != homeDir.lexically_normal())
    return fs::path(*answer);
  return homeDir / "Pictures";
}

void IosPlatformServices::luuAnh(const std::vector<uint8_t>& png, const std::string& name,
                                 std::shared_ptr<KetQua> callback) {
  (void)name;
  // Decoding the picture and asking xdg-user-dir take time: never on the caller's (the GL) thread. The result
  // arrives later through the completion, on the saving thread.
  try {
    // The lambda owns copies of the bytes and the callback, because the detached thread can
    // outlive the caller's references. The catch blocks below report a thread that could not be
    // started.
    platform::startThread("qxn-luu-anh", [png, callback] { saveNow(png, callback); }).detach();
  } catch (const std::exception& e) {
    reportSave(callback, false, e.what());
  } catch (...) {
    reportSave(callback, false, "loi khong ro");
  }
}

void IosPlatformServices::saveNow(const std::vector<uint8_t>& png, const std::shared_ptr<KetQua>& callback) {
  PhotoSaveCompletion completion(callback);
  try {
    if (auto problem = pngProblem(png)) {
      reportSave(callback, false, *problem);
      return;
    }
    fs::path dir = picturesFolder();
    fs::create_directories(dir);
    // like a photo library, every save is a new picture: never replace a file
    std::string stem = "qxn-" + std::to_string(platform::Clock::get().wallMillis());
    fs::path target = dir / (stem + ".png");
    // A taken name gets a counter from 2 up: qxn-1700000000000.png, then qxn-1700000000000-2.png.
    for (int i = 2; fs::exists(target) && i < 10000; ++i) target = dir / (stem + "-" + std::to_string(i) + ".png");
    if (!platform::Files::writeAtomic(target, png.data(), png.size())) {
      completion.done("khong ghi duoc " + target.string());
      return;
    }
    completion.done(std::nullopt);
  } catch (const std::exception& e) {
    reportSave(callback, false, e.what());
  } catch (...) {
    reportSave(callback, false, "loi khong ro");
  }
}

void PhotoSaveCompletion::done(const std::optional<std::string>& error) {
  if (error) reportSave(callback_, false, *error);
  else reportSave(callback_, true, "");
}

}  // namespace qxn::platform
