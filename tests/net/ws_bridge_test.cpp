// The WebSocket bridge without a network: URL parts, the endpoint list, the handshake reply, the frame reader over
// streams cut at every byte, and the bridge's frames and streams over an in-memory transport.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "midp/midlet.h"
#include "net/connection_streams.h"
#include "net/ws_bridge.h"
#include "platform/errors.h"
#include "support/capture_stream.h"
#include "support/wait.h"
#include "ws_fake_transport.h"

namespace qxn::net {
namespace {

using test::FakeTransport;
using test::serverFrame;

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------- URLs and endpoints

TEST(WsUrl, Parts) {
  struct Case {
    std::string url;
    bool secure;
    std::string host;
    int port;
    std::string authority, path;
  } cases[] = {
      {"ws://h:8080", false, "h", 8080, "h:8080", "/"},
      {"wss://game.example", true, "game.example", 443, "game.example", "/"},
      {"ws://game.example/a/b?x=1", false, "game.example", 80, "game.example", "/a/b?x=1"},
      {"wss://[::1]:8443/t", true, "::1", 8443, "[::1]:8443", "/t"},
      {"ws://[::1]", false, "::1", 80, "[::1]", "/"},
      {"wss://h:1/#12", true, "h", 1, "h:1", "/#12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    WsUrl u = WsBridge::parseUrl(c.url);
    EXPECT_EQ(u.secure, c.secure);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.authority, c.authority);
    EXPECT_EQ(u.path, c.path);
  }
}

TEST(WsUrl, Refused) {
  try {
    WsBridge::parseUrl("http://h/");
    FAIL();
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "url khong phai ws/wss: http://h/");
  }
  // The ports are, in order, below the range, above it, too large for an int, negative, not a
  // number and empty. The rest are a bracket followed by something other than ":", a bracket that
  // is not closed, and a URL without a host.
  for (const char* url : {"ws://h:0", "ws://h:65536", "ws://h:99999999999", "ws://h:-1", "ws://h:x", "ws://h:",
                          "ws://[::1]8080", "ws://[::1", "ws://:80"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(WsBridge::parseUrl(url), IoError);
  }
  // The largest valid port, the neighbour of the refused 65536.
  EXPECT_EQ(WsBridge::parseUrl("ws://h:65535").port, 65535);
}

// The properties and the loaded endpoint list are both process-wide, so both are cleared after
// each test; otherwise a list loaded here would leak into later tests.
class Endpoints : public ::testing::Test {
 protected:
  void TearDown() override {
    midp::MIDlet::setProperties(nullptr);
    WsBridge::resetForTests();
  }
  // An empty optional leaves the key out altogether, which is a different case from a value with
  // nothing usable in it. The reset comes last, so that the next query loads from the new
  // properties.
  void configure(std::optional<std::string> value) {
    auto p = std::make_shared<platform::Properties>();
    if (value) p->set("QXN-WS", *value);
    midp::MIDlet::setProperties(p);
    WsBridge::resetForTests();
  }
};

TEST_F(Endpoints, TrimmedListLoadedOnce) {
  test::CapturedLog log(platform::Log::out());
  // Blanks around an entry are cut and the blank entry between the two commas is dropped, so the
  // second URL gets index 1 in the log line.
  configure(" wss://a.example/x , ,ws://b.example:81 ");
  EXPECT_EQ(WsBridge::endpoints(), (std::vector<std::string>{"wss://a.example/x", "ws://b.example:81"}));
  EXPECT_EQ(WsBridge::firstEndpoint(), "wss://a.example/x");
  EXPECT_TRUE(log.hasLine("[wsbridge] danh sach cua: 0=wss://a.example/x 1=ws://b.example:81"));
  // The properties are replaced without a reset, so the list already loaded has to stay in force
  // and must not be logged again.
  auto p = std::make_shared<platform::Properties>();
  p->set("QXN-WS", "wss://other/");
  midp::MIDlet::setProperties(p);
  EXPECT_EQ(WsBridge::firstEndpoint(), "wss://a.example/x");  // loaded once
  EXPECT_EQ(test::countOf(log.text(), "danh sach cua"), 1);
}

TEST_F(Endpoints, MissingGivesPlaceholder) {
  // No value at all, and a value whose entries are all blank: both leave an empty list and must
  // end in the same placeholder.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(" , ")}) {
    test::CapturedLog log(platform::Log::out());
    configure(value);
    EXPECT_EQ(WsBridge::endpoints(), std::vector<std::string>{WsBridge::kPlaceholderEndpoint});
    EXPECT_TRUE(log.hasLine("[wsbridge] THIEU QXN-WS trong app.properties"));
    // The placeholder goes through the same parser as a real endpoint, so it must be valid. The
    // top-level name .invalid is reserved and does not resolve, so a build without configuration
    // cannot reach some real host.
    EXPECT_TRUE(WsBridge::parseUrl(WsBridge::kPlaceholderEndpoint).secure);
    EXPECT_NE(WsBridge::parseUrl(WsBridge::kPlaceholderEndpoint).host.find(".invalid"), std::string::npos);
  }
}

TEST(WsCandidates, UrlFirstNoRepeats) {
  std::vector<std::string> eps = {"wss://a/", "wss://b/", "wss://a/"};
  // The requested URL comes first, then the endpoints in their order, skipping what is already
  // listed: b, then a, with b and the second a dropped. An empty URL contributes no entry of its
  // own.
  EXPECT_EQ(WsBridge::candidates("wss://b/", eps), (std::vector<std::string>{"wss://b/", "wss://a/"}));
  EXPECT_EQ(WsBridge::candidates("", eps), (std::vector<std::string>{"wss://a/", "wss://b/"}));
  // The game connection passes the first endpoint without its preamble suffix: both forms are raced.
  EXPECT_EQ(WsBridge::candidates("wss://a/", {"wss://a/#1F", "wss://b/"}),
            (std::vector<std::string>{"wss://a/", "wss://a/#1F", "wss://b/"}));
}

// ---------------------------------------------------------------- handshake reply

std::function<size_t(uint8_t*, size_t)> reader(const std::string& text, size_t* taken) {
  // Hands out one byte per call, however many are asked for, and counts them in taken, so a test
  // can see exactly where reading stopped. Returning 0 stands for a closed connection. The text is
  // copied into the closure, but taken is the caller's and has to outlive it.
  return [text, taken](uint8_t* d, size_t n) -> size_t {
    if (*taken >= text.size() || n == 0) return 0;
    d[0] = static_cast<uint8_t>(text[(*taken)++]);
    return 1;
  };
}

TEST(WsHandshakeReply, StopsAtBlankLine) {
  const std::string reply = "HTTP/1.1 101 OK\r\nA: b\r\n\r\n";
  size_t taken = 0;
  EXPECT_EQ(WsBridge::readHandshakeReply(reader(reply + "\x82\x01z", &taken)), reply);
  EXPECT_EQ(taken, reply.size());  // the frame after it is left for the reader
  // Lone CR and LF do not end it; CR CR LF LF neither.
  taken = 0;
  // Contains repeated CRs and LFs in several orders, none of them forming CR LF CR LF before the
  // very end, so a matcher that merely counts line ends would stop too early.
  const std::string tricky = "HTTP/1.1 101\r\r\n\n\n\rX: y\r\n\r\n";
  EXPECT_EQ(WsBridge::readHandshakeReply(reader(tricky, &taken)), tricky);
}

TEST(WsHandshakeReply, Failures) {
  // Turns the outcome into text: the IoError's message, or "passed" when the reply was read to its
  // end.
  auto message = [](const std::string& text) {
    size_t taken = 0;
    try {
      WsBridge::readHandshakeReply(reader(text, &taken));
    } catch (const IoError& e) {
      return std::string(e.what());
    }
    return std::string("passed");
  };
  // The input runs out before a blank line, which counts as the server closing during the
  // handshake.
  EXPECT_EQ(message("HTTP/1.1 101 Switch"), "server dong ket noi giua luc bat tay");
  // Without an end mark the reader has to give up by itself, or a server could make it collect
  // bytes without limit. The two lines below pin the limit: 16380 + 4 = 16384 bytes pass, 16381 +
  // 4 do not.
  EXPECT_EQ(message(std::string(16385, 'a')), "header bat tay qua dai");
  EXPECT_EQ(message(std::string(16380, 'a') + "\r\n\r\n"), "passed");  // 16384 bytes in all
  EXPECT_EQ(message(std::string(16381, 'a') + "\r\n\r\n"), "header bat tay qua dai");  // one more, ended
}

TEST(WsHandshakeReply, Checks) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string accept = WsBridge::acceptFor(key);
  EXPECT_EQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");  // the value of RFC 6455's example
  // Checks a reply against the fixed key above, so the expected accept value is the same in each
  // case.
  auto verdict = [&](const std::string& reply) {
    try {
      WsBridge::checkHandshakeReply(reply, key);
      return std::string("ok");
    } catch (const IoError& e) {
      return std::string(e.what());
    }
  };
  // Header names match in any case, and blanks and tabs around the value are cut before comparing.
  EXPECT_EQ(verdict("HTTP/1.1 101 Switching\r\nSEC-WEBSOCKET-ACCEPT:  " + accept + " \t\r\n\r\n"), "ok");
  // The right accept value does not help when the status line says HTTP/1.0. This reply is 78
  // characters long, short enough to be quoted in full.
  EXPECT_EQ(verdict("HTTP/1.0 101 Switching\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n"),
            "bat tay bi tu choi: HTTP/1.0 101 Switching\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n");
  const std::string longRefusal = "HTTP/1.1 403 " + std::string(100, 'x') + "\r\n\r\n";
  // A refusal quotes at most 80 characters of the reply: the 13 of "HTTP/1.1 403 " and 67 of the
  // x's.
  EXPECT_EQ(verdict(longRefusal), "bat tay bi tu choi: " + longRefusal.substr(0, 80));
  EXPECT_EQ(verdict("HTTP/1.1 101 Switching\r\n\r\n"), "Sec-WebSocket-Accept sai");
  // The expected value sits inside this one, so a search for it within the header would wrongly
  // succeed.
  EXPECT_EQ(verdict("HTTP/1.1 101 Switching\r\nSec-WebSocket-Accept: x" + accept + "\r\n\r\n"),
            "Sec-WebSocket-Accept sai");
  // Base64 distinguishes upper and lower case, so the same letters in lower case stand for other
  // bytes and must be refused, unlike a header name.
  std::string lower = accept;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(verdict("HTTP/1.1 101 Switching\r\nSec-WebSocket-Accept: " + lower + "\r\n\r\n"),
            "Sec-WebSocket-Accept sai");  // exact comparison
}

