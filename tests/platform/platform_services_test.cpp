// Platform services (default and this machine's) and the TLS server-name hook.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/nen_tang.h"
#include "platform/platform_services.h"
#include "platform/properties.h"
#include "platform/tls.h"
#include "platform/tls_socket.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

namespace qxn::platform {
namespace {

namespace fs = std::filesystem;

// Collects the outcome of a save that may be reported from another thread. The fields are written
// under the mutex and the count is raised after them, so a thread that returns from await sees the
// values of that report. Counting calls lets a test notice a result delivered twice.
struct Result : KetQua {
  std::atomic<int> calls{0};
  bool ok = false;
  std::string message;
  std::thread::id thread;
  std::mutex mutex;
  std::condition_variable done;
  void xong(bool o, const std::string& m) override {
    std::lock_guard lock(mutex);
    ok = o;
    message = m;
    thread = std::this_thread::get_id();
    ++calls;
    done.notify_all();
  }
  // Waits for the result of a save that reports later.
  bool await() {
    // The predicate is checked before sleeping, so a result that arrived before the wait began is
    // not missed. After 10 s without one the answer is false.
    std::unique_lock lock(mutex);
    return done.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; });
  }
};

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Encodes a real 2 by 2 picture in memory, for saves that decode their input. The pixel buffer
// holds 2 * 2 pixels of 4 RGBA bytes, hence 16.
std::vector<uint8_t> tinyPng() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(16, 0x80);
  png_alloc_size_t size = 0;
  // With no output buffer libpng just reports the size needed; the second call then writes into a
  // buffer of that size.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  // The second call sets size to the bytes really written, so the vector ends exactly where the
  // PNG does.
  out.resize(size);
  return out;
}

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  // The name is kept as a pointer, so it must outlive the object, as string literals do. The old
  // value is copied, because setenv may invalidate what getenv returned.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    // A variable that was unset before is removed again rather than left as an empty string, which
    // programs can tell apart.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The default services report from inside luuAnh, so the result can be checked right after the
// call with no wait. The process id in the file name keeps test runs that share the temporary
// folder apart.
TEST(DefaultServices, NothingKnownAndPicturesAsFiles) {
  auto s = NenTang::MAC_DINH();
  EXPECT_EQ(s, NenTang::MAC_DINH());
  EXPECT_EQ(s->nhiet(), "-");
  EXPECT_EQ(s->pin(), -1);
  std::string name = "qxn-test-" + std::to_string(::getpid()) + ".png";
  auto r = std::make_shared<Result>();
  s->luuAnh({1, 2, 3}, name, r);
  EXPECT_EQ(r->calls, 1);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->message, "");
  fs::path written = fs::temp_directory_path() / name;
  EXPECT_EQ(platform::Files::readAll(written), (std::vector<uint8_t>{1, 2, 3}));
  fs::remove(written);

  test::TempDir dir;
  // The property replaces the temporary folder as the destination. Neither a nor b exists yet, so
  // the save has to create the whole path.
  platform::ProcessProperties::set("qxn.luu_anh", (dir.path() / "a" / "b").string());
  r = std::make_shared<Result>();
  s->luuAnh({9}, "qr.png", r);
  EXPECT_TRUE(r->ok);
  EXPECT_TRUE(fs::exists(dir.path() / "a" / "b" / "qr.png"));
  // a name that leaves the folder is refused, once, without throwing
  r = std::make_shared<Result>();
  // From a/b this name would resolve to a/escape.png, which is the path checked for absence below.
  s->luuAnh({9}, "../escape.png", r);
  EXPECT_EQ(r->calls, 1);
  EXPECT_FALSE(r->ok);
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "escape.png"));
  // Properties belong to the process, so a value left here would redirect saves in later tests.
  platform::ProcessProperties::clear("qxn.luu_anh");
}

