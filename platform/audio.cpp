/*
 * Decodes MPEG audio with mpg123, converts it to stereo floats at the device's rate through one
 * SDL_AudioStream per music, and sums the playing ones in SDL's audio callback. newMusic pairs an
 * Mp3Music, which callers hold, with a Voice, which the callback reads, and both sides work on the
 * Voice under the device mutex. A voice that ends is rewound and its owner queued for the thread
 * that calls listeners. Locks nest in one order: pauseMutex_, then SDL's device lock, then the
 * device mutex.
 */
#include "platform/audio.h"

#include <SDL.h>
#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/threads.h"

namespace qxn::platform {

namespace {

constexpr int kWantedRate = 44100;
constexpr int kChannels = 2;
// In bytes: 16384 bytes are 2048 stereo float frames, or 4096 mono ones.
constexpr size_t kDecodeBlock = 16384;

class Mp3Music;

// One decoding and playing music object, as the device sees it. Guarded by the device mutex.
struct Voice {
  mpg123_handle* decoder = nullptr;
  SDL_AudioStream* stream = nullptr;
  int sourceRate = 0;
  int sourceChannels = 0;
  bool playing = false;
  bool looping = false;
  // The decoder has nothing more to give, but the stream may still hold output to play.
  bool decoderDone = false;
  // Rewinding leaves this set, so a voice that failed ends instead of looping.
  bool failed = false;
  bool disposed = false;
  float volume = 1.0f;
  // Counted in frames at the device's rate, not the file's, and only once they are mixed.
  int64_t playedFrames = 0;
  // Output of the stream an earlier format used (device format), played before the current stream's.
  std::vector<float> carry;
  size_t carryAt = 0;
  // Weak, because the device's list and the music both hold the voice: a strong pointer back would
  // keep the music from ever being destroyed.
  std::weak_ptr<Mp3Music> owner;
};

class Device {
 public:
  // The one device; opened on first use. Throws when the system has none.
  static Device& get();

  std::mutex mutex;  // every voice's state; taken by the audio callback
  std::vector<std::shared_ptr<Voice>> voices;
  // Settled in the constructor while the device is still paused, so the callback and newMusic read
  // it without a race.
  int rate = kWantedRate;

  void add(const std::shared_ptr<Voice>& v) {
    {
      std::lock_guard lock(mutex);
      voices.push_back(v);
    }
  }
  void remove(const std::shared_ptr<Voice>& v) {
    std::lock_guard lock(mutex);
    voices.erase(std::remove(voices.begin(), voices.end(), v), voices.end());
  }
  // Runs the device only while some voice plays. Never called with `mutex` held: SDL's device lock is taken
  // inside, and the callback takes SDL's lock before `mutex`.
  void updatePause() {
    // Held across both the scan and the SDL call, so that a play and a pause on two threads cannot
    // apply their results in the wrong order.
    std::lock_guard order(pauseMutex_);
    bool any = false;
    {
      std::lock_guard lock(mutex);
      for (auto& v : voices) any = any || v->playing;
    }
    if (any != running_) {
      SDL_PauseAudioDevice(id_, any ? 0 : 1);
      running_ = any;
    }
  }
  void queueCompletion(std::weak_ptr<Mp3Music> music) { completions_.put(std::move(music)); }

 private:
  Device();
  static void SDLCALL callback(void* self, Uint8* out, int bytes);
  void mix(float* out, int frames);
  void completionLoop();

