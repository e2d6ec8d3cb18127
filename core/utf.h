#pragma once
// Conversions between the game's UTF-16 text and UTF-8 (paths, logs). Unpaired surrogates and malformed UTF-8
// become U+FFFD.
#include <string>
#include <string_view>

namespace qxn::core {

std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

}  // namespace qxn::core
