/*
 * Plays music files under integer track ids. A play request loads the bytes, makes sure a cache
 * file holds them and posts a task that creates the Music object and starts it; pause, stop,
 * resume and seek also act on that object through posted tasks. Between request and task, a
 * track's wanted flag and generation number record what the scripts last asked for, and the tasks
 * check them before they start or drop music. One recursive mutex guards all tracks and the shared
 * state.
 */
#include "midp/music_manager.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/app.h"
#include "platform/audio.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"

namespace qxn::midp {

namespace fs = std::filesystem;
using platform::Log;
using platform::Music;

namespace {

struct State {
  // Recursive because locked methods call each other: stopAll calls stop, resume calls play, and
  // play reaches post, loadBytes and byteSource, each of which locks again.
  std::recursive_mutex mutex;
  std::map<int32_t, std::shared_ptr<MusicTrack>> tracks;
  // Goes up when start attaches a Music object to a track and down wherever one is taken off, so
  // each place that clears a track's music must adjust it.
  int32_t liveMusicCount = 0;
  int32_t lastTrackId = 0;
  bool suspended = false;
  std::shared_ptr<core::ResourceSource> byteSource;
  MusicManager::Poster poster;
};

State& state() {
  // Never destroyed: tasks and completions may still arrive while the process exits.
  static auto* s = new State();
  return *s;
}

// The caller must hold the mutex, since the map is read without locking here. The returned pointer
// keeps the track usable after release has erased it from the map.
std::shared_ptr<MusicTrack> find(int32_t id) {
  auto& tracks = state().tracks;
  auto it = tracks.find(id);
  return it == tracks.end() ? nullptr : it->second;
}

// Layer III bit rates in kbit/s: MPEG-1, then MPEG-2 and 2.5.
constexpr int32_t kBitRates[2][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
// Sample rates in Hz by version bits: 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1.
constexpr int32_t kSampleRates[4][3] = {
    {11025, 12000, 8000},
    {0, 0, 0},
    {22050, 24000, 16000},
    {44100, 48000, 32000},
};

std::optional<std::vector<uint8_t>> readBundle(const std::string& name) {
  auto path = platform::Files::resolveUnder(platform::Files::bundleRoot(), name);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*path, ec)) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> out;
  std::vector<char> block(65536);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and sets the fail state, yet gcount still gives the
    // bytes it delivered, so they are appended before the loop ends.
    out.insert(out.end(), block.data(), block.data() + in.gcount());
    // Tested after each block, so an oversized file is abandoned at most one block past the limit
    // instead of being read whole.
    if (out.size() > MusicManager::MAX_FILE_BYTES) return std::nullopt;
  }
  // Reaching the end of the file also stops the loop; only bad() tells a real read error, whose
  // partial content must not be returned.
  if (in.bad()) return std::nullopt;
  return out;
}

// The cache file holds exactly these bytes (length first, then the content).
bool cacheHolds(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  auto size = fs::file_size(file, ec);
  if (ec || size != bytes.size()) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> block(65536);
  size_t at = 0;
  while (at < bytes.size()) {
    size_t n = std::min(block.size(), bytes.size() - at);
    if (!in.read(block.data(), static_cast<std::streamsize>(n))) return false;
    if (std::memcmp(block.data(), bytes.data() + at, n) != 0) return false;
    at += n;
  }
  return true;
}

}  // namespace

int32_t MusicManager::liveMusicCount() {
  std::lock_guard lock(state().mutex);
  return state().liveMusicCount;
}

void MusicManager::post(std::function<void()> task) {
  Poster poster;
  {
    std::lock_guard lock(state().mutex);
    poster = state().poster;
  }
  // The poster is called without the lock taken above, though a caller such as play may still hold
  // its own. A poster that runs the task at once on the same thread then re-enters the mutex,
  // which its recursive type allows.
  if (poster) {
    poster(std::move(task));
    return;
  }
  // before the application exists the task is dropped
  if (auto app = platform::Application::current()) app->postRunnable(std::move(task));
}