  SDL_AudioDeviceID id_ = 0;
  std::mutex pauseMutex_;
  bool running_ = false;
  BlockingQueue<std::weak_ptr<Mp3Music>> completions_{1024};
  std::vector<float> scratch_;
};

// With a handle the text comes from the handle's own last error and code is ignored; code counts
// only when no handle exists.
std::string mpgError(mpg123_handle* h, int code) {
  const char* text = h ? mpg123_strerror(h) : mpg123_plain_strerror(code);
  return text ? text : "mpg123 error";
}

// The decoder's output format changed (a file whose later frames have another rate or channel count): a stream
// for the new format, what the old one still holds kept for playing first. False when the format is unusable.
// Device mutex held.
bool reformat(Voice& v, int deviceRate) {
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(v.decoder, &rate, &channels, &encoding) != MPG123_OK) return false;
  if (rate <= 0 || rate > 1000000 || channels < 1 || channels > 2) return false;
  // The report may repeat the format in use; the stream and what it holds then stay.
  if (rate == v.sourceRate && channels == v.sourceChannels) return true;
  // Made before the old stream is touched, so a failure here leaves the voice as it was.
  SDL_AudioStream* next = SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(channels), static_cast<int>(rate),
                                             AUDIO_F32SYS, kChannels, deviceRate);
  if (!next) return false;
  // The converter holds back some input until it is flushed; without this the old format's last
  // samples would be lost.
  SDL_AudioStreamFlush(v.stream);
  const int left = SDL_AudioStreamAvailable(v.stream);
  if (left > 0) {
    // The part already played goes first; what remains is older than the stream's output, so the
    // new samples are appended behind it.
    if (v.carryAt > 0) {
      v.carry.erase(v.carry.begin(), v.carry.begin() + static_cast<std::ptrdiff_t>(v.carryAt));
      v.carryAt = 0;
    }
    const size_t at = v.carry.size();
    v.carry.resize(at + static_cast<size_t>(left) / sizeof(float));
    const int got = SDL_AudioStreamGet(v.stream, v.carry.data() + at, left);
    // Trimmed to what really arrived; an error (negative got) adds nothing. For example, 4096
    // bytes are 1024 floats, or 512 frames.
    v.carry.resize(at + static_cast<size_t>(std::max(got, 0)) / sizeof(float));
  }
  SDL_FreeAudioStream(v.stream);
  v.stream = next;
  v.sourceRate = static_cast<int>(rate);
  v.sourceChannels = channels;
  return true;
}

// Rewinds the decoder and drops what was decoded ahead. Device mutex held.
void rewind(Voice& v) {
  // Decoder, stream and carry go back together, or leftovers of the old position would play ahead
  // of the start. The playing, looping and failed flags are left alone.
  mpg123_seek(v.decoder, 0, SEEK_SET);
  SDL_AudioStreamClear(v.stream);
  v.carry.clear();
  v.carryAt = 0;
  v.decoderDone = false;
  v.playedFrames = 0;
}

class Mp3Music : public Music, public std::enable_shared_from_this<Mp3Music> {
 public:
  Mp3Music(Device& device, std::shared_ptr<Voice> voice) : device_(device), voice_(std::move(voice)) {}
  ~Mp3Music() override { dispose(); }

  void setLooping(bool looping) override {
    std::lock_guard lock(device_.mutex);
    voice_->looping = looping;
  }
  bool isLooping() const override {
    std::lock_guard lock(device_.mutex);
    return voice_->looping;
  }
  void setOnCompletionListener(OnCompletion listener) override {
    std::lock_guard lock(device_.mutex);
    listener_ = std::move(listener);
  }
  void play() override {
    {
      std::lock_guard lock(device_.mutex);
      // A disposed voice has left the device's list, so marking it as playing would only make
      // isPlaying wrong.
      if (voice_->disposed) return;
      voice_->playing = true;
    }
    device_.updatePause();
  }
  void pause() override {
    {
      std::lock_guard lock(device_.mutex);
      voice_->playing = false;
    }
    device_.updatePause();
  }
  void stop() override {
    {
      std::lock_guard lock(device_.mutex);
      voice_->playing = false;
      // After dispose the decoder and stream are gone, so only a live voice may be rewound.
      if (!voice_->disposed) rewind(*voice_);
    }
    device_.updatePause();
  }
  void setPosition(float seconds) override {
    std::lock_guard lock(device_.mutex);
    Voice& v = *voice_;
    if (v.disposed) return;
    // Written as a negation so that NaN, like a negative value, becomes 0.
    if (!(seconds > 0)) seconds = 0;
    // mpg123 seeks in frames of the source rate: 2.5 s at 48000 Hz is frame 120000.
    off_t target = static_cast<off_t>(static_cast<double>(seconds) * v.sourceRate);
    off_t at = mpg123_seek(v.decoder, target, SEEK_SET);
    // On a failed seek the audio decoded ahead and the reported position stay.
    if (at < 0) return;
    SDL_AudioStreamClear(v.stream);
    v.carry.clear();
    v.carryAt = 0;
    v.decoderDone = false;
    // Uses the frame mpg123 reports having reached, turned into device frames: 120000 at 48000 Hz
    // becomes 110250 at 44100 Hz, which getPosition reads back as 2.5 s.
    v.playedFrames = static_cast<int64_t>(static_cast<double>(at) * device_.rate / v.sourceRate);
  }
  float getPosition() const override {
    std::lock_guard lock(device_.mutex);
    return static_cast<float>(static_cast<double>(voice_->playedFrames) / device_.rate);
  }
  bool isPlaying() const override {
    std::lock_guard lock(device_.mutex);
    return voice_->playing;
  }
  void setVolume(float volume) override {
    std::lock_guard lock(device_.mutex);
    voice_->volume = std::clamp(volume, 0.0f, 1.0f);
  }
  void dispose() override {
    {
      std::lock_guard lock(device_.mutex);
      // The flag is tested and set under one lock, so just one caller goes on to free the decoder
      // and stream.
      if (voice_->disposed) return;
      voice_->disposed = true;
      voice_->playing = false;
      listener_ = nullptr;
    }
    // Takes the mutex itself, hence the block above has to end first. Since mix holds the mutex
    // for its whole pass, it is done with this voice when remove returns.
    device_.remove(voice_);
    // no longer reachable by the callback
    mpg123_delete(voice_->decoder);
    SDL_FreeAudioStream(voice_->stream);
    voice_->decoder = nullptr;
    voice_->stream = nullptr;
    device_.updatePause();
  }

