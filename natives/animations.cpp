// Animation sets, image sets, the palette transforms of packed sprite sets and the particle emitter's image sets
// (0x0031-0x004C).
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>

#include "game/game_screen.h"
#include "gfx/graphics.h"
#include "natives/call.h"
#include "natives/image_args.h"
#include "natives/natives.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "res/resource_manager.h"
#include "res/sprite_set.h"
#include "world/particle_emitter.h"

namespace qxn::natives {
namespace {

using game::GameScreen;

// Views the script's signed bytes as unsigned without copying, so the array must stay alive and
// keep its size while the span is in use.
std::span<const uint8_t> bytesOf(const script::ByteArray& a) {
  return {reinterpret_cast<const uint8_t*>(a.data.data()), a.data.size()};
}

std::shared_ptr<res::AnimationSet> animationSetOf(const script::ObjectArray& images, std::span<const uint8_t> bytes) {
  // A copy of the script's array: later stores into it do not reach the set.
  return std::make_shared<res::AnimationSet>(imageSetsOf(images), bytes);
}

int32_t animationSetByName(Call& c) {
  auto images = c.need<script::ObjectArray>(0);
  const std::string file = script::toUtf8(c.needStr(1));
  auto manager = res::ResourceManager::current();
  if (!manager->getResourceBytes(file)) platform::Log::out().println("[ANIM31] MISS ctn=" + platform::Log::escape(file));
  std::optional<std::vector<uint8_t>> bytes = manager->getResourceBytes(file);
  // A missing file does not stop here: after the miss line the set is built from an empty span.
  // The span points into the local vector, which outlives the constructor call.
  auto set = animationSetOf(*images, bytes ? std::span<const uint8_t>(*bytes) : std::span<const uint8_t>());
  set->setName(file);
  return c.ret(script::wrap(set, "AnimationSet"));
}

// The frame's draw signature, in 32 bits that wrap: the game loop compares it from frame to frame.
void mixSignature(uint32_t part) {
  // Multiplying by 31 makes the order of draws count: from 0, parts 1 then 2 give 33, while 2 then
  // 1 give 63. The arithmetic is unsigned because signed overflow would be undefined.
  const uint32_t s = static_cast<uint32_t>(GameScreen::paintSignature.load());
  GameScreen::paintSignature = static_cast<int32_t>(s * 31u + part);
}

// Lets negative script arguments be shifted and multiplied with wrapping: -1 becomes 0xFFFFFFFF.
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

int32_t drawAnimationFrame(Call& c) {
  // The shifts move small arguments into different bits: a 1 in argument 2 adds 0x100000, a 1 in
  // argument 3 adds 0x400. The raw handle of the set is mixed in, the Graphics handle is not. This
  // runs before the handles are resolved, so the signature changes even if a lookup then fails.
  mixSignature(u(c.i(0)) ^ (u(c.i(2)) << 20) ^ (u(c.i(3)) << 10) ^ (u(c.i(4)) * 7919u));
  auto set = c.needHosted<res::AnimationSet>(0);
  auto g = c.needHosted<gfx::Graphics>(1);
  set->draw(*g, c.i(2), c.i(3), c.i(4));
  return 0;
}

int32_t drawAnimationStep(Call& c) {
  // As in drawAnimationFrame, plus argument 5, so a change in that argument alone still changes
  // the signature. Both factors are odd, so different values of one argument cannot give the same
  // product in 32 bits.
  mixSignature(u(c.i(0)) ^ (u(c.i(2)) << 20) ^ (u(c.i(3)) << 10) ^ (u(c.i(4)) * 7919u) ^ (u(c.i(5)) * 104729u));
  auto set = c.needHosted<res::AnimationSet>(0);
  auto g = c.needHosted<gfx::Graphics>(1);
  set->drawStep(*g, c.i(2), c.i(3), c.i(4), c.i(5));
  return 0;
}

int32_t animationDuration(Call& c) { return c.needHosted<res::AnimationSet>(0)->durationOf(c.i(1)); }

int32_t animationSetFromBytes(Call& c) {
  auto images = c.need<script::ObjectArray>(0);
  auto bytes = c.need<script::ByteArray>(1);
  return c.ret(script::wrap(animationSetOf(*images, bytesOf(*bytes)), "AnimationSet"));
}

int32_t animationBounds(Call& c) {
  auto set = c.needHosted<res::AnimationSet>(0);
  // A new array for each call, so a script may change the result without affecting a later call.
  auto bounds = script::makeIntArray(4);
  set->copyBounds(bounds->data, c.i(1));
  return c.ret(bounds);
}

// The image set natives answer 0 for a set that cannot be made, with the failure on standard error and no error
// line of the VM.
template <class F>
int32_t orZero(Call& c, F make) {
  // Declared outside the try so that just make is covered: an error while wrapping the set or
  // returning its handle goes to the caller like that of any other native.
  std::shared_ptr<res::ImageSet> set;
  try {
    set = make();
  } catch (const std::exception& e) {
    platform::Log::err().println(std::string("[IMGSET] ") + platform::Log::escape(e.what()));
    return 0;
  }
  return c.ret(script::wrap(set, "ImageSet"));
}

int32_t particleSet(Call& c) {
  // Read outside orZero, so a bad name argument fails as an ordinary native error and is not
  // turned into 0.
  const std::string name = script::toUtf8(c.needStr(0));
  return orZero(c, [&] { return world::ParticleEmitter::loadParticleSet(name); });
}

int32_t gridSet(Call& c) {
  // The arguments are read inside make here, so a std::exception from a bad argument also ends as
  // a logged line and 0. A grid of 0 x 4 takes the same way through the ArithmeticError.
  return orZero(c, [&] {
    const std::string name = script::toUtf8(c.needStr(0));
    const int32_t rows = c.i(1), columns = c.i(2);
    // checked before the frame size is divided out
    if (rows <= 0 || columns <= 0)
      throw ArithmeticError("image grid " + std::to_string(rows) + " x " + std::to_string(columns));
    return std::make_shared<res::ImageSet>(name, rows, columns);
  });
}

int32_t namedSet(Call& c) {
  // As in particleSet, the name is read before orZero; a std::exception from building or naming
  // the set gives 0.
  const std::string name = script::toUtf8(c.needStr(0));
  return orZero(c, [&] {
    auto set = std::make_shared<res::ImageSet>(name);
    set->setName(name);
    return set;
  });
}

int32_t bytesSet(Call& c) {
  // The pointer returned by need lives until the end of the full expression, which keeps the array
  // behind the span alive while the ImageSet is constructed.
  return orZero(c, [&] { return std::make_shared<res::ImageSet>(bytesOf(*c.need<script::ByteArray>(0))); });
}

int32_t drawAnchored(Call& c) {
  auto set = c.needHosted<res::ImageSet>(0);
  auto g = c.needHosted<gfx::Graphics>(1);
  // The fifth parameter is fixed at 0 here; drawTransformed takes it from the script as argument
  // 5, which moves its last argument to 6.
  set->drawFrameAnchored(*g, c.i(2), c.i(3), c.i(4), 0, c.i(5));
  return 0;
}

int32_t frameWidth(Call& c) { return c.needHosted<res::ImageSet>(0)->frameWidth(c.i(1)); }
int32_t frameHeight(Call& c) { return c.needHosted<res::ImageSet>(0)->frameHeight(c.i(1)); }

// The palette transforms apply only to a set that wraps a packed sprite set.
template <class F>
int32_t onSprites(Call& c, F f) {
  // A set without sprites is left alone and the script still gets 0, so it cannot tell the two
  // cases apart. f works on the set's own SpriteSet and not on a copy.
  if (const std::shared_ptr<res::SpriteSet>& sprites = c.needHosted<res::ImageSet>(0)->spriteSet()) f(*sprites);
  return 0;
}

int32_t grayscale(Call& c) {
  return onSprites(c, [](res::SpriteSet& s) { s.setGrayscale(); });
}
int32_t brighten(Call& c) {
  return onSprites(c, [&](res::SpriteSet& s) { s.setBrighten(c.i(1)); });
}
int32_t darken(Call& c) {
  c.countDraw();
  return onSprites(c, [&](res::SpriteSet& s) { s.setDarken(c.i(1)); });
}
int32_t orMask(Call& c) {
  c.countDraw();
  return onSprites(c, [&](res::SpriteSet& s) { s.setOrMask(c.i(1)); });
}

int32_t drawTransformed(Call& c) {
  c.countDraw();
  auto set = c.needHosted<res::ImageSet>(0);
  auto g = c.needHosted<gfx::Graphics>(1);
  set->drawFrameAnchored(*g, c.i(2), c.i(3), c.i(4), c.i(5), c.i(6));
  return 0;
}

}  // namespace

// Ids 0x0037 to 0x0040 are not registered here, although they lie between the animation and image
// set groups.
void registerAnimations(script::NativeRegistry& r) {
  r.add(0x0031, "animationSetByName", native<animationSetByName>);
  r.add(0x0032, "drawAnimationFrame", native<drawAnimationFrame>);
  r.add(0x0033, "drawAnimationStep", native<drawAnimationStep>);
  r.add(0x0034, "animationDuration", native<animationDuration>);
  r.add(0x0035, "animationSetFromBytes", native<animationSetFromBytes>);
  r.add(0x0036, "animationBounds", native<animationBounds>);
  r.add(0x0041, "particleSet", native<particleSet>);
  r.add(0x0042, "gridSet", native<gridSet>);
  r.add(0x0043, "namedSet", native<namedSet>);
  r.add(0x0044, "bytesSet", native<bytesSet>);
  r.add(0x0045, "drawAnchored", native<drawAnchored>);
  r.add(0x0046, "frameWidth", native<frameWidth>);
  r.add(0x0047, "frameHeight", native<frameHeight>);
  r.add(0x0048, "grayscale", native<grayscale>);
  r.add(0x0049, "brighten", native<brighten>);
  r.add(0x004A, "darken", native<darken>);
  r.add(0x004B, "orMask", native<orMask>);
  r.add(0x004C, "drawTransformed", native<drawTransformed>);
}

}  // namespace qxn::natives
