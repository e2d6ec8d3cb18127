#pragma once
// Music objects that only record what is asked of them, handed out by Audio::newMusic while a FakeAudio lives.
// A test completes one when it likes, from a thread of its own, as the real layer does.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"

namespace qxn::test {

class FakeMusic : public platform::Music {
 public:
  explicit FakeMusic(std::filesystem::path file) : file(std::move(file)) {}
  void setLooping(bool on) override { looping = on; }
  bool isLooping() const override { return looping; }
  void setOnCompletionListener(OnCompletion l) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(l);
  }
  void play() override { count(plays), playing = true; }
  void pause() override { count(pauses), playing = false; }
  void stop() override { count(stops), playing = false, position = 0; }
  void setPosition(float s) override { position = s; }
  float getPosition() const override { return position; }
  bool isPlaying() const override {
    if (failIsPlaying) throw std::runtime_error("isPlaying");
    return playing;
  }
  void setVolume(float) override {}
  void dispose() override { disposed++, playing = false; }

  // Reaches the end, as the layer does: stopped at 0, then the listener on another thread.
  void completeFromOwnThread() {
    playing = false;
    position = 0;
    OnCompletion l;
    {
      std::lock_guard lock(mutex_);
      l = listener_;
    }
    std::thread([this, l] {
      if (l) l(*this);
    }).join();
  }

  const std::filesystem::path file;
  std::atomic<bool> looping{false}, playing{false}, failIsPlaying{false};
  std::atomic<float> position{0};
  std::atomic<int> plays{0}, pauses{0}, stops{0}, disposed{0};

 private:
  static void count(std::atomic<int>& n) { n++; }
  std::mutex mutex_;
  OnCompletion listener_;
};

// Installs the fake factory for its lifetime and keeps every object it made.
class FakeAudio {
 public:
  FakeAudio() {
    platform::Audio::setFactoryForTests([this](const std::filesystem::path& file) -> std::shared_ptr<platform::Music> {
      if (failCreate) throw std::runtime_error("no audio device");
      auto m = std::make_shared<FakeMusic>(file);
      std::lock_guard lock(mutex_);
      made_.push_back(m);
      return m;
    });
  }
  ~FakeAudio() { platform::Audio::setFactoryForTests(nullptr); }
  FakeAudio(const FakeAudio&) = delete;
  FakeAudio& operator=(const FakeAudio&) = delete;

  std::vector<std::shared_ptr<FakeMusic>> made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }
  size_t count() const { return made().size(); }
  std::shared_ptr<FakeMusic> last() const {
    auto m = made();
    return m.empty() ? nullptr : m.back();
  }

  std::atomic<bool> failCreate{false};

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeMusic>> made_;
};

}  // namespace qxn::test