  // Completion thread: the listener, outside every lock.
  void complete() {
    OnCompletion listener;
    {
      std::lock_guard lock(device_.mutex);
      if (voice_->disposed) return;
      // Copied so that the listener can call play, stop or dispose on this music, which take the
      // same non-recursive mutex.
      listener = listener_;
    }
    if (listener) listener(*this);
  }

 private:
  Device& device_;
  std::shared_ptr<Voice> voice_;
  OnCompletion listener_;
};

Device& Device::get() {
  static std::mutex openMutex;
  static Device* device = nullptr;  // never destroyed: the audio and completion threads outlive main
  std::lock_guard lock(openMutex);
  // If the constructor throws, device stays null and the next call tries again.
  if (!device) device = new Device();
  return *device;
}

Device::Device() {
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    throw std::runtime_error(std::string("khong khoi dong duoc am thanh: ") + SDL_GetError());
  SDL_AudioSpec want{}, have{};
  want.freq = kWantedRate;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  want.samples = 1024;
  want.callback = &Device::callback;
  want.userdata = this;
  // Just the rate may differ from the request; SDL converts the rest, so mix can count on two
  // float channels.
  id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (id_ == 0) throw std::runtime_error(std::string("khong mo duoc thiet bi am thanh: ") + SDL_GetError());
  rate = have.freq > 0 ? have.freq : kWantedRate;
  mpg123_init();  // a no-op on recent libraries, needed on old ones
  // Started last, so no thread is left with a half-built device when opening throws.
  std::thread t = startThread("qxn-am", [this] { completionLoop(); });
  t.detach();
}

void SDLCALL Device::callback(void* self, Uint8* out, int bytes) {
  // A frame is two floats, so 8192 bytes make 1024 frames.
  static_cast<Device*>(self)->mix(reinterpret_cast<float*>(out), bytes / static_cast<int>(sizeof(float) * kChannels));
}

// Fills one block for the device. Each playing voice first uses up its carry, then decodes until
// its stream covers the rest of the block, and adds the result to the output.
void Device::mix(float* out, int frames) {
  const size_t samples = static_cast<size_t>(frames) * kChannels;
  std::fill(out, out + samples, 0.0f);
  std::vector<std::weak_ptr<Mp3Music>> ended;
  {
    std::lock_guard lock(mutex);
    scratch_.resize(samples);
    for (auto& vp : voices) {
      Voice& v = *vp;
      size_t filled = 0;  // samples of this voice in `out`
      // Goes round again after a carry, a format change or a loop restart, so the block is filled
      // across these joins without a gap.
      while (v.playing && filled < samples) {
        if (v.carryAt < v.carry.size()) {
          const size_t n = std::min(samples - filled, v.carry.size() - v.carryAt);
          for (size_t i = 0; i < n; i++) out[filled + i] += v.carry[v.carryAt + i] * v.volume;
          filled += n;
          v.carryAt += n;
          v.playedFrames += static_cast<int64_t>(n / kChannels);
          if (v.carryAt == v.carry.size()) {
            v.carry.clear();
            v.carryAt = 0;
          }
          continue;
        }
        const int wantBytes = static_cast<int>((samples - filled) * sizeof(float));
        bool carried = false;  // a new format left output of the old one, which plays first
        while (SDL_AudioStreamAvailable(v.stream) < wantBytes && !v.decoderDone) {
          unsigned char block[kDecodeBlock];
          size_t done = 0;
          int r = mpg123_read(v.decoder, block, sizeof block, &done);
          // Queued before the result is examined, because a read can deliver bytes together with
          // its end code, and reformat would replace the stream they belong to.
          if (done > 0) SDL_AudioStreamPut(v.stream, block, static_cast<int>(done));
          if (r == MPG123_NEW_FORMAT) {
            if (!reformat(v, rate)) {
              v.failed = true;
              v.decoderDone = true;
              SDL_AudioStreamFlush(v.stream);
            } else if (!v.carry.empty()) {
              // Back to the outer loop: the carry has to play before anything of the new stream.
              carried = true;
              break;
            }
          } else if (r == MPG123_OK) {
            if (done == 0) continue;
          } else {
            if (r != MPG123_DONE) v.failed = true;
            v.decoderDone = true;
            // Releases the converter's tail, so the last samples are heard before the voice counts
            // as ended.
            SDL_AudioStreamFlush(v.stream);
          }
        }
        if (carried) continue;
        int got = SDL_AudioStreamGet(v.stream, scratch_.data(), wantBytes);
        if (got < 0) got = 0;
        const size_t n = static_cast<size_t>(got) / sizeof(float);
        for (size_t i = 0; i < n; i++) out[filled + i] += scratch_[i] * v.volume;
        filled += n;
        v.playedFrames += static_cast<int64_t>(n / kChannels);
        // All three must hold: if the last samples fill the block exactly, the end is noticed in
        // the next callback.
        if (filled < samples && v.decoderDone && SDL_AudioStreamAvailable(v.stream) == 0) {
          if (v.looping && !v.failed) {
            rewind(v);
          } else {
            v.playing = false;
            // Rewound here, so a later play starts from the beginning.
            rewind(v);
            ended.push_back(v.owner);
          }
        }
      }
    }
  }
  // Voices add up and can leave the range: 0.8 + 0.7 gives 1.5, cut to 1.0.
  for (size_t i = 0; i < samples; i++) out[i] = std::clamp(out[i], -1.0f, 1.0f);
  // Done after the mutex is released, so the callback never waits on the queue while holding it.
  for (auto& e : ended) queueCompletion(std::move(e));
}

