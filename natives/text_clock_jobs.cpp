// Text utilities, more drawing calls, the clock, the pause and resume of the calling VM, the end of the game, and
// the network jobs (connect, HTTP, SMS) that resume the VM that started them.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/game_util.h"
#include "core/int32_ops.h"
#include "core/ordered_map.h"
#include "core/utf.h"
#include "game/game_screen.h"
#include "game/talvor_midlet.h"
#include "gfx/draw_util.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "natives/call.h"
#include "natives/natives.h"
#include "net/net_manager.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "script/host_objects.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::natives {
namespace {

using platform::Log;
using script::Hosted;
using script::Ref;

Ref stringArray(const std::vector<std::u16string>& parts) {
  // Covers the array's reference slots, not the texts, and comes before the array is made.
  script::checkScriptAllocation(static_cast<int64_t>(parts.size() * sizeof(Ref)));
  auto array = script::makeObjectArray(parts.size(), script::ObjKind::String);
  for (size_t k = 0; k < parts.size(); ++k) array->items[k] = script::makeString(parts[k]);
  return array;
}

// ---- text and clock ----

int32_t splitLines(Call& c) { return c.ret(stringArray(core::GameUtil::splitLines(c.needStr(0)))); }

int32_t split(Call& c) {
  const std::u16string text = c.needStr(0);
  const std::u16string separator = c.needStr(1);
  // Only the first unit of the separator is used, so "::" splits just as ":" does; an empty
  // separator has no first unit and is refused.
  if (separator.empty()) throw IndexError("String index out of range: 0");
  return c.ret(stringArray(core::GameUtil::split(text, separator[0])));
}

int32_t hex(Call& c) {
  char buf[16];
  // The value is printed as unsigned, without a prefix or leading zeros: 255 gives "ff" and -1
  // gives "ffffffff". Eight digits and the terminator fit the buffer.
  snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(static_cast<uint32_t>(c.i(0))));
  return c.retString(core::fromUtf8(buf));
}

// Seconds cut to 32 bits, as the scripts read them (they wrap in 2038).
int32_t seconds(Call&) { return static_cast<int32_t>(core::GameUtil::currentTimeMillis() / 1000); }

int32_t ticks(Call&) { return game::GameScreen::logicTicks.load(); }

// Flips all 32 bits, so x becomes -x - 1: 0 gives -1 and 5 gives -6.
int32_t complement(Call& c) { return ~c.i(0); }

int32_t drawLine(Call& c) {
  c.needHosted<gfx::Graphics>(0)->drawLine(c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}

int32_t fillRoundRect(Call& c) {
  c.needHosted<gfx::Graphics>(0)->fillRoundRect(c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6));
  return 0;
}

int32_t outlined(Call& c) {
  auto g = c.needHosted<gfx::Graphics>(0);
  gfx::TextRender::drawOutlinedString(*g, c.needStr(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6));
  return 0;
}

int32_t outlinedInBox(Call& c) {
  auto g = c.needHosted<gfx::Graphics>(0);
  gfx::TextRender::drawOutlinedStringInBox(*g, c.needStr(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6));
  return 0;
}

int32_t linesBelow(Call& c) {
  // Counts the whole text lines between y and the bottom of the screen: with a height of 320, a y
  // of 200 and a font height of 16, it is 120 / 16 = 7.
  return core::checkedDiv(core::wrapSub(game::GameScreen::screenHeight.load(), c.i(0)),
                          net::NetManager::defaultFontHeight());
}

int32_t strokeStyle(Call& c) {
  // Any nonzero word selects the dotted style.
  c.needHosted<gfx::Graphics>(0)->setStrokeStyle(c.i(1) != 0 ? gfx::Graphics::DOTTED : gfx::Graphics::SOLID);
  return 0;
}

