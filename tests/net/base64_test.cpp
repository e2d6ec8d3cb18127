/*
 * Pins Base64Encoder::encode to known input and output pairs, covering each padding length, the
 * symbols "+" and "/", and the sizes used in a WebSocket handshake.
 */
#include "net/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qxn::net::Base64Encoder;

namespace {
std::string b64(const std::string& s) {
  return Base64Encoder::encode(std::vector<uint8_t>(s.begin(), s.end()), 2);
}
}  // namespace

// The input length modulo 3 decides the ending: remainder 1 gives "==", 2 gives "=", 0 gives no
// padding.
TEST(Base64, Rfc4648Vectors) {
  EXPECT_EQ(b64(""), "");
  EXPECT_EQ(b64("f"), "Zg==");
  EXPECT_EQ(b64("fo"), "Zm8=");
  EXPECT_EQ(b64("foo"), "Zm9v");
  EXPECT_EQ(b64("foob"), "Zm9vYg==");
  EXPECT_EQ(b64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(b64("foobar"), "Zm9vYmFy");
}

TEST(Base64, HighBytesUseTheLastTwoSymbols) {
  // Regrouped in sixes the 24 bits are 62, 63, 62, 63.
  EXPECT_EQ(Base64Encoder::encode(std::vector<uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
  EXPECT_EQ(Base64Encoder::encode(std::vector<uint8_t>{0xFF, 0xFE}), "//4=");
  EXPECT_EQ(Base64Encoder::encode(std::vector<uint8_t>{0x00}), "AA==");
}

TEST(Base64, WebSocketKeyAndAccept) {
  // 16 key bytes give 24 characters ending in "=="; the accept value is the Base64 of a 20-byte SHA-1 digest
  EXPECT_EQ(b64("the sample nonce"), "dGhlIHNhbXBsZSBub25jZQ==");
  const std::vector<uint8_t> digest{0xb3, 0x7a, 0x4f, 0x2c, 0xc0, 0x62, 0x4f, 0x16, 0x90, 0xf6,
                                    0x46, 0x06, 0xcf, 0x38, 0x59, 0x45, 0xb2, 0xbe, 0xc4, 0xea};
  // 20 bytes are six full groups and two bytes over: 28 characters, one "=".
  EXPECT_EQ(Base64Encoder::encode(digest, 2), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}
