#pragma once
// The game's music for the scripts: numbered tracks of MP3 files that play once or looping. The operations run on
// the game thread and the host's lifecycle callbacks; they record what the scripts want and post small tasks, and
// every music object is created, started, paused, stopped, sought and disposed on the GL thread by those tasks.
// A file's bytes are copied into a cache file first, because music objects play files.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/resource_source.h"

namespace qxn::platform {
class Music;
}

namespace qxn::midp {

struct MusicTrack {
  std::string file;
  std::shared_ptr<platform::Music> music;
  bool loop = false;
  bool wanted = false;
  bool pausedBySuspend = false;
  int32_t durationMs = 0;
  int32_t generation = 0;
};

class MusicManager {
 public:
  static constexpr int32_t MAX_LIVE_MUSIC = 12;
  // Bytes of one file above this count as missing.
  static constexpr size_t MAX_FILE_BYTES = 64u << 20;

  static int32_t createTrack(const std::string& file);
  // False when nothing will play.
  static bool play(int32_t id, const std::string& file, bool loop);
  static void pause(int32_t id);
  static void resume(int32_t id);
  static void stop(int32_t id);
  static void release(int32_t id);
  static void seek(int32_t id, int32_t positionMs);
  static int32_t positionMs(int32_t id);
  static int32_t durationMs(int32_t id);
  static bool isPlaying(int32_t id);
  static bool isLooping(int32_t id);
  static void stopAll();

  // Lifecycle: all music is held while the application is in the background.
  static void setSuspended(bool suspended);
  static bool isSuspended();
  // Where music files are read first; set once by the host before any music plays.
  static void setByteSource(std::shared_ptr<core::ResourceSource> source);
  static std::shared_ptr<core::ResourceSource> byteSource();

  // Read by the frame statistics on the GL thread.
  static inline std::atomic<int32_t> completedCount{0};
  static inline std::atomic<int32_t> trimmedCount{0};
  static int32_t liveMusicCount();

  // The file's bytes: the byte source first, else the bundle (never outside it); none when neither has it.
  static std::optional<std::vector<uint8_t>> loadBytes(const std::string& name);
  // The cache file's name under "am/": a hash of the whole name, then its readable form.
  static std::string cacheFileName(const std::string& name);
  // The length of MPEG Layer III audio from its frame headers; 0 when there is none.
  static int32_t mp3DurationMs(std::span<const uint8_t> bytes);

  // Tests: where tasks go instead of the application's run queue (none: the application's), and the class state
  // back to its start.
  using Poster = std::function<void(std::function<void()> task)>;
  static void setPosterForTests(Poster poster);
  static void resetForTests();

 private:
  static void post(std::function<void()> task);
  static void detachMusic(MusicTrack& track);
  static void unwant(int32_t id, void (platform::Music::*action)());
  static void trimMusic();
  static void start(const std::shared_ptr<MusicTrack>& track, int32_t generation, const std::string& cacheFile,
                    bool loop);
  static void onCompletion(const std::weak_ptr<MusicTrack>& track, platform::Music& music);
};

}  // namespace qxn::midp