int32_t paletteBox(Call& c) {
  gfx::DrawUtil::drawPaletteBox(*c.needHosted<gfx::Graphics>(0), c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}

// The scripts pass one word as both the wrap width and the top y.
int32_t wrappedText(Call& c) {
  auto g = c.needHosted<gfx::Graphics>(0);
  const std::u16string text = c.needStr(1);
  const int32_t x = c.i(2);
  const int32_t y = c.i(3);
  auto font = net::NetManager::defaultFont();
  const int32_t height = net::NetManager::defaultFontHeight();
  // The value read as y goes in as the wrap width. With y = 100 and a font height of 16, the lines
  // are broken at a width of 100 and drawn at 100, 116, 132 and so on.
  const std::vector<std::u16string> lines = gfx::TextRender::wrapPlainText(text, y, *font);
  for (size_t k = 0; k < lines.size(); ++k) {
    // The wrapping helpers keep the sum defined for extreme values of y, where plain signed
    // arithmetic would overflow.
    g->drawString(lines[k], x, core::wrapAdd(y, core::wrapMul(static_cast<int32_t>(k), height)),
                  gfx::Graphics::TOP | gfx::Graphics::LEFT);
  }
  return 0;
}

int32_t ownRoleName(Call& c) {
  auto world = world::GameWorld::instance();
  auto role = world ? world->ownRoleUnit() : nullptr;
  // Without a world or an own role the script gets 0 instead of an error, so it can ask before the
  // role exists.
  return role ? c.retString(role->name()) : 0;
}

// ---- the game and the session ----

int32_t quit(Call&) {
  // Only raises a flag; the call itself returns to the script as usual.
  net::NetManager::quitRequested = true;
  return 0;
}

int32_t endSession(Call&) {
  // Set before the session is closed, so the flag already holds while closeSession runs.
  net::NetManager::suppressDisconnect = true;
  net::NetManager::closeSession();
  return 0;
}

int32_t platformRequest(Call& c) {
  const std::u16string url = c.needStr(0);
  // Without a midlet the request is dropped and the script still gets 0, so the result does not
  // tell whether anything was requested.
  if (auto midlet = game::TalvorMIDlet::instance()) midlet->platformRequest(core::toUtf8(url));
  return 0;
}

// ---- pause and resume ----

int32_t pause(Call& c) {
  script::ScriptVM& vm = c.vm();
  // Logged before the suspend, so the line shows the function and slot in which the VM paused.
  Log::out().println("[PAUSE] owner=" + Log::escape(vm.ownerName()) + " func=" + std::to_string(vm.fn()) +
                     " vmslot=" + std::to_string(vm.mod()));
  vm.suspend();
  return 0;
}

int32_t resume(Call& c) {
  // Acts on the calling VM itself and hands it word 0; a script cannot name another VM here.
  c.vm().resume(c.i(0));
  return 0;
}

// ---- network jobs ----

std::shared_ptr<script::ScriptVM> callingVm(Call& c) {
  // Turns the VM's weak self-reference into a shared pointer, as the job's constructor is given;
  // it is null when no shared pointer owns the VM.
  return c.vm().weak_from_this().lock();
}

// A job that resumes its VM: the pause that follows is expected first, so a job that fails at once (nothing
// opens HTTP or SMS) keeps its resume for it.
void startWithCallback(Call& c, const std::shared_ptr<net::NetManager>& job) {
  c.vm().expectPause();
  net::NetManager::start(job);
}

int32_t connectJob(Call& c) {
  // The closing false is the same argument httpJob fills with noCallback: this job resumes its VM.
  // No handle is returned, so a script cannot ask jobState about a connect job.
  auto job = std::make_shared<net::NetManager>(core::toUtf8(c.needStr(0)), net::NetManager::KIND_CONNECT,
                                               callingVm(c), false);
  startWithCallback(c, job);
  return 0;
}

// Shared body of both HTTP natives. They differ only in noCallback, which is passed to the job and
// decides whether a pause is expected; the calling VM is passed in either case.
int32_t httpJob(Call& c, bool noCallback) {
  std::string url = core::toUtf8(c.needStr(0));
  // A 1 in word 1 is carried in the URL string itself, as a leading p: "http:" becomes "phttp:".
  // Any other value leaves the URL alone.
  if (c.i(1) == 1) url = "p" + url;
  // the arguments are checked before anything starts
  auto headerMap = c.obj<script::MapObject>(2);
  auto body = c.obj<script::ByteArray>(3);
  auto job = std::make_shared<net::NetManager>(url, net::NetManager::KIND_HTTP, callingVm(c), noCallback);
  if (headerMap) {
    auto headers = std::make_shared<core::OrderedMap<std::string, std::string>>();
    const int32_t n = headerMap->map.size();
    for (int32_t k = 0; k < n; ++k) {
      const Ref key = headerMap->map.keyAt(k).ref();
      const Ref value = headerMap->map.valueAt(k);
      auto* name = script::objectIf<script::StringObject>(key);
      auto* text = script::objectIf<script::StringObject>(value);
      // Thrown while the job is built but not started, so a bad header sends nothing. An earlier
      // valid pair has only gone into the local map, which is discarded.
      if (!name || !text) throw KindError("header names and values are strings");
      headers->put(core::toUtf8(name->text), core::toUtf8(text->text));
    }
    job->setHeaders(std::move(headers));
  }
  // The bytes are copied into the job, so the script may change its array afterwards. Signed
  // script bytes become unsigned: -56 is sent as 200.
  if (body) job->setRequestBody(std::vector<uint8_t>(body->data.begin(), body->data.end()));
  // Without a callback there is no resume to keep, so the VM is not told to expect a pause.
  if (noCallback) {
    net::NetManager::start(job);
  } else {
    startWithCallback(c, job);
  }
  // This handle is what jobState, jobResponse and detachJob take as word 0.
  return c.ret(script::wrap(job, "NetManager"));
}

int32_t httpWithCallback(Call& c) { return httpJob(c, false); }
int32_t httpWithoutCallback(Call& c) { return httpJob(c, true); }

int32_t smsJob(Call& c) {
  const std::u16string number = c.needStr(0);
  const std::u16string text = c.needStr(1);
  // The job takes one string, so the number and the text are joined by a line feed: number 123 and
  // text hi become "123", a line feed, "hi".
  auto job = std::make_shared<net::NetManager>(core::toUtf8(number + u"\n" + text), net::NetManager::KIND_SMS,
                                               callingVm(c), false);
  startWithCallback(c, job);
  return 0;
}

int32_t detachJob(Call& c) {
  c.needHosted<net::NetManager>(0)->detach();
  return 0;
}

int32_t jobResponse(Call& c) {
  auto job = c.needHosted<net::NetManager>(0);
  // Any state but done gives 0, so a job still running and one that ended otherwise look alike
  // here; jobState returns the state itself. A finished job with an empty response gives an array
  // of length 0.
  if (job->state() != net::NetManager::STATE_DONE) return 0;
  const std::vector<uint8_t> bytes = job->response();
  script::checkScriptAllocation(static_cast<int64_t>(bytes.size()));
  auto array = script::makeByteArray(bytes.size());
  // Script bytes are signed, so 200 is stored as -56.
  for (size_t k = 0; k < bytes.size(); ++k) array->data[k] = static_cast<int8_t>(bytes[k]);
  return c.ret(array);
}

int32_t jobState(Call& c) { return c.needHosted<net::NetManager>(0)->state(); }

}  // namespace