TEST(WsHandshakeReply, FindHeader) {
  // The names asked for below are in lower case while the reply mixes cases, and blanks before and
  // after a name are ignored as well.
  const std::string reply = "HTTP/1.1 101 X\r\n:skip\r\n Upgrade : websocket \r\nX-A: 1:2\r\nx-a: later\r\n\r\n";
  EXPECT_EQ(WsBridge::findHeader(reply, "upgrade"), "websocket");
  EXPECT_EQ(WsBridge::findHeader(reply, "x-a"), "1:2");  // the first match, split at the first ":"
  EXPECT_EQ(WsBridge::findHeader(reply, ""), std::nullopt);  // a ":" at position 0 names nothing
  EXPECT_EQ(WsBridge::findHeader(reply, "missing"), std::nullopt);
}

// ---------------------------------------------------------------- the frame reader

// Messages (and the end) a reader gives over the bytes handed out k at a time.
struct Reading {
  std::vector<std::vector<uint8_t>> messages;
  std::vector<std::vector<uint8_t>> pings;
  bool closeFrame = false;
  // Stays empty when a close frame ended the reading, so it also tells which of the two ways the
  // stream ended.
  std::string error;
};

// Runs a frame reader over a byte vector until a close frame or an IoError. No read returns more
// than k bytes, which imitates a socket delivering a frame in pieces; once the vector is used up
// reads return 0, which the reader takes for a closed socket. The loop therefore ends for any
// input.
Reading readAll(const std::vector<uint8_t>& stream, size_t k) {
  size_t pos = 0;
  WsFrameReader r([&](uint8_t* d, size_t n) -> size_t {
    const size_t m = std::min({n, k, stream.size() - pos});
    // With nothing left to copy the call is skipped, since data() of an empty vector may be null
    // and memcpy does not allow that even for a length of 0.
    if (m > 0) std::memcpy(d, stream.data() + pos, m);
    pos += m;
    return m;
  });
  Reading out;
  try {
    for (;;) {
      WsFrameReader::Event ev = r.next();
      if (ev.kind == WsFrameReader::Kind::Message) out.messages.push_back(ev.data);
      else if (ev.kind == WsFrameReader::Kind::Ping) out.pings.push_back(ev.data);
      else {
        out.closeFrame = true;
        return out;
      }
    }
  } catch (const IoError& e) {
    out.error = e.what();
  }
  return out;
}