int32_t MusicManager::createTrack(const std::string& file) {
  std::lock_guard lock(state().mutex);
  auto track = std::make_shared<MusicTrack>();
  track->file = file;
  // The counter is raised before use, so the first id is 1. Only the name is stored; no bytes are
  // read until play.
  const int32_t id = ++state().lastTrackId;
  state().tracks[id] = track;
  return id;
}

// Takes the music off its track at once, under the caller's lock, and leaves only the disposal to
// a posted task. From here on a late completion of the old object no longer matches the track and
// is ignored.
void MusicManager::detachMusic(MusicTrack& track) {
  if (!track.music) return;
  std::shared_ptr<Music> music = std::move(track.music);
  track.music.reset();
  state().liveMusicCount--;
  post([music] {
    try {
      music->dispose();
    } catch (...) {
    }
  });
}

bool MusicManager::play(int32_t id, const std::string& file, bool loop) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<MusicTrack> track = find(id);
  if (!track) return false;
  detachMusic(*track);
  // An empty name means the file the track already has. The previous music is detached by now, so
  // it is gone even when loading the new file fails.
  const std::string name = file.empty() ? track->file : file;
  std::optional<std::vector<uint8_t>> bytes = loadBytes(name);
  if (!bytes) {
    Log::out().println("[am] thieu tep " + Log::escape(name));
    return false;
  }
  const fs::path cache = platform::Files::localRoot() / "am" / cacheFileName(name);
  try {
    if (!cacheHolds(cache, *bytes)) {
      std::error_code ec;
      fs::create_directories(cache.parent_path(), ec);
      if (ec) throw std::runtime_error(ec.message());
      // Cleared so that an error left by an earlier call is not reported as the reason for a
      // failed write.
      errno = 0;
      if (!platform::Files::writeAtomic(cache, bytes->data(), bytes->size()))
        throw std::runtime_error(errno ? std::strerror(errno) : "ghi that bai");
    }
  } catch (...) {
    Log::out().println("[am] khong ghi duoc " + Log::escape(name) + ": " + errorText(std::current_exception()));
    return false;
  }
  track->loop = loop;
  track->wanted = true;
  track->file = name;
  track->durationMs = mp3DurationMs(*bytes);
  // Marks this request as the newest. If play runs twice before any task does, the tasks carry
  // generations 1 and 2 on a track that started at 0; the first finds 2 on the track and returns,
  // so only the second creates music.
  track->generation++;
  const int32_t generation = track->generation;
  post([track, generation, cache, loop] { start(track, generation, cache.string(), loop); });
  Log::out().println("[am] phat " + Log::escape(name) + (loop ? " lap" : ""));
  return true;
}

void MusicManager::start(const std::shared_ptr<MusicTrack>& track, int32_t generation, const std::string& cacheFile,
                         bool loop) {
  std::lock_guard lock(state().mutex);
  // a later play, a stop, pause or release has overtaken this start
  if (!track->wanted || track->generation != generation) return;
  try {
    // Runs before the new object is created and counted, so idle objects make room for it.
    trimMusic();
    std::shared_ptr<Music> music = platform::Audio::newMusic(cacheFile);
    track->music = music;
    state().liveMusicCount++;
    music->setLooping(loop);
    // The track owns the music and the music holds the listener, so a strong pointer in the
    // listener would form a cycle that keeps both alive.
    std::weak_ptr<MusicTrack> weak = track;
    music->setOnCompletionListener([weak](Music& m) { onCompletion(weak, m); });
    // While suspended the object is created but stays silent; the flag makes setSuspended(false)
    // start it.
    if (state().suspended)
      track->pausedBySuspend = true;
    else
      music->play();
  } catch (...) {
    // When creating the music failed, isPlaying now answers false and a later resume finds no
    // music and goes through the whole of play again.
    track->wanted = false;
    Log::out().println("[am] loi " + Log::escape(track->file) + ": " + errorText(std::current_exception()));
  }
}