// Some rows carry another name than their function: ticks is entered as logicTicks and ownRoleName
// as ownRoleNameIfAny.
void registerTextClockJobs(script::NativeRegistry& r) {
  r.add(0x2000, "splitLines", native<splitLines>);
  r.add(0x2001, "pause", native<pause>);
  r.add(0x2002, "resume", native<resume>);
  r.add(0x2003, "hex", native<hex>);
  r.add(0x2004, "seconds", native<seconds>);
  r.add(0x2010, "split", native<split>);
  r.add(0x2012, "quit", native<quit>);
  r.add(0x2013, "endSession", native<endSession>);
  r.add(0x2014, "detachJob", native<detachJob>);
  r.add(0x2017, "platformRequest", native<platformRequest>);
  r.add(0x2018, "connectJob", native<connectJob>);
  r.add(0x2019, "httpWithCallback", native<httpWithCallback>);
  r.add(0x201A, "jobResponse", native<jobResponse>);
  r.add(0x201B, "httpWithoutCallback", native<httpWithoutCallback>);
  r.add(0x201C, "logicTicks", native<ticks>);
  r.add(0x201D, "complement", native<complement>);
  r.add(0x201E, "drawLine", native<drawLine>);
  r.add(0x201F, "fillRoundRect", native<fillRoundRect>);
  r.add(0x2020, "outlined", native<outlined>);
  r.add(0x2021, "outlinedInBox", native<outlinedInBox>);
  r.add(0x2022, "smsJob", native<smsJob>);
  r.add(0x2023, "jobState", native<jobState>);
  r.add(0x2029, "linesBelow", native<linesBelow>);
  r.add(0x2039, "strokeStyle", native<strokeStyle>);
  r.add(0x203B, "paletteBox", native<paletteBox>);
  r.add(0x2049, "wrappedText", native<wrappedText>);
  r.add(0x204B, "ownRoleNameIfAny", native<ownRoleName>);
}

}  // namespace qxn::natives