TEST(WsFrameReader, EveryCutGivesTheSameMessages) {
  const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
  // Chosen to pass the limits of the shorter length forms: 300 is above 125 and 70000 above 65535.
  std::vector<uint8_t> big(300), huge(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<uint8_t>(i * 13);
  const std::vector<uint8_t> stream = cat({
      serverFrame(2, bytes("abc")),
      serverFrame(2, big),                                 // 16-bit length
      serverFrame(1, bytes("text as bytes"), true, key),   // a masked server frame
      serverFrame(2, bytes("long form"), true, nullptr, 64),  // a 64-bit length for a small payload
      serverFrame(2, huge, true, key),                     // 64-bit length
  });
  const std::vector<std::vector<uint8_t>> expected = {bytes("abc"), big, bytes("text as bytes"), bytes("long form"),
                                                      huge};
  // A step of 1 splits each header field, the small odd steps shift the cuts against the field
  // borders, and the last one offers the whole stream at once.
  for (size_t k : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{4096}, stream.size()}) {
    SCOPED_TRACE(k);
    Reading r = readAll(stream, k);
    EXPECT_EQ(r.messages, expected);
    EXPECT_EQ(r.error, "socket dong");
  }
  // Cut anywhere, the stream ends in the middle of a frame or right after one.
  const std::vector<uint8_t> small = cat({serverFrame(2, bytes("abc")), serverFrame(2, big), serverFrame(2, {})});
  // An unmasked frame has 2 header bytes, plus 2 for a 16-bit length. So the first ends at 2 + 3 =
  // 5, the second at 5 + 4 + 300 = 309, and the empty third one takes 2 more, 311 in all.
  const size_t firstEnd = 5, secondEnd = 5 + 4 + 300;
  for (size_t cut = 0; cut <= small.size(); ++cut) {
    SCOPED_TRACE(cut);
    Reading r = readAll(std::vector<uint8_t>(small.begin(), small.begin() + static_cast<long>(cut)), 3);
    // A message counts once its last byte is in: a cut at 308 leaves one, 309 gives two, and 311
    // adds the empty message, which this reader does report.
    const size_t complete = cut >= small.size() ? 3 : cut >= secondEnd ? 2 : cut >= firstEnd ? 1 : 0;
    EXPECT_EQ(r.messages.size(), complete);
    const bool atBoundary = cut == 0 || cut == firstEnd || cut == secondEnd || cut == small.size();
    // A cut after the first byte of a header is still "socket dong": the second byte is read the same way.
    const bool oneIntoHeader = cut == 1 || cut == firstEnd + 1 || cut == secondEnd + 1;
    EXPECT_EQ(r.error, atBoundary || oneIntoHeader ? "socket dong" : "socket dong giua frame");
  }
}

