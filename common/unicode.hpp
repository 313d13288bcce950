// Characters of UTF-8 texts: counting and walking code points, and the full lower-case form.
//
// Every text the program holds is UTF-8. Texts from users (files, projects, REST requests) are
// measured in characters, not bytes, and compared without regard to case through lower() here,
// never through a case table of our own. A text that is not well-formed UTF-8 is a ValueError
// with a clear text, wherever it shows up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::unicode {

// The code points of a UTF-8 text, in text order. Ill-formed UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF) is a ValueError
// naming the offending byte and its offset.
std::u32string code_points(std::string_view text);

// The number of characters (code points) of a UTF-8 text; ValueError as code_points().
std::size_t length(std::string_view text);

// Whether the text is well-formed UTF-8.
bool is_valid(std::string_view text);

// The UTF-8 form of one code point (a valid scalar value, as code_points() returns them).
std::string to_utf8(char32_t code_point);

// The full lower-case form of a UTF-8 text by ICU's root locale: "Überlast" gives "überlast",
// "ΟΔΟΣ" gives "οδος" with a final sigma, "İ" gives "i" and a combining dot. ß stays ß: this is
// the lower-case form, not the case folding. ValueError as code_points().
std::string lower(std::string_view text);

// Whether two texts have the same lower-case form; ValueError as code_points().
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace velmora::unicode
