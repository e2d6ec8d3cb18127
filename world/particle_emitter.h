#pragma once
// The screen's sprite particles: frames of an image set falling at their own speeds, swaying or spinning, drawn as
// rotated squares through the image texture registry. There is at most one emitter, the current one. Scripts
// create and clear it on the game thread; the paint advances and draws it on the GL thread while the game thread
// waits, so the slot is locked and an emitter is changed only by the thread that advances it. Any failure while
// advancing or drawing switches it off.
#include <mutex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/random48.h"

namespace qxn::gfx {
class Graphics;
}
namespace qxn::res {
class ImageSet;
}

namespace qxn::world {

class ParticleEmitter {
 public:
  // Entry 0 above this leaves no emitter: a script number must not reserve gigabytes.
  static constexpr int32_t kMaxParticles = 20000;
  static constexpr size_t kDescriptionSize = 15;

  struct Particle {
    double x = 0, y = 0, angle = 0, spawnTime = 0;
    int32_t size = 0, speedY = 0, speedX = 0, swayTimer = 0, frame = 0, spin = 0, life = 0;
  };

  // Drops the current emitter, then makes a new one when the description holds 15 entries with entries 0, 1 and 3
  // at least 1 and both the set and the frame list are given; always 0.
  static int32_t create(std::vector<int32_t> description, std::shared_ptr<res::ImageSet> set,
                        std::shared_ptr<const std::vector<int32_t>> frames, int32_t screenW, int32_t screenH,
                        int64_t seed, int64_t startTime);
  static void clear();
  // "tianqi.zib" and "yumao.zib" are built once; any other name is built on every call. Raises as the image set's
  // constructor does.
  static std::shared_ptr<res::ImageSet> loadParticleSet(const std::string& name);
  static void tick(int64_t nowMs);
  // Pass 0 draws an emitter of entry 14 zero, any other pass one of entry 14 not zero. g is not drawn into.
  static void drawPass(gfx::Graphics& g, int32_t pass);
  static bool isActive() { return current() != nullptr; }
  static std::shared_ptr<ParticleEmitter> current();

  const std::vector<int32_t>& description() const { return description_; }
  const std::vector<Particle>& particles() const { return particles_; }

  // Tests: the process's first failure is logged again.
  static void resetLogForTests();

  ParticleEmitter(std::vector<int32_t> description, std::shared_ptr<res::ImageSet> set, std::vector<int32_t> frames,
                  int32_t screenW, int32_t screenH, int64_t seed, int64_t startTime);

 private:
  struct FrameTexture {
    int32_t id = -1, width = 0, height = 0;
  };

  void spawn(Particle& p, double t, bool initial);
  void advance(int64_t now);
  void draw();
  const FrameTexture& textureOf(int32_t frame);
  int32_t between(int64_t a, int64_t b);
  int32_t rotationMode() const;
  static void fail(const std::shared_ptr<ParticleEmitter>& emitter, const char* where, std::exception_ptr error);

  std::vector<int32_t> description_;
  std::shared_ptr<res::ImageSet> set_;
  std::vector<int32_t> frames_;
  int32_t width_, height_;
  core::Random48 random_;
  int64_t startTime_, lastUpdate_;
  std::vector<Particle> particles_;
  std::vector<std::optional<FrameTexture>> textures_;

  // Swaps the slot; the old emitter is released by the caller, outside the lock.
  static std::shared_ptr<ParticleEmitter> exchange(std::shared_ptr<ParticleEmitter> next);
  // The slot under a lock of its own: the sanitizer cannot see the standard atomic shared_ptr's inner lock.
  static inline std::mutex currentMutex_;
  static inline std::shared_ptr<ParticleEmitter> current_;
};

}  // namespace qxn::world
