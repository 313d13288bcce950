/*
 * Converts bytes to text and back. The output of hex can be read again by from_hex, while
 * python_bytes writes a Python bytes literal and has no counterpart here.
 */
#include "common/bytes.hpp"

#include "common/errors.hpp"

namespace velmora {

std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Two digits and a space per byte, one character more than a non-empty result needs.
  out.reserve(bytes.size() * 3);
  for (auto b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string python_bytes(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Single quotes, unless the bytes hold a single quote and no double quote.
  bool single = false, dual = false;
  for (auto b : bytes) {
    single = single || b == '\'';
    dual = dual || b == '"';
  }
  // The bytes of it's become b"it's". If a double quote occurs as well, single quotes enclose the
  // text and the inner ones are escaped.
  const char quote = single && !dual ? '"' : '\'';
  std::string out = {'b', quote};
  for (auto b : bytes) {
    if (b == '\\' || b == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 0x0F];
    }
  }
  return out + quote;
}

// Accepts both letter cases and skips spaces anywhere, even inside a pair: "0 A" gives the single
// byte 0x0A.
Bytes from_hex(std::string_view text) {
  auto nibble = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw ValueError("not a hex digit: " + std::string(1, c));
  };
  Bytes out;
  // Holds the first digit of a pair, or -1 when none is waiting. For 1F it becomes 1, then 1 << 4
  // | 15 gives 31.
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    int n = nibble(c);
    if (high < 0) {
      high = n;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | n));
      high = -1;
    }
  }
  if (high >= 0) throw ValueError("odd number of hex digits");
  return out;
}

}  // namespace velmora