// Builds a small copy of the sysfs thermal tree for each case and compares the reported state.
// Temperatures are in thousandths of a degree. A zone at 85000 is past its passive trip of 80000
// but below critical at 100000, which gives Fair; in the two-zone case the zone at 95000 decides
// and has passed hot at 90000, which gives Serious.
TEST(MachineServices, ThermalStateFromTheHottestZone) {
  struct Zone {
    long long temp;
    std::vector<std::pair<std::string, long long>> trips;
  };
  struct Case {
    std::vector<Zone> zones;
    const char* want;
  };
  const Case cases[] = {
      {{}, "Nominal"},
      {{{45000, {{"passive", 80000}, {"critical", 100000}}}}, "Nominal"},
      {{{85000, {{"passive", 80000}, {"critical", 100000}}}}, "Fair"},
      {{{45000, {}}, {95000, {{"passive", 80000}, {"hot", 90000}, {"critical", 100000}}}}, "Serious"},
      {{{100000, {{"passive", 80000}, {"critical", 100000}}}}, "Critical"},
      {{{72000, {}}}, "Fair"},  // no trip points: fixed limits
      {{{96000, {}}}, "Critical"},
  };
  for (const Case& c : cases) {
    // A new tree for each case keeps zones of the previous one from being read again.
    test::TempDir sys;
    fs::create_directories(sys.path() / "thermal");
    for (size_t z = 0; z < c.zones.size(); ++z) {
      fs::path zone = sys.path() / "thermal" / ("thermal_zone" + std::to_string(z));
      writeFile(zone / "temp", std::to_string(c.zones[z].temp) + "\n");
      for (size_t t = 0; t < c.zones[z].trips.size(); ++t) {
        writeFile(zone / ("trip_point_" + std::to_string(t) + "_type"), c.zones[z].trips[t].first + "\n");
        writeFile(zone / ("trip_point_" + std::to_string(t) + "_temp"), std::to_string(c.zones[z].trips[t].second));
      }
    }
    // A cooling device sits beside the zones and has no temperature; its presence must not change
    // the state.
    writeFile(sys.path() / "thermal" / "cooling_device0" / "type", "Processor\n");
    EXPECT_EQ(IosPlatformServices(sys.path()).nhiet(), c.want) << c.want;
  }
}

// The steps build on one tree, and the service object is made before the files exist, so each call
// to pin has to read the current files. A level of -1 means that no battery is known; a mains
// supply alone still gives that.
TEST(MachineServices, BatteryLevel) {
  test::TempDir sys;
  IosPlatformServices services(sys.path());
  EXPECT_EQ(services.pin(), -1);  // no power-supply class at all
  writeFile(sys.path() / "power_supply" / "AC" / "type", "Mains\n");
  EXPECT_EQ(services.pin(), -1);
  fs::path bat = sys.path() / "power_supply" / "BAT0";
  writeFile(bat / "type", "Battery\n");
  writeFile(bat / "capacity", "50\n");
  EXPECT_EQ(services.pin(), 50);
  writeFile(bat / "energy_now", "1005");
  writeFile(bat / "energy_full", "2000");
  // 1005 of 2000 is 50.25 percent, which rounds down to 50.
  EXPECT_EQ(services.pin(), 50);
  // The capacity file still says 50, so a result of 51 can come from nothing but the two energy
  // values, which take precedence.
  writeFile(bat / "energy_now", "1011");
  EXPECT_EQ(services.pin(), 51);  // 50.55 rounds up
  // 3000 of 2000 would be 150 percent; the level is capped at 100.
  writeFile(bat / "energy_now", "3000");
  EXPECT_EQ(services.pin(), 100);
  // A battery marked as not present counts as none, whatever its other files say.
  writeFile(bat / "present", "0");
  EXPECT_EQ(services.pin(), -1);
}

