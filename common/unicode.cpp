#include "common/unicode.hpp"

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "common/errors.hpp"
#include "common/narrow.hpp"

namespace velmora::unicode {

namespace {

// Decodes the character at `pos` and moves `pos` behind it. For ill-formed UTF-8 it returns
// nothing and leaves `pos` on the offending byte, or at the end when the text stops inside a
// character. The well-formed sequences are those of the
// Unicode standard's table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<char32_t> next(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t count;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return std::nullopt;
  }
  std::size_t at = pos + 1;
  for (std::size_t k = 0; k < count; ++k, ++at) {
    const bool fits = at < text.size() && byte(at) >= (k == 0 ? low : 0x80) && byte(at) <= (k == 0 ? high : 0xBF);
    if (!fits) {
      pos = at;
      return std::nullopt;
    }
    const unsigned char c = byte(at);
    cp = cp << 6 | (c & 0x3F);
  }
  pos = at;
  return cp;
}

[[noreturn]] void throw_ill_formed(std::string_view text, std::size_t pos) {
  if (pos >= text.size())
    throw ValueError(fmt::format("Text is not valid UTF-8: it ends inside a character at byte {}.", pos));
  throw ValueError(fmt::format("Text is not valid UTF-8: byte 0x{:02X} at offset {} does not fit.",
                               static_cast<unsigned char>(text[pos]), pos));
}

// Walks the text and calls `on_char` with every code point; ValueError on ill-formed UTF-8.
template <typename F>
void for_each_code_point(std::string_view text, F&& on_char) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto cp = next(text, pos);
    if (!cp) throw_ill_formed(text, pos);
    on_char(*cp);
  }
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One case map for the root locale; ICU allows concurrent use of a const case map.
const UCaseMap& root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> created(ucasemap_open("", 0, &status));
    if (U_FAILURE(status) || !created)
      throw std::runtime_error(std::string("ICU case mapping is not available: ") + u_errorName(status));
    return created;
  }();
  return *map;
}

}  // namespace

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t cp) { out += cp; });
  return out;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  for_each_code_point(text, [&](char32_t) { ++count; });
  return count;
}

bool is_valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (!next(text, pos)) return false;
  return true;
}

std::string to_utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string lower(std::string_view text) {
  // ICU maps ill-formed input silently; refuse it first so that it cannot match anything.
  for_each_code_point(text, [](char32_t) {});
  const auto source_length = narrow_or_throw<std::int32_t>(text.size(), "Length of the text");
  // Lower-casing may lengthen a text (İ becomes two characters); retry once with ICU's size.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const auto capacity = narrow_or_throw<std::int32_t>(out.size(), "Length of the lower-case text");
    const std::int32_t written =
        ucasemap_utf8ToLower(&root_case_map(), out.data(), capacity, text.data(), source_length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status)) throw ValueError(std::string("Lower-case form failed: ") + u_errorName(status));
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  throw ValueError("Lower-case form failed: the text kept growing.");
}

bool equal_ignoring_case(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

}  // namespace velmora::unicode
