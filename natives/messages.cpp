// Game messages: scripts create, write, read and send the protocol's messages one typed field at a time, mark a
// received one handled, and put one on the received list as if the server had sent it.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/game_screen.h"
#include "natives/call.h"
#include "natives/natives.h"
#include "net/net_manager.h"
#include "net/net_message.h"

namespace qxn::natives {
namespace {

using net::NetMessage;

constexpr const char* kLabel = "NetMessage";

// The natives below take their message from argument 0, except create and current, so a value to
// write is argument 1.
std::shared_ptr<NetMessage> msg(Call& c) { return c.needHosted<NetMessage>(0); }
int32_t retMsg(Call& c, const std::shared_ptr<NetMessage>& m) { return c.ret(script::wrap(m, kLabel)); }

// A is the script array class; its value_type fixes the element type the vector must have, and the
// vector is moved into the new array, not copied.
template <class A>
int32_t retArray(Call& c, std::vector<typename A::value_type> values) {
  return c.ret(std::make_shared<A>(std::move(values)));
}

// The command id is cut to its low 16 bits, so 0x12345 would create a message with command 0x2345.
int32_t create(Call& c) {
  return retMsg(c, std::make_shared<NetMessage>(static_cast<int16_t>(c.i(0)), c.flag(1)));
}
int32_t command(Call& c) { return msg(c)->commandId(); }
int32_t rewind(Call& c) {
  msg(c)->rewind();
  return 0;
}
// No offset is passed to these reads: the message keeps the place itself, so a script has to read
// the fields in the order they lie in it, with rewind to start over.
int32_t readInt(Call& c) { return msg(c)->readInt(); }
int32_t readShort(Call& c) { return msg(c)->readShort(); }
int32_t readByte(Call& c) { return msg(c)->readByte(); }
int32_t readBoolean(Call& c) { return Call::retBool(msg(c)->readBoolean()); }
int32_t readString(Call& c) { return c.retString(msg(c)->readString()); }
int32_t readUnsignedByte(Call& c) { return msg(c)->readUnsignedByte(); }
int32_t readUnsignedShort(Call& c) { return msg(c)->readUnsignedShort(); }

int32_t writeInt(Call& c) {
  auto m = msg(c);
  m->writeInt(c.i(1));
  return 0;
}
int32_t writeShort(Call& c) {
  auto m = msg(c);
  // Only the low 16 bits are kept: 40000 is written as -25536.
  m->writeShort(static_cast<int16_t>(c.i(1)));
  return 0;
}
int32_t writeString(Call& c) {
  auto m = msg(c);
  // The text is handed on as an optional, without a default, so how an absent string is written is
  // up to the message.
  m->writeString(c.str(1));
  return 0;
}
int32_t writeByte(Call& c) {
  auto m = msg(c);
  // Only the low 8 bits are kept: 200 is written as -56.
  m->writeByte(static_cast<int8_t>(c.i(1)));
  return 0;
}
int32_t writeBoolean(Call& c) {
  auto m = msg(c);
  // Any nonzero word counts as true, 2 as well as 1.
  m->writeBoolean(c.i(1) != 0);
  return 0;
}

int32_t readIntArray(Call& c) { return retArray<script::IntArray>(c, msg(c)->readIntArray()); }
int32_t readShortArray(Call& c) { return retArray<script::ShortArray>(c, msg(c)->readShortArray()); }
int32_t readByteArray(Call& c) {
  const std::vector<uint8_t> bytes = msg(c)->readByteArray();
  std::vector<int8_t> values(bytes.size());
  // Script byte arrays hold signed bytes, so the bit patterns are copied as they are and 0xFF
  // becomes -1. The test keeps an empty vector's data pointer, which may be null, away from
  // memcpy.
  if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  return retArray<script::ByteArray>(c, std::move(values));
}
int32_t readBooleanArray(Call& c) {
  // A vector of bool has no plain bytes to hand over, so the range constructor expands each flag
  // into a byte of 0 or 1.
  const std::vector<bool> flags = msg(c)->readBooleanArray();
  return retArray<script::BoolArray>(c, std::vector<uint8_t>(flags.begin(), flags.end()));
}
int32_t readStringArray(Call& c) {
  std::vector<std::u16string> texts = msg(c)->readStringArray();
  // The array gets its full length first, so each text lands in the slot of its own index.
  auto array = script::makeObjectArray(texts.size(), script::ObjKind::String);
  for (size_t k = 0; k < texts.size(); ++k) array->items[k] = script::makeString(std::move(texts[k]));
  return c.ret(array);
}

// The array writers need their values: a null array is the null-reference failure.
int32_t writeIntArray(Call& c) {
  auto m = msg(c);
  m->writeIntArray(c.need<script::IntArray>(1)->data);
  return 0;
}
int32_t writeShortArray(Call& c) {
  auto m = msg(c);
  m->writeShortArray(c.need<script::ShortArray>(1)->data);
  return 0;
}
int32_t writeStringArray(Call& c) {
  auto m = msg(c);
  auto values = c.need<script::ObjectArray>(1);
  // every element is checked before the message sees any of them
  std::vector<std::optional<std::u16string>> texts;
  texts.reserve(values->size());
  for (const script::Ref& e : values->items) {
    if (!e) {
      // A null element stays in its place as an empty optional, so the count is kept and null
      // stays distinct from an empty string.
      texts.emplace_back(std::nullopt);
      continue;
    }
    auto* s = script::objectIf<script::StringObject>(e);
    if (!s) throw KindError("string array element: unexpected " + e->describe());
    texts.emplace_back(s->text);
  }
  m->writeStringArray(texts);
  return 0;
}
int32_t writeBooleanArray(Call& c) {
  auto m = msg(c);
  const auto& data = c.need<script::BoolArray>(1)->data;
  std::vector<bool> flags;
  flags.reserve(data.size());
  // The script's bytes are reduced to true or false, so any nonzero byte becomes true.
  for (uint8_t b : data) flags.push_back(b != 0);
  m->writeBooleanArray(flags);
  return 0;
}
int32_t writeByteArray(Call& c) {
  auto m = msg(c);
  const auto& data = c.need<script::ByteArray>(1)->data;
  // The span views the script array's own storage as unsigned bytes without a copy; -1 goes out as
  // 0xFF.
  m->writeByteArray(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  return 0;
}

// The message is finished before it is handed over, so all fields must be written by then. The
// script gets the result of sendMessage.
int32_t send(Call& c) {
  auto m = msg(c);
  m->finish();
  return net::NetManager::sendMessage(std::move(m));
}
// Without a game screen the script gets 0 instead of a message handle.
int32_t current(Call& c) {
  auto screen = game::GameScreen::instance();
  return screen ? retMsg(c, screen->currentMessage()) : 0;
}
int32_t setHandled(Call& c) {
  msg(c)->setHandled(c.flag(1));
  return 0;
}
// Finishes the message as send does, but passes it to the receiving side of the network manager,
// so nothing goes through sendMessage and the script gets no result.
int32_t deliver(Call& c) {
  auto m = msg(c);
  m->finish();
  net::NetManager::onMessageReceived(std::move(m));
  return 0;
}
int32_t sequence(Call& c) { return msg(c)->sequence(); }
int32_t setFlag2(Call& c) {
  msg(c)->setFlag2(c.flag(1));
  return 0;
}

}  // namespace

// Scripts call by id, so an id must keep its handler and the order of its arguments. The two
// unsigned reads have the last ids and not ones beside the signed reads.
void registerMessages(script::NativeRegistry& r) {
  r.add(0x0071, "messageCreate", native<create>);
  r.add(0x0072, "messageCommand", native<command>);
  r.add(0x0073, "messageRewind", native<rewind>);
  r.add(0x0074, "messageReadInt", native<readInt>);
  r.add(0x0075, "messageReadShort", native<readShort>);
  r.add(0x0076, "messageReadByte", native<readByte>);
  r.add(0x0077, "messageReadBoolean", native<readBoolean>);
  r.add(0x0078, "messageReadString", native<readString>);
  r.add(0x0079, "messageWriteInt", native<writeInt>);
  r.add(0x007A, "messageWriteShort", native<writeShort>);
  r.add(0x007B, "messageWriteString", native<writeString>);
  r.add(0x007C, "messageWriteByte", native<writeByte>);
  r.add(0x007D, "messageWriteBoolean", native<writeBoolean>);
  r.add(0x007E, "messageReadIntArray", native<readIntArray>);
  r.add(0x007F, "messageReadShortArray", native<readShortArray>);
  r.add(0x0080, "messageReadByteArray", native<readByteArray>);
  r.add(0x0081, "messageReadBooleanArray", native<readBooleanArray>);
  r.add(0x0082, "messageReadStringArray", native<readStringArray>);
  r.add(0x0083, "messageWriteIntArray", native<writeIntArray>);
  r.add(0x0084, "messageWriteShortArray", native<writeShortArray>);
  r.add(0x0085, "messageWriteStringArray", native<writeStringArray>);
  r.add(0x0086, "messageWriteBooleanArray", native<writeBooleanArray>);
  r.add(0x0087, "messageWriteByteArray", native<writeByteArray>);
  r.add(0x0088, "messageSend", native<send>);
  r.add(0x0089, "messageCurrent", native<current>);
  r.add(0x008A, "messageSetHandled", native<setHandled>);
  r.add(0x008B, "messageDeliver", native<deliver>);
  r.add(0x008C, "messageSequence", native<sequence>);
  r.add(0x008D, "messageSetFlag2", native<setFlag2>);
  r.add(0x008E, "messageReadUnsignedByte", native<readUnsignedByte>);
  r.add(0x008F, "messageReadUnsignedShort", native<readUnsignedShort>);
}

}  // namespace qxn::natives
