#pragma once
// The screen's one-colour particle effect: falling streaks that leave rings where they land (mode 0) or falling
// squares that drift sideways (mode 1). Scripts make and change it on the game thread; the game screen's tick moves
// it and its paint draws it while the game thread waits, so only the slot is locked, never the effect.
#include <array>
#include <mutex>
#include <cstdint>
#include <memory>
#include <vector>

namespace qxn::core {
class Random48;
}
namespace qxn::gfx {
class Graphics;
}

namespace qxn::world {

class ParticleEffect {
 public:
  // Counts above this are refused: a script number must not reserve gigabytes.
  static constexpr int32_t kMaxCount = 20000;

  // ArgumentError for a count above the cap or a speed draw with no room (negative speed or variation).
  ParticleEffect(int32_t mode, int32_t size, int32_t count, int32_t speed, int32_t speedVariation, int32_t slant,
                 int32_t colour, int32_t ringLife, int32_t maxRings, int32_t endTime);
  virtual ~ParticleEffect() = default;

  void setParam(int32_t kind, int32_t value);
  virtual void update();
  virtual void draw(gfx::Graphics& g);

  // The screen's current effect, or none.
  static std::shared_ptr<ParticleEffect> current();
  static void setCurrent(std::shared_ptr<ParticleEffect> effect);
  // The generator all effects share, seeded from the clock at first use.
  static core::Random48& random();

  // Read-outs for tests.
  int32_t count() const { return count_; }
  int32_t size() const { return size_; }
  int32_t speed() const { return speed_; }
  int32_t speedVariation() const { return speedVariation_; }
  int32_t slant() const { return slant_; }
  int32_t colour() const { return colour_; }
  int32_t ringLife() const { return ringLife_; }
  int32_t endTime() const { return endTime_; }
  const std::array<std::vector<int16_t>, 7>& rows() const { return rows_; }
  using Ring = std::array<int16_t, 6>;  // x, y, camera x, camera y, life, age
  const std::vector<Ring>& rings() const { return rings_; }

 protected:
  // Test doubles that only record their calls.
  ParticleEffect() = default;

 private:
  void initRange(int32_t from, int32_t to);
  void rerandomiseSpeeds();
  void newDrift(size_t i);
  void newSplashDistances();
  void setTail(size_t i);
  int32_t rand(int64_t n);

  int32_t mode_ = -1, size_ = 0, count_ = 0, speed_ = 0, speedVariation_ = 0, slant_ = 0, colour_ = 0;
  int32_t ringLife_ = 0, maxRings_ = 0, endTime_ = -1;
  std::array<std::vector<int16_t>, 7> rows_;
  std::vector<Ring> rings_;
  int32_t lastTick_ = INT32_MIN;

  // The slot under a lock of its own: the sanitizer cannot see the standard atomic shared_ptr's inner lock.
  static inline std::mutex currentMutex_;
  static inline std::shared_ptr<ParticleEffect> current_;
};

}  // namespace qxn::world