// At the limit, one pass drops every non-looping track whose music is paused, stopped or at its
// end. Looping tracks are kept, as are wanted ones held by a suspension, because those are silent
// only for now. If nothing qualifies, the count stays at or above the limit and start still adds
// its object.
void MusicManager::trimMusic() {
  State& s = state();
  if (s.liveMusicCount < MAX_LIVE_MUSIC) return;
  for (auto& [id, track] : s.tracks) {
    if (!track->music || track->loop) continue;
    bool lose;
    if (!track->wanted) {
      lose = true;
    } else if (track->pausedBySuspend || s.suspended) {
      lose = false;
    } else {
      try {
        lose = !track->music->isPlaying();
      } catch (...) {
        lose = true;
      }
    }
    if (!lose) continue;
    std::shared_ptr<Music> music = std::move(track->music);
    track->music.reset();
    // Besides hiding the track from isPlaying, this lets resume see that the object is gone and
    // play the file anew.
    track->wanted = false;
    s.liveMusicCount--;
    try {
      music->dispose();
    } catch (...) {
    }
    trimmedCount++;
  }
}

void MusicManager::onCompletion(const std::weak_ptr<MusicTrack>& weak, Music& music) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<MusicTrack> track = weak.lock();
  // only the track's own current object completes it: an old object's late end changes nothing
  if (!track || track->loop || track->music.get() != &music) return;
  track->wanted = false;
  std::shared_ptr<Music> object = track->music;
  // Disposal waits for a later task, and the captured pointer keeps the object alive while its own
  // callback is still running.
  post([track, object] {
    {
      std::lock_guard lock(state().mutex);
      // Between the end and this task a play may have replaced the music or a resume may want it
      // again; either way the object is no longer this task's to drop.
      if (track->music != object || track->wanted) return;
      track->music.reset();
      state().liveMusicCount--;
    }
    try {
      object->dispose();
    } catch (...) {
    }
    completedCount++;
  });
}

// Pause and stop: the scripts no longer want the track; the GL thread then acts on its music of that moment.
void MusicManager::unwant(int32_t id, void (platform::Music::*action)()) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<MusicTrack> track = find(id);
  if (!track) return;
  track->wanted = false;
  post([track, action] {
    std::lock_guard lock(state().mutex);
    try {
      if (track->music) (track->music.get()->*action)();
    } catch (...) {
    }
  });
}

void MusicManager::pause(int32_t id) { unwant(id, &Music::pause); }

void MusicManager::stop(int32_t id) { unwant(id, &Music::stop); }

void MusicManager::resume(int32_t id) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<MusicTrack> track = find(id);
  if (!track) return;
  // No music and not wanted means that the track was trimmed, finished or paused before its start
  // task ran, so it needs a full play. No music but wanted means a start is still pending, and the
  // task below is queued behind it.
  if (!track->music && !track->file.empty() && !track->wanted) {
    (void)play(id, track->file, track->loop);
    return;
  }
  track->wanted = true;
  post([track] {
    std::lock_guard lock(state().mutex);
    try {
      // A pause or stop made after this resume has cleared wanted, so the music must not start.
      if (!track->music || !track->wanted) return;
      if (state().suspended)
        track->pausedBySuspend = true;  // held: the return plays it from where it is
      else
        track->music->play();
    } catch (...) {
    }
  });
}

void MusicManager::release(int32_t id) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<MusicTrack> track = find(id);
  if (!track) return;
  // A start task still in the queue holds its own pointer to the track, so erasing the id does not
  // cancel it; the cleared flag does.
  track->wanted = false;
  detachMusic(*track);
  state().tracks.erase(id);
}

