// Music tracks for the scripts. A script holds a track as a boxed track id; any other value names no track (the
// manager ignores id 0). The manager only records and posts: the music objects live on the GL thread.
#include <string>

#include "core/utf.h"
#include "midp/music_manager.h"
#include "natives/call.h"
#include "natives/natives.h"

namespace qxn::natives {
namespace {

using midp::MusicManager;

int32_t track(Call& c) { return c.vm().intOf(c.i(0)); }

int32_t createTrack(Call& c) {
  const int32_t id = MusicManager::createTrack(core::toUtf8(c.needStr(0)));
  return id == 0 ? 0 : c.ret(script::makeInt(id));
}

// a2 is not read.
int32_t play(Call& c) {
  const int32_t id = track(c);
  const std::string file = core::toUtf8(c.str(1).value_or(u""));
  return Call::retBool(MusicManager::play(id, file, c.flag(3)));
}

template <void (*Action)(int32_t), int32_t Result>
int32_t act(Call& c) {
  Action(track(c));
  return Result;
}

int32_t isLooping(Call& c) { return Call::retBool(MusicManager::isLooping(track(c))); }
int32_t isPlaying(Call& c) { return Call::retBool(MusicManager::isPlaying(track(c))); }
int32_t seek(Call& c) {
  MusicManager::seek(track(c), c.i(1));
  return 0;
}
int32_t position(Call& c) { return MusicManager::positionMs(track(c)); }
int32_t duration(Call& c) { return MusicManager::durationMs(track(c)); }
int32_t stopAll(Call&) {
  MusicManager::stopAll();
  return 0;
}

}  // namespace

void registerMusic(script::NativeRegistry& r) {
  r.add(0x6010, "createTrack", native<createTrack>);
  r.add(0x6011, "play", native<play>);
  r.add(0x6013, "pauseTrack", native<act<MusicManager::pause, 1>>);
  r.add(0x6014, "resumeTrack", native<act<MusicManager::resume, 1>>);
  r.add(0x6015, "stopTrack", native<act<MusicManager::stop, 1>>);
  r.add(0x6019, "stopTrackQuietly", native<act<MusicManager::stop, 0>>);
  r.add(0x6016, "releaseTrack", native<act<MusicManager::release, 0>>);
  r.add(0x6017, "isLooping", native<isLooping>);
  r.add(0x6018, "isPlaying", native<isPlaying>);
  r.add(0x601a, "seek", native<seek>);
  r.add(0x601b, "trackPosition", native<position>);
  r.add(0x601c, "duration", native<duration>);
  r.add(0x601d, "stopAll", native<stopAll>);
}

}  // namespace qxn::natives
