#pragma once
// Message digests through OpenSSL's EVP interface.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qxn::platform {

// The SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(const uint8_t* data, size_t size);

}  // namespace qxn::platform
