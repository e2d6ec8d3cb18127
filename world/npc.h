#pragma once
// A non-player unit of kind 3, 5 or 6 announced by the world view, bound to "game_npc" and drawn with the
// animation resource "<n>.ctn".
#include <cstdint>
#include <memory>
#include <string>

#include "world/unit.h"

namespace qxn::world {

class Npc : public Unit {
 public:
  static constexpr int32_t NO_VALUE = -2;

  Npc(int8_t type, int32_t id, int32_t uid);
  // With the "game_npc" program bound and its resource "<n>.ctn", after 10005 (uid).
  static std::shared_ptr<Npc> create(int8_t kind, int32_t id, int32_t uid, int32_t resource);

  void setTargetLocked(bool v) override;
  void update() override;
  // The first draw sends 10010 before drawing.
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override;
  // The view holds a loaded animation of the resource name.
  bool isReady() override;

  // Renames the resource "<n>.ctn" and sends 10010.
  virtual void setResource(int32_t n);
  // Empty until a resource is set.
  virtual const std::string& resourceName() const { return resourceName_; }
  virtual void setResourceNative(int32_t n) { setResource(n); }
  virtual void setValue(int32_t v) { value_ = v; }
  virtual int32_t value() const { return value_; }
  virtual bool isReadyNative() { return isReady(); }
  // The resource animation's count of animations; 0 without it.
  virtual int32_t animationCount() const;
  virtual void setAuxFlag(bool v) { auxFlag_ = v; }
  bool auxFlag() const { return auxFlag_; }
  bool drawnOnce() const { return drawnOnce_; }

  // What the map view reads: the quest value decides target choice, the aux flag blocks movement.
  int32_t npcValue() const override { return value_; }
  bool blocking() const override { return auxFlag_; }

 protected:
  std::string resourceName_;
  int32_t value_ = NO_VALUE;
  bool auxFlag_ = false;
  bool drawnOnce_ = false;
  // A first draw off the game thread leaves its 10010 to the next update.
  bool readyPending_ = false;
};

}  // namespace qxn::world