// HOME and XDG_CONFIG_HOME point into a temporary folder, so the lookup ignores the real user's
// settings and the pictures land where the test can count them. Both variables are restored when
// the test ends.
TEST(MachineServices, PicturesGoToTheUsersPicturesFolder) {
  test::TempDir home;
  EnvVar h("HOME", home.path().string());
  EnvVar cfg("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  fs::create_directories(home.path() / "cfg");
  // nothing configured: ~/Pictures
  EXPECT_EQ(IosPlatformServices::picturesFolder(), home.path() / "Pictures");
  writeFile(home.path() / "cfg" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Anh\"\n");
  // The configured folder is found through the xdg-user-dir program. On a machine without it the
  // lookup falls back to Pictures, so the expected folder is chosen to match.
  bool haveXdg = std::system("command -v xdg-user-dir >/dev/null 2>&1") == 0;
  fs::path folder = haveXdg ? home.path() / "Anh" : home.path() / "Pictures";
  EXPECT_EQ(IosPlatformServices::picturesFolder(), folder);

  IosPlatformServices services;
  auto png = tinyPng();
  auto r = std::make_shared<Result>();
  services.luuAnh(png, "ignored.png", r);
  ASSERT_TRUE(r->await());
  EXPECT_EQ(r->calls, 1);
  EXPECT_TRUE(r->ok) << r->message;
  // The decoding and the folder lookup ran off the caller's (the GL) thread.
  EXPECT_NE(r->thread, std::this_thread::get_id());
  // The same bytes and the same name are saved again; two files afterwards show that the second
  // save did not overwrite the first.
  auto r2 = std::make_shared<Result>();
  services.luuAnh(png, "ignored.png", r2);
  ASSERT_TRUE(r2->await());
  EXPECT_TRUE(r2->ok);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 2u);  // a new picture every time
  EXPECT_EQ(platform::Files::readAll(files[0]), png);
  // bytes that are no picture are refused
  auto bad = std::make_shared<Result>();
  services.luuAnh({1, 2, 3, 4}, "x.png", bad);
  ASSERT_TRUE(bad->await());
  EXPECT_EQ(bad->calls, 1);
  EXPECT_FALSE(bad->ok);
  // rfind with position 0 matches only at the start, so the message may go on with details after
  // this text.
  EXPECT_EQ(bad->message.rfind("khong tao duoc anh tu du lieu PNG", 0), 0u);
}

// An empty optional stands for success, and a text stands for failure and becomes the message.
// Both completions report to the same result object, so the count is 2 after one report from each.
TEST(PhotoCompletion, ReportsErrorOrSuccessOnce) {
  auto r = std::make_shared<Result>();
  PhotoSaveCompletion(r).done(std::nullopt);
  EXPECT_TRUE(r->ok);
  PhotoSaveCompletion(r).done(std::string("Quyen bi tu choi"));
  EXPECT_EQ(r->calls, 2);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->message, "Quyen bi tu choi");
}

// A secure socket that is not our OpenSSL one.
struct OtherSecureSocket : platform::Socket {
  // Claims to be secure without being a TlsSocket, which leads the hook into its warning branch;
  // kindName supplies the name printed there.
  bool isSecure() const override { return true; }
  std::string kindName() const override { return "KhacSocket"; }
};

// The hook is one setting for the whole process, so the test clears it at the start, to see the
// behaviour without a hook, and at the end, so that later tests do not inherit it.
TEST(TlsHook, SetsTheServerNameOfOurTlsSocketsOnly) {
  Tls::setDatTen(nullptr);
  platform::TlsSocket tls;
  Tls::truocKhiNoi(&tls, "game.example");  // no hook yet: nothing
  EXPECT_EQ(tls.serverName(), "");
  Tls::setDatTen(std::make_shared<SniSetter>());
  test::StdioCapture log;
  Tls::truocKhiNoi(&tls, "game.example");
  EXPECT_EQ(tls.serverName(), "game.example");
  // The plain socket and the null pointer are passed over silently: the expected log below has one
  // line for the TLS socket and one for the foreign secure socket.
  platform::Socket plain;
  Tls::truocKhiNoi(&plain, "plain.example");
  Tls::truocKhiNoi(nullptr, "none.example");
  OtherSecureSocket other;
  Tls::truocKhiNoi(&other, "other.example");
  EXPECT_EQ(log.out(),
            "[tls] SNI game.example\n"
            "[tls] KhacSocket khong phai OpenSSLSocketImpl — KHONG dat duoc SNI cho other.example\n");
  // a hook that fails never reaches the caller
  struct Throws : DatTen {
    void dat(platform::Socket*, const std::string&) override { throw std::runtime_error("hong"); }
  };
  Tls::setDatTen(std::make_shared<Throws>());
  EXPECT_NO_THROW(Tls::truocKhiNoi(&tls, "x"));
  Tls::setDatTen(nullptr);
}

}  // namespace
}  // namespace qxn::platform