TEST(WsFrameReader, FragmentsPingsAndControl) {
  // The rules behind the rows: a frame with opcode 1 or 2 starts a new message and discards an
  // unfinished one, a continuation (opcode 0) is added only while a message is open, and control
  // frames in between do not disturb it. So "lost", "x", "y" gives "xy", and a "tail" after a
  // whole message vanishes. Pongs and reserved opcodes yield no event. The byte F2 is 82 with the
  // three extension bits set.
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> messages;
    size_t pings;
  } cases[] = {
      {"three fragments with a ping and a pong between",
       cat({serverFrame(1, bytes("ab"), false), serverFrame(9, bytes("p")), serverFrame(0, bytes("cd"), false),
            serverFrame(10, bytes("q")), serverFrame(0, bytes("ef"), true)}),
       {bytes("abcdef")},
       1},
      {"a new start drops the unfinished message",
       cat({serverFrame(2, bytes("lost"), false), serverFrame(2, bytes("x"), false), serverFrame(0, bytes("y"))}),
       {bytes("xy")},
       0},
      {"a whole message drops the unfinished one too",
       cat({serverFrame(2, bytes("lost"), false), serverFrame(2, bytes("whole")), serverFrame(0, bytes("tail"))}),
       {bytes("whole")},
       0},
      {"a lone continuation is ignored", cat({serverFrame(0, bytes("zz")), serverFrame(2, bytes("ok"))}),
       {bytes("ok")},
       0},
      {"reserved opcodes are ignored", cat({serverFrame(3, bytes("r")), serverFrame(0xB, bytes("s")),
                                            serverFrame(2, bytes("ok"))}),
       {bytes("ok")},
       0},
      {"extension bits are ignored", cat({std::vector<uint8_t>{0xF2, 0x01, 'e'}}), {bytes("e")}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reading r = readAll(c.stream, 1);
    EXPECT_EQ(r.messages, c.messages);
    EXPECT_EQ(r.pings.size(), c.pings);
  }
}

