#pragma once
// Music playback: MP3 files decoded by libmpg123 and mixed into one SDL2 audio device. Every call is safe from any
// thread. A non-looping music that reaches its end (or fails to decode) completes once; its listener runs on the
// layer's own completion thread, never under the device lock.
#include <filesystem>
#include <functional>
#include <memory>

namespace qxn::platform {

class Music {
 public:
  using OnCompletion = std::function<void(Music& music)>;
  virtual ~Music() = default;
  virtual void setLooping(bool looping) = 0;
  virtual bool isLooping() const = 0;
  virtual void setOnCompletionListener(OnCompletion listener) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  // Stops and rewinds to the start.
  virtual void stop() = 0;
  // Seconds of what was played; a seek moves it.
  virtual void setPosition(float seconds) = 0;
  virtual float getPosition() const = 0;
  virtual bool isPlaying() const = 0;
  virtual void setVolume(float volume) = 0;
  // Silences and frees the object; every later call does nothing.
  virtual void dispose() = 0;
};

class Audio {
 public:
  // A music object for the file, stopped at its start. Throws when there is no audio device or the file cannot be
  // opened as MPEG audio. The device (and SDL's audio subsystem) starts on first use.
  static std::shared_ptr<Music> newMusic(const std::filesystem::path& file);

  // Tests: music objects come from this factory instead of the device (none: the device again).
  using Factory = std::function<std::shared_ptr<Music>(const std::filesystem::path& file)>;
  static void setFactoryForTests(Factory factory);
};

}  // namespace qxn::platform
