// Hashing, signing and randomness for accounts, tokens and sessions (OpenSSL underneath).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::web {

// Cryptographically strong random bytes; throws std::runtime_error when the generator fails.
std::string random_bytes(std::size_t count);
// `length` characters drawn uniformly from `alphabet`.
std::string random_string(std::size_t length, std::string_view alphabet);
// The alphabet of generated signing secrets: letters, digits and punctuation that needs no
// quoting in environment variables or files.
inline constexpr std::string_view kSecretAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#%^&*(-_=+)";

std::string to_hex(std::string_view bytes);
std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes

// Comparison whose time does not depend on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

std::string base64_encode(std::string_view bytes, bool url_safe = false);
// Strict decoding of the standard (or URL-safe) alphabet, padding optional; nullopt when the
// text is not base64.
std::optional<std::string> base64_decode(std::string_view text, bool url_safe = false);

// Password hashes: "pbkdf2_sha256$<iterations>$<salt>$<base64 digest>".
inline constexpr int kDefaultPasswordIterations = 600'000;
std::string make_password_hash(std::string_view password, int iterations);
// True when the password matches the stored hash; malformed hashes never match.
bool check_password_hash(std::string_view password, std::string_view stored);

}  // namespace velmora::web