TEST(WsFrameReader, LengthsAboveTheCapEndTheReader) {
  // A final binary frame whose length byte 127 announces eight more length bytes, highest first.
  auto header64 = [](uint64_t n) {
    std::vector<uint8_t> h = {0x82, 127};
    for (int s = 56; s >= 0; s -= 8) h.push_back(static_cast<uint8_t>(n >> s));
    return h;
  };
  const uint64_t cap = static_cast<uint64_t>(WsBridge::kMaxMessageBytes);
  // Besides the first value over the cap, these are lengths that turn small or negative when
  // squeezed into a narrower or signed type: 0x80000000 is negative in 32 bits, and the last two
  // are negative in 64.
  for (uint64_t n : {cap + 1, uint64_t{1} << 32, (uint64_t{1} << 32) + 5 /* 5 when cut to 32 bits */,
                     uint64_t{0x80000000}, uint64_t{0xFFFFFFFFFFFFFFFF}, uint64_t{0x8000000000000001}}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> stream = header64(n);
    // Sixteen payload bytes follow, enough for a length wrongly cut to 5 to yield a message. The
    // true lengths need far more, so the expected size error has to come from the header, before
    // the payload is waited for.
    stream.resize(stream.size() + 16, 'x');
    Reading r = readAll(stream, 64);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_NE(r.error.find("khung qua lon"), std::string::npos) << r.error;
  }
  // Joined fragments are capped too.
  std::vector<uint8_t> half(static_cast<size_t>(cap / 2 + 1), 'h');
  Reading r = readAll(cat({serverFrame(2, half, false), serverFrame(0, half, false)}), 1 << 20);
  EXPECT_NE(r.error.find("qua lon"), std::string::npos);
}

// ---------------------------------------------------------------- the bridge over a transport

