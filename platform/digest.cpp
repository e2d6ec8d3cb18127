/*
 * Hashes a byte buffer in one OpenSSL call and spells the result as hex, throwing if OpenSSL
 * fails.
 */
#include "platform/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qxn::platform {

std::string sha256Hex(const uint8_t* data, size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 that bai");
  static const char* digits = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out[2 * i] = digits[md[i] >> 4];
    out[2 * i + 1] = digits[md[i] & 15];
  }
  return out;
}

}  // namespace qxn::platform