void MusicManager::seek(int32_t id, int32_t positionMs) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<MusicTrack> track = find(id);
  if (!track) return;
  post([track, positionMs] {
    std::lock_guard lock(state().mutex);
    try {
      if (track->music) track->music->setPosition(static_cast<float>(positionMs) / 1000.0f);
    } catch (...) {
    }
  });
}

int32_t MusicManager::positionMs(int32_t id) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<MusicTrack> track = find(id);
  if (!track || !track->music) return 0;
  try {
    float ms = std::round(track->music->getPosition() * 1000.0f);
    // Both tests are negated so that NaN, which fails each comparison, leaves here and never
    // reaches the cast, where it would be undefined. A position of 2.25 s gives 2250.
    if (!(ms > -2147483648.0f)) return INT32_MIN;
    if (!(ms < 2147483647.0f)) return INT32_MAX;
    return static_cast<int32_t>(ms);
  } catch (...) {
    return 0;
  }
}

int32_t MusicManager::durationMs(int32_t id) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<MusicTrack> track = find(id);
  return track ? track->durationMs : 0;
}

// Answers what the scripts asked for, not what is audible: true right after a successful play,
// before its task has run, and during a suspension; false as soon as pause or stop is called.
bool MusicManager::isPlaying(int32_t id) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<MusicTrack> track = find(id);
  return track && track->wanted;
}

bool MusicManager::isLooping(int32_t id) {
  std::lock_guard lock(state().mutex);
  std::shared_ptr<MusicTrack> track = find(id);
  return track && track->loop;
}

void MusicManager::stopAll() {
  std::lock_guard lock(state().mutex);
  // The ids are copied first, so the loop does not depend on the map staying unchanged while stop
  // posts its tasks.
  std::vector<int32_t> ids;
  for (auto& [id, track] : state().tracks) ids.push_back(id);
  for (int32_t id : ids) stop(id);
}

void MusicManager::setSuspended(bool suspended) {
  std::lock_guard lock(state().mutex);
  state().suspended = suspended;
  for (auto& [id, track] : state().tracks) {
    if (!track->music) continue;
    try {
      if (suspended) {
        // Only music that is sounding gets the flag, so a track the scripts paused earlier stays
        // paused on return. A second suspend finds nothing playing and keeps the flags already
        // set.
        if (track->music->isPlaying()) {
          track->music->pause();
          track->pausedBySuspend = true;
        }
      } else if (track->pausedBySuspend) {
        track->pausedBySuspend = false;
        // A track paused or stopped by the scripts during the suspension is no longer wanted and
        // stays silent.
        if (track->wanted) track->music->play();
      }
    } catch (...) {
    }
  }
}

bool MusicManager::isSuspended() {
  std::lock_guard lock(state().mutex);
  return state().suspended;
}

void MusicManager::setByteSource(std::shared_ptr<core::ResourceSource> source) {
  std::lock_guard lock(state().mutex);
  state().byteSource = std::move(source);
}

std::shared_ptr<core::ResourceSource> MusicManager::byteSource() {
  std::lock_guard lock(state().mutex);
  return state().byteSource;
}

// Asks the byte source first and falls back to the bundle when it has no answer or throws. An
// answer over the size limit ends the search instead, without trying the bundle.
std::optional<std::vector<uint8_t>> MusicManager::loadBytes(const std::string& name) {
  if (std::shared_ptr<core::ResourceSource> source = byteSource()) {
    try {
      std::optional<std::vector<uint8_t>> bytes = source->readResource(name);
      if (bytes) {
        if (bytes->size() > MAX_FILE_BYTES) return std::nullopt;
        return bytes;
      }
    } catch (...) {
      // counts as no answer
    }
  }
  try {
    return readBundle(name);
  } catch (...) {
    return std::nullopt;
  }
}

