// Message catalogues (gettext .po files) and the choice of a request's language.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::web {

// One language's messages, read from the text form of a gettext catalogue.
class Catalogue {
 public:
  // Parses msgid/msgstr entries, plural entries (msgid_plural, msgstr[N]), continued lines
  // and the usual escapes. Untranslated and fuzzy entries are left out, as gettext does.
  // Malformed text: std::runtime_error naming the line.
  static Catalogue parse(std::string_view po_text);
  static Catalogue load(const std::filesystem::path& po_file);

  // The translation, or the message itself when the catalogue has none.
  std::string gettext(std::string_view msgid) const;
  // Plural forms for languages with one singular (German, English): form 0 for n == 1.
  std::string ngettext(std::string_view msgid, std::string_view msgid_plural, long n) const;
  bool contains(std::string_view msgid) const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> entries_;
};

// The catalogues of every language the service speaks, loaded once at start.
class Translator {
 public:
  Translator() = default;
  // Reads locale/<lang>/LC_MESSAGES/velmora.po for each language; a missing or malformed
  // catalogue is a std::runtime_error.
  static Translator load(const std::filesystem::path& locale_dir);

  const Catalogue& catalogue(std::string_view lang) const;
  std::string tr(std::string_view lang, std::string_view msgid) const { return catalogue(lang).gettext(msgid); }

 private:
  std::map<std::string, Catalogue, std::less<>> catalogues_;
  Catalogue empty_;
};

inline constexpr std::string_view kCatalogueDomain = "velmora";

// The language for an Accept-Language header: the supported language with the highest
// weight ("de-AT" counts as "de"), else the default.
std::string select_language(std::string_view accept_language);

// Replaces each "{name}" in text by its value.
std::string format_named(std::string text, std::initializer_list<std::pair<std::string_view, std::string>> args);
std::string format_named(std::string text, const std::vector<std::pair<std::string, std::string>>& args);

}  // namespace velmora::web
