// Byte sequences and their hex text form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// "FF 82 00": upper-case hex pairs separated by single blanks.
std::string hex(ByteView bytes);
// The byte literal form b'\x01A' used in messages about telegram data: printable ASCII as it
// is, \\ \t \n \r and \' escaped, every other byte as \xNN. Bytes that hold a single quote and
// no double quote go between double quotes instead, with the single quote unescaped: b"'".
std::string python_bytes(ByteView bytes);
// Inverse of hex(); blanks are ignored. Throws ValueError on anything else.
Bytes from_hex(std::string_view text);

}  // namespace velmora