std::string MusicManager::cacheFileName(const std::string& name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string hex;
  if (EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha256(), nullptr) == 1 && length >= 8) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Eight digest bytes become a prefix of 16 hex digits. It keeps names apart that look alike
    // once cleaned: "a/b.mp3" and "a_b.mp3" both read "a_b.mp3" but hash differently.
    for (int i = 0; i < 8; i++) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 15];
    }
  } else {
    throw std::runtime_error("SHA-256 that bai");
  }
  std::string readable;
  for (char c : name) {
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                      c == '.' || c == '_';
    // Replacing the slash also keeps the result a single file name with no subdirectories.
    readable += keep ? c : '_';
  }
  return hex + "-" + readable;
}

// Walks the frame headers and adds up their play time; a file with no recognisable frame gives 0.
// Only a frame's header has to lie inside the data, so a last frame with a cut-off body still
// counts in full.
int32_t MusicManager::mp3DurationMs(std::span<const uint8_t> bytes) {
  const uint64_t size = bytes.size();
  uint64_t offset = 0;
  if (size > 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') {
    // The ID3v2 tag size has seven useful bits per byte. Size bytes 0, 0, 2, 1 give 2 * 128 + 1 =
    // 257, and with the 10-byte header the search starts at 267.
    const uint64_t tag = (uint64_t{bytes[6]} & 0x7F) << 21 | (uint64_t{bytes[7]} & 0x7F) << 14 |
                         (uint64_t{bytes[8]} & 0x7F) << 7 | (uint64_t{bytes[9]} & 0x7F);
    offset = 10 + tag;
  }
  double seconds = 0;
  int64_t frames = 0;
  while (offset + 4 <= size) {
    const uint32_t h = uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
                       uint32_t{bytes[offset + 2]} << 8 | uint32_t{bytes[offset + 3]};
    const uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, rateIndex = (h >> 12) & 15,
                   sampleIndex = (h >> 10) & 3;
    // Requires the 11 sync bits and Layer III, and rejects the reserved version and the rate
    // indices without a usable value. Sample index 3 must be refused here, as it lies outside the
    // three-column table.
    if ((h & 0xFFE00000u) == 0xFFE00000u && version != 1 && layer == 1 && rateIndex != 0 && rateIndex != 15 &&
        sampleIndex != 3) {
      const int64_t bitRate = kBitRates[version == 3 ? 0 : 1][rateIndex];
      const int64_t sampleRate = kSampleRates[version][sampleIndex];
      const int64_t samples = version == 3 ? 1152 : 576;
      // Frame length in bytes, including the padding bit. MPEG-1 at 128 kbit/s and 44100 Hz gives
      // 144 * 128 * 1000 / 44100 = 417, or 418 with padding.
      const int64_t length = (samples / 8) * bitRate * 1000 / sampleRate + ((h >> 9) & 1);
      if (length > 3) {
        seconds += static_cast<double>(samples) / static_cast<double>(sampleRate);
        frames++;
        offset += static_cast<uint64_t>(length);
        continue;
      }
    }
    // Not a frame header, so the search moves on one byte until it finds the next one.
    offset++;
  }
  if (frames == 0) return 0;
  // Rounded once over the whole sum, so no error builds up per frame: 1000 frames of 1152 samples
  // at 44100 Hz give 26122 ms.
  const double ms = std::round(seconds * 1000.0);
  return ms >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(ms);
}

void MusicManager::setPosterForTests(Poster poster) {
  std::lock_guard lock(state().mutex);
  state().poster = std::move(poster);
}

void MusicManager::resetForTests() {
  std::lock_guard lock(state().mutex);
  for (auto& [id, track] : state().tracks) {
    if (track->music) {
      try {
        track->music->dispose();
      } catch (...) {
      }
    }
  }
  state().tracks.clear();
  state().liveMusicCount = 0;
  state().lastTrackId = 0;
  state().suspended = false;
  state().byteSource.reset();
  state().poster = nullptr;
  completedCount = 0;
  trimmedCount = 0;
}

}  // namespace qxn::midp