std::vector<uint8_t> readStream(InputStream& in, size_t want) {
  // Collects want bytes over several reads, as one read stops at a message's end. If the stream
  // ends first, the result is shorter.
  std::vector<uint8_t> out(want);
  size_t got = 0;
  while (got < want) {
    int64_t n = in.read(out.data() + got, want - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

TEST(WsBridgeFrames, HeaderVectorsAndMasking) {
  struct Case {
    size_t n;
    // Client frames are masked, so the second byte has 0x80 added: length 125 (0x7D) shows as FD,
    // the 16-bit marker 126 as FE and the 64-bit marker 127 as FF. The wider lengths follow with
    // the highest byte first.
    std::vector<uint8_t> header;
  } cases[] = {
      {0, {0x82, 0x80}},
      {125, {0x82, 0xFD}},
      {126, {0x82, 0xFE, 0x00, 0x7E}},
      {65535, {0x82, 0xFE, 0xFF, 0xFF}},
      {65536, {0x82, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    auto t = std::make_shared<FakeTransport>();
    WsBridge bridge(t, "ws://fake/");
    std::vector<uint8_t> payload(c.n);
    for (size_t i = 0; i < c.n; ++i) payload[i] = static_cast<uint8_t>(i * 31 + 1);
    bridge.sendFrame(2, payload);
    std::vector<uint8_t> w = t->written();
    // The 4 bytes between header and payload are the mask key.
    ASSERT_EQ(w.size(), c.header.size() + 4 + c.n);
    EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.begin() + static_cast<long>(c.header.size())), c.header);
    std::vector<test::ClientFrame> f = t->frames();
    ASSERT_EQ(f.size(), 1u);
    // frames() returns the payload with the mask removed, so equality shows that key and masked
    // bytes belong together.
    EXPECT_EQ(f[0].payload, payload);
    EXPECT_EQ(t->writes(), 1);  // one write per frame
  }
}

TEST(WsBridgeFrames, MasksDiffer) {
  auto t = std::make_shared<FakeTransport>();
  WsBridge bridge(t, "ws://fake/");
  std::set<std::vector<uint8_t>> masks;
  for (int i = 0; i < 8; ++i) bridge.sendFrame(2, {1});
  std::vector<uint8_t> w = t->written();
  // Each frame is 2 header bytes, 4 mask bytes and 1 payload byte, 7 in all, with the mask at
  // offsets 2 to 5.
  for (size_t p = 0; p + 7 <= w.size(); p += 7) masks.insert(std::vector<uint8_t>(w.begin() + 2 + p, w.begin() + 6 + p));
  // Random keys may repeat by chance, so the test asks for more than one value and not for eight
  // different ones.
  EXPECT_GT(masks.size(), 1u);
}

TEST(WsBridgeFrames, OneFramePerFlush) {
  auto t = std::make_shared<FakeTransport>();
  WsBridge bridge(t, "ws://fake/");
  auto out = bridge.openOutputStream();
  out->flush();
  EXPECT_TRUE(t->written().empty());  // nothing to send
  out->write(std::string_view("UA"));
  // The explicit length is needed: these bytes begin with zeros, and without it the view would end
  // at the first and be empty.
  out->write(std::string_view("\x00\x00\x00\x06", 4));
  EXPECT_TRUE(t->written().empty());  // writes only fill the buffer
  out->flush();
  // The first flush emptied the buffer, so this one adds no second frame.
  out->flush();
  ASSERT_EQ(t->frames().size(), 1u);
  EXPECT_EQ(t->frames()[0].opcode, 2);
  EXPECT_TRUE(t->frames()[0].fin);
  EXPECT_TRUE(t->frames()[0].masked);
  EXPECT_EQ(t->frames()[0].payload, bytes(std::string("UA\x00\x00\x00\x06", 6)));
}

TEST(WsBridgeFrames, PingIsAnsweredWithMaskedPong) {
  // The transport gives out one byte per read, so the ping has to be put together from four
  // pieces.
  auto t = std::make_shared<FakeTransport>(1);
  WsBridge bridge(t, "ws://fake/");
  t->feed(serverFrame(9, {0xAB, 0xCD}));
  // The pong is written by the bridge's reader thread, not by this one, so its arrival has to be
  // awaited.
  ASSERT_TRUE(test::waitFor([&] { return !t->frames().empty(); }));
  test::ClientFrame pong = t->frames()[0];
  EXPECT_EQ(pong.opcode, 10);
  EXPECT_TRUE(pong.masked);
  EXPECT_EQ(pong.payload, (std::vector<uint8_t>{0xAB, 0xCD}));
}

TEST(WsBridgeFrames, StreamServesMessagesInOrderAndSkipsEmpty) {
  auto t = std::make_shared<FakeTransport>(3);
  WsBridge bridge(t, "ws://fake/");
  t->feed(cat({serverFrame(2, bytes("hello ")), serverFrame(2, {}), serverFrame(1, bytes("world"))}));
  auto in = bridge.openInputStream();
  // Large enough for both texts, so a result of 6 comes from the message's end and not from the
  // buffer's size.
  uint8_t buf[64];
  // A read never spans two messages.
  EXPECT_EQ(in->read(buf, sizeof buf), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "hello ");
  // Reading one byte must leave the rest of the message for the next call. The empty message
  // before it must not surface as a read of 0 bytes or as an end.
  EXPECT_EQ(in->read(), 'w');
  EXPECT_EQ(readStream(*in, 4), bytes("orld"));
}

TEST(WsBridgeFrames, ServerCloseEndsAfterEarlierMessagesWithoutReply) {
  auto t = std::make_shared<FakeTransport>(2);
  WsBridge bridge(t, "ws://fake/");
  // a close frame with a status code and a reason that is not UTF-8: never decoded
  t->feed(cat({serverFrame(2, bytes("one")), serverFrame(2, bytes("two")), serverFrame(8, {0x03, 0xE8, 0xC3, 0x28}),
               serverFrame(2, bytes("after"))}));
  auto in = bridge.openInputStream();
  EXPECT_EQ(readStream(*in, 6), bytes("onetwo"));
  uint8_t b;
  // The frame sent after the close is dropped: the stream ends right behind "two".
  EXPECT_EQ(in->read(&b, 1), -1);
  EXPECT_TRUE(bridge.isClosed());
  bridge.close();
  EXPECT_TRUE(t->frames().empty());  // no close frame in reply, not even on our own close
  EXPECT_TRUE(t->closed());          // but the socket is closed
}

TEST(WsBridgeFrames, ReaderErrorsEndTheStream) {
  // All three streams break off after one good message. The first announces 1 << 32 bytes, the
  // second 0x80000000, and the third promises 5 bytes but holds one.
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    const char* log;
  } cases[] = {
      {"oversize", {0x82, 127, 0, 0, 0, 1, 0, 0, 0, 0}, "khung qua lon"},
      {"negative when cut to 32 bits", {0x82, 127, 0, 0, 0, 0, 0x80, 0, 0, 0}, "khung qua lon"},
      {"end inside a frame", {0x82, 0x05, 'a'}, "socket dong giua frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::CapturedLog log(platform::Log::out());
    auto t = std::make_shared<FakeTransport>();
    WsBridge bridge(t, "ws://fake/");
    t->feed(cat({serverFrame(2, bytes("first")), c.stream}));
    t->end();
    auto in = bridge.openInputStream();
    // What was queued before the error is still delivered; only then does the stream report its
    // end.
    EXPECT_EQ(readStream(*in, 5), bytes("first"));
    EXPECT_EQ(in->read(), -1);
    ASSERT_TRUE(test::waitFor([&] { return log.hasLineContaining("[wsbridge] dut sau "); }));
    EXPECT_TRUE(log.hasLineContaining(c.log)) << log.text();
    // That text belongs to a bridge closed from our side, and close() has not been called here.
    EXPECT_FALSE(log.hasLineContaining("ta tu dong"));
  }
}

TEST(WsBridgeFrames, FullQueueStopsReadingTheSocket) {
  auto t = std::make_shared<FakeTransport>(3);  // each read hands out one whole frame
  WsBridge bridge(t, "ws://fake/");
  // More frames than the queue holds, each with 2 header bytes and its own number as payload.
  for (int i = 0; i < 300; ++i) t->feed(serverFrame(2, {static_cast<uint8_t>(i)}));
  // 256 queued, the 257th read and waiting for room.
  ASSERT_TRUE(test::waitFor([&] { return t->consumed() == 257 * 3; }));
  // A reader that ignored the limit would use this pause to go past 771 bytes; the count has to
  // stand still.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(t->consumed(), 257u * 3);
  auto in = bridge.openInputStream();
  // The queued messages hold one byte each. The 257th is still with the reader thread and is not
  // counted.
  EXPECT_EQ(in->available(), 256);
  EXPECT_EQ(in->read(), 0);
  // Taking one message makes room for the waiting one, and the reader then fetches exactly one
  // more frame: 258 * 3 = 774 bytes.
  ASSERT_TRUE(test::waitFor([&] { return t->consumed() == 258 * 3; }));
  // The payload is the low byte of the number, so message 256 reads as 0 and 299 as 43. Going
  // through the rest shows that waiting lost nothing and kept the order.
  for (int i = 1; i < 300; ++i) ASSERT_EQ(in->read(), i & 0xFF);
}

}  // namespace
}  // namespace qxn::net
