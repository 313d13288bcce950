/*
 * Checks lower-casing, comparison without regard to case, and walking UTF-8 text by code points.
 * Texts are compared by their lower-case forms, so the special cases of lower() decide what counts
 * as equal. Ill-formed UTF-8 makes is_valid() return false, while the functions that process the
 * text throw a ValueError naming the place.
 */
#include "common/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.hpp"

namespace velmora {
namespace {

TEST(Unicode, LowerGivesTheFullLowerCaseFormOfTheRootLocale) {
  struct Case {
    const char* text;
    const char* lower;
  } cases[] = {
      {"ON", "on"},
      {"Überlast", "überlast"},
      {"ÄÖÜ", "äöü"},
      {"ẞ", "ß"},                // capital sharp s
      {"Straße", "straße"},      // lower-case form, not case folding: ß stays
      {"İ", "i\xCC\x87"},        // dotted capital I: i and a combining dot above
      {"ΟΔΟΣ", "οδος"},          // final sigma at the end of a word
      {"ΣΑ", "σα"},              // ordinary sigma inside
      {"ǅ", "ǆ"},                // title-case digraph
      {"\xE2\x84\xAA", "k"},     // Kelvin sign
      {"", ""},
      {"Semiconductor (15/+18: NO)", "semiconductor (15/+18: no)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode::lower(c.text), c.lower);
  }
  // A lower-case form longer than its text by more than a few bytes.
  std::string capitals, lowers;
  // Each capital takes two bytes and its lower-case form three, so 200 bytes become 300. A result
  // buffer sized from the input would be too small.
  for (int i = 0; i < 100; ++i) {
    capitals += "İ";
    lowers += "i\xCC\x87";
  }
  EXPECT_EQ(unicode::lower(capitals), lowers);
}

TEST(Unicode, TextsMatchWithoutRegardToCaseOnlyByTheirLowerCaseForms) {
  EXPECT_TRUE(unicode::equal_ignoring_case("überlast", "Überlast"));
  // The second text begins with the Kelvin sign, whose lower-case form is a plain k.
  EXPECT_TRUE(unicode::equal_ignoring_case("KORU_TA", "\xE2\x84\xAAoru_ta"));
  // Lower-casing gives "strasse" and "straße", which differ; case folding would have made them
  // equal.
  EXPECT_FALSE(unicode::equal_ignoring_case("STRASSE", "Straße"));
  // Spaces count, as nothing is trimmed.
  EXPECT_FALSE(unicode::equal_ignoring_case("On ", "on"));
}

TEST(Unicode, CharactersAreCountedAndWalkedAsCodePoints) {
  struct Case {
    const char* text;
    std::u32string code_points;
  } cases[] = {
      {"", U""},
      {"ABC", U"ABC"},
      {"ÄÄÄÄÄ", U"ÄÄÄÄÄ"},
      {"a€b", U"a\u20ACb"},
      {"\xF0\x9F\x98\x80!", U"\U0001F600!"},  // four-byte character
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", U"\uFFFF\U0010FFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode::code_points(c.text), c.code_points);
    // Length means code points, not bytes: five times Ä is 5, though it takes ten bytes.
    EXPECT_EQ(unicode::length(c.text), c.code_points.size());
    EXPECT_TRUE(unicode::is_valid(c.text));
    // Encoding the code points one by one must give back the very same bytes, also at the top end,
    // U+10FFFF.
    std::string again;
    for (char32_t cp : c.code_points) again += unicode::to_utf8(cp);
    EXPECT_EQ(again, c.text);
  }
}

TEST(Unicode, IllFormedUtf8IsAValueErrorNamingTheByte) {
  // The offset is that of the first byte that cannot follow what came before. In E0 80 AF the lead
  // byte is fine, but 80 after it would be an overlong form, so offset 1 is named. For a text that
  // is cut off, the number is its length: "AB" and C3 give 3. The literal "\xC3" "A" is split
  // because A would otherwise be read as another hex digit.
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"stray continuation", "A\x80", "Text is not valid UTF-8: byte 0x80 at offset 1 does not fit."},
      {"cut off", "AB\xC3", "Text is not valid UTF-8: it ends inside a character at byte 3."},
      {"cut off in a longer one", "\xE2\x82", "Text is not valid UTF-8: it ends inside a character at byte 2."},
      {"missing continuation", "\xC3" "A", "Text is not valid UTF-8: byte 0x41 at offset 1 does not fit."},
      {"overlong slash", "\xC0\xAF", "Text is not valid UTF-8: byte 0xC0 at offset 0 does not fit."},
      {"overlong three bytes", "\xE0\x80\xAF", "Text is not valid UTF-8: byte 0x80 at offset 1 does not fit."},
      {"surrogate", "\xED\xA0\x80", "Text is not valid UTF-8: byte 0xA0 at offset 1 does not fit."},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "Text is not valid UTF-8: byte 0x90 at offset 1 does not fit."},
      {"latin-1 byte", "\xFF", "Text is not valid UTF-8: byte 0xFF at offset 0 does not fit."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(unicode::is_valid(c.text));
    // The plus sign turns each lambda into a plain function pointer, which gives the three one
    // common type for the list. All must report the same message; in the comparison the bad text
    // is the second argument and is still checked, although it already differs from "x".
    for (auto run : {+[](const std::string& t) { unicode::length(t); },
                     +[](const std::string& t) { unicode::lower(t); },
                     +[](const std::string& t) { unicode::equal_ignoring_case("x", t); }}) {
      try {
        run(c.text);
        ADD_FAILURE() << "no failure";
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

}  // namespace
}  // namespace velmora