void Device::completionLoop() {
  for (;;) {
    auto next = completions_.poll(std::chrono::hours(24));
    if (!next) continue;
    // A music destroyed in the meantime is skipped. If this is the last reference, the music is
    // disposed on this thread.
    if (auto music = next->lock()) music->complete();
    // mix clears playing but leaves the device running, so it is paused here, after the listener,
    // which may have started another music.
    updatePause();
  }
}

Audio::Factory& factorySlot() {
  static auto* slot = new Audio::Factory();
  return *slot;
}
std::mutex& factoryMutex() {
  static auto* m = new std::mutex();
  return *m;
}

}  // namespace

std::shared_ptr<Music> Audio::newMusic(const std::filesystem::path& file) {
  Factory factory;
  {
    std::lock_guard lock(factoryMutex());
    // Copied, so the factory runs without the lock.
    factory = factorySlot();
  }
  if (factory) return factory(file);

  Device& device = Device::get();
  int err = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (!h) throw std::runtime_error("mpg123: " + mpgError(nullptr, err));
  auto fail = [&](const std::string& what) {
    // The text is built first, since mpgError reads the handle that is deleted next.
    std::string text = what + ": " + mpgError(h, err);
    mpg123_delete(h);
    throw std::runtime_error(text);
  };
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Clears the accepted formats; the loop below then allows float output alone, at each rate and
  // in mono or stereo, to match the stream's AUDIO_F32SYS input.
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; i++) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  if ((err = mpg123_open(h, file.c_str())) != MPG123_OK) fail("khong mo duoc " + file.string());
  // an index of every frame, so that seeks land exactly
  mpg123_scan(h);
  long rate = 0;
  int channels = 0, encoding = 0;
  if ((err = mpg123_getformat(h, &rate, &channels, &encoding)) != MPG123_OK) fail("khong doc duoc " + file.string());
  if (rate <= 0 || channels < 1 || channels > 2) {
    mpg123_delete(h);
    throw std::runtime_error("dinh dang am thanh la: " + file.string());
  }
  SDL_AudioStream* stream =
      SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(channels), static_cast<int>(rate), AUDIO_F32SYS, kChannels,
                         device.rate);
  if (!stream) {
    // Nothing owns the handle yet, so each failure up to here frees it by hand; later Mp3Music's
    // dispose does.
    mpg123_delete(h);
    throw std::runtime_error(std::string("SDL_NewAudioStream: ") + SDL_GetError());
  }
  auto voice = std::make_shared<Voice>();
  voice->decoder = h;
  voice->stream = stream;
  voice->sourceRate = static_cast<int>(rate);
  voice->sourceChannels = channels;
  auto music = std::make_shared<Mp3Music>(device, voice);
  // Set before the voice is added, so mix finds an owner to notify.
  voice->owner = music;
  device.add(voice);
  return music;
}

void Audio::setFactoryForTests(Factory factory) {
  std::lock_guard lock(factoryMutex());
  factorySlot() = std::move(factory);
}

}  // namespace qxn::platform
