/*
 * Provides random text, digests, HMACs, base64 and salted password hashes on top of OpenSSL,
 * keeping no state between calls. Digests stay raw bytes until to_hex or base64_encode turns them
 * into text. make_password_hash draws a salt through random_string, runs pbkdf2 and joins
 * algorithm, iteration count, salt and digest with '$'. check_password_hash takes such a text
 * apart, repeats the derivation with the stored count and salt, and compares digests. Failures of
 * the generator, the HMAC or PBKDF2 are thrown, while malformed input text gives nullopt or false.
 */
#include "web/velmora/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace velmora::web {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("the random generator failed");
  return out;
}

// The alphabet must hold 1 to 256 characters, since one random byte picks one character.
std::string random_string(std::size_t length, std::string_view alphabet) {
  // Rejection sampling keeps every character equally likely.
  const unsigned limit = 256 - (256 % alphabet.size());
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    // Draws twice the length so that one round usually suffices; the outer loop draws again when
    // too many bytes were rejected.
    for (unsigned char c : random_bytes(length * 2)) {
      if (c >= limit) continue;
      out.push_back(alphabet[c % alphabet.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len))
    throw std::runtime_error("HMAC-SHA256 failed");
  // The buffer has room for the longest digest OpenSSL knows, so it is cut to the length actually
  // written.
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}  // namespace

std::string base64_encode(std::string_view bytes, bool url_safe) {
  const char* table = url_safe ? kUrl : kStd;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One or two bytes are left over. The single byte "M" (0x4D) gives indexes 19 and 16, so "TQ==",
  // or "TQ" in the URL-safe form, which drops its padding below.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  if (url_safe)
    while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, bool url_safe) {
  const char* table = url_safe ? kUrl : kStd;
  std::array<int, 256> value{};
  // -1 marks bytes outside the chosen alphabet, including any '=' that is not trailing padding.
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(table[i])] = i;

  std::size_t end = text.size();
  std::size_t padding = 0;
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  // Padding may be left out, but if present it must complete a group of four: "TQ" and "TQ=="
  // pass, "TQ=" does not.
  if (padding && (end + padding) % 4 != 0) return std::nullopt;
  // A single left-over character carries 6 bits, too few for a byte, so no encoder produces this
  // length.
  if (end % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(end * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    int v = value[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;
    // Old high bits fall off the unsigned accumulator harmlessly, because fewer than 8 pending
    // bits are ever needed. For "TQ", 19 * 64 + 16 = 1232, and 1232 >> 4 gives 77, "M".
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

namespace {

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  std::array<unsigned char, 32> out{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

constexpr std::string_view kAlgorithm = "pbkdf2_sha256";
constexpr std::string_view kSaltAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

std::string make_password_hash(std::string_view password, int iterations) {
  if (iterations < 1) throw std::invalid_argument("iteration count must be positive");
  // A fresh salt for each call makes equal passwords hash differently. Its alphabet has no '$', so
  // the stored text still splits into exactly four parts.
  auto salt = random_string(22, kSaltAlphabet);
  return fmt::format("{}${}${}${}", kAlgorithm, iterations, salt, base64_encode(pbkdf2(password, salt, iterations)));
}

bool check_password_hash(std::string_view password, std::string_view stored) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = stored.find('$', start);
    parts.push_back(stored.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  // At most nine digits are accepted, so the count cannot exceed 999,999,999 and the sum below
  // fits in an int.
  if (parts.size() != 4 || parts[0] != kAlgorithm || parts[1].empty() || parts[1].size() > 9) return false;
  int iterations = 0;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return false;
    iterations = iterations * 10 + (c - '0');
  }
  if (iterations < 1) return false;
  auto expected = base64_decode(parts[3]);
  if (!expected) return false;
  // A stored digest of any length other than 32 bytes fails the size check in constant_time_equal.
  return constant_time_equal(pbkdf2(password, parts[2], iterations), *expected);
}

}  // namespace velmora::web
