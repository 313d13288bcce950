/*
 * Turns catalogue text into lookups from message to translation, picks a request's language and
 * fills placeholders in the result. Parsing reads line by line into one pending entry and stores
 * it when the next msgid or the end of the text arrives, so a finished catalogue holds only
 * complete translations. Lookups return the caller's own text when nothing is stored, which lets
 * an untranslated message pass through unchanged. Language selection works apart from the
 * catalogues: it ranks the header's choices and returns a name that the translator can then look
 * up.
 */
#include "web/velmora/i18n.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "web/velmora/settings.hpp"

namespace velmora::web {

namespace {

// Dropping '\r' as well as blanks lets lines that end in CRLF parse like plain ones.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A C-style quoted string: "text with \"escapes\"".
std::string unquote(std::string_view s, std::size_t line) {
  auto fail = [&] { throw std::runtime_error("catalogue line " + std::to_string(line) + ": malformed string"); };
  // The size test comes first because a lone quote is both front and back of its string.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') fail();
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') fail();
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash needs a partner inside the quotes: for "abc\" the stripped text is abc\, the
    // index reaches the end and the line is refused.
    if (++i == s.size()) fail();
    switch (s[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      default: fail();
    }
  }
  return out;
}

struct Entry {
  std::string msgid;
  std::string msgid_plural;
  // Ordered by plural index, so that storing an entry can walk the forms as 0, 1, 2.
  std::map<int, std::string> msgstr;
  bool fuzzy = false;
  // Set by msgid; it tells an entry whose msgid is empty from no entry at all, and the other
  // keywords are accepted only when it is set.
  bool started = false;
};

// The weight of a "q=" parameter: a plain decimal number from 0 to 1 ("0.8", "1", "1.");
// nullopt for anything else, signs, exponents, "nan" and "inf" among them.
std::optional<double> weight(std::string_view text) {
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
  };
  auto point = text.find('.');
  auto whole = text.substr(0, point);
  // The digit test must precede from_chars, which by itself would take "-0.5", "nan" or "inf".
  // "1." passes because the check of an empty fraction holds, while ".5" fails on its empty whole
  // part.
  if (whole.empty() || !digits(whole) || (point != std::string_view::npos && !digits(text.substr(point + 1))))
    return std::nullopt;
  double q = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), q, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size() || q > 1) return std::nullopt;
  return q;
}

}  // namespace

Catalogue Catalogue::parse(std::string_view text) {
  Catalogue cat;
  Entry entry;
  std::string* target = nullptr;  // the string that continuation lines extend
  // A fuzzy flag stands above its msgid, while the previous entry is still open, so it is parked
  // here until that msgid takes it over.
  bool next_fuzzy = false;

  auto flush = [&] {
    // The entry with an empty msgid, which holds the catalogue's header, is dropped here along
    // with fuzzy ones.
    if (entry.started && !entry.msgid.empty() && !entry.fuzzy && !entry.msgstr.empty()) {
      std::vector<std::string> forms;
      for (const auto& [index, value] : entry.msgstr) {
        // Stops at the first gap, so a form's position in the vector equals its index: with
        // msgstr[0] and msgstr[2] only form 0 is kept.
        if (index != static_cast<int>(forms.size())) break;
        forms.push_back(value);
      }
      // One empty form discards the whole entry, and lookups then fall back to the source text for
      // every number. A later translated entry with the same msgid replaces an earlier one.
      bool translated = !forms.empty() && std::all_of(forms.begin(), forms.end(), [](auto& f) { return !f.empty(); });
      if (translated) cat.entries_[entry.msgid] = std::move(forms);
    }
    entry = Entry{};
    target = nullptr;
  };

  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++line_no;
    // A blank line does not close an entry; a quoted line after it still extends the last string.
    if (line.empty()) {
      if (end == text.size()) break;
      continue;
    }
    if (line.front() == '#') {
      if (line.starts_with("#,") && line.find("fuzzy") != std::string_view::npos) next_fuzzy = true;
      continue;
    }
    if (line.front() == '"') {
      if (!target) throw std::runtime_error("catalogue line " + std::to_string(line_no) + ": string outside an entry");
      *target += unquote(line, line_no);
      continue;
    }
    auto space = line.find_first_of(" \t");
    if (space == std::string_view::npos)
      throw std::runtime_error("catalogue line " + std::to_string(line_no) + ": keyword without string");
    auto keyword = line.substr(0, space);
    auto value = unquote(trim(line.substr(space)), line_no);
    if (keyword == "msgctxt") {
      throw std::runtime_error("catalogue line " + std::to_string(line_no) + ": message contexts are not used");
    } else if (keyword == "msgid") {
      // The previous entry must be stored before its fields are overwritten; this also clears the
      // continuation target.
      flush();
      entry.started = true;
      entry.fuzzy = next_fuzzy;
      next_fuzzy = false;
      entry.msgid = value;
      target = &entry.msgid;
    } else if (keyword == "msgid_plural" && entry.started) {
      entry.msgid_plural = value;
      target = &entry.msgid_plural;
    } else if (keyword == "msgstr" && entry.started) {
      // Map nodes do not move, so the pointer stays valid for continuation lines even when further
      // forms are added.
      target = &(entry.msgstr[0] = value);
    } else if (keyword.starts_with("msgstr[") && keyword.ends_with("]") && entry.started) {
      // Cuts the 7 characters of "msgstr[" and the closing bracket: "msgstr[1]" has 9 characters,
      // which leaves 1. Empty brackets leave nothing and fail the number check.
      auto digits = keyword.substr(7, keyword.size() - 8);
      int index = -1;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (ec != std::errc{} || p != digits.data() + digits.size() || index < 0 || index > 9)
        throw std::runtime_error("catalogue line " + std::to_string(line_no) + ": bad plural index");
      target = &(entry.msgstr[index] = value);
    } else {
      throw std::runtime_error("catalogue line " + std::to_string(line_no) + ": unexpected \"" +
                               std::string(keyword) + "\"");
    }
  }
  // No msgid follows the last entry, so it has to be stored here.
  flush();
  return cat;
}

Catalogue Catalogue::load(const std::filesystem::path& po_file) {
  std::ifstream in(po_file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read message catalogue " + po_file.string());
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return parse(text.str());
  } catch (const std::runtime_error& e) {
    // Puts the path in front of the line number, since parse knows only the text.
    throw std::runtime_error(po_file.string() + ": " + e.what());
  }
}

std::string Catalogue::gettext(std::string_view msgid) const {
  auto it = entries_.find(msgid);
  // Taking the front needs no check, because an entry is stored only with at least one form.
  return it == entries_.end() ? std::string(msgid) : it->second.front();
}

std::string Catalogue::ngettext(std::string_view msgid, std::string_view msgid_plural, long n) const {
  std::size_t form = n == 1 ? 0 : 1;
  auto it = entries_.find(msgid);
  // A message stored with a single form has no form 1, so n = 2 yields msgid_plural untranslated.
  // Zero and negative numbers count as plural too.
  if (it == entries_.end() || form >= it->second.size()) return std::string(n == 1 ? msgid : msgid_plural);
  return it->second[form];
}

bool Catalogue::contains(std::string_view msgid) const { return entries_.find(msgid) != entries_.end(); }

Translator Translator::load(const std::filesystem::path& locale_dir) {
  Translator t;
  for (auto lang : kLanguages)
    t.catalogues_.emplace(std::string(lang),
                          Catalogue::load(locale_dir / lang / "LC_MESSAGES" / (std::string(kCatalogueDomain) + ".po")));
  return t;
}

const Catalogue& Translator::catalogue(std::string_view lang) const {
  auto it = catalogues_.find(lang);
  // An unknown language gets the empty catalogue, whose lookups give back the message itself. The
  // reference lives as long as the translator.
  return it == catalogues_.end() ? empty_ : it->second;
}

std::string select_language(std::string_view header) {
  struct Choice {
    std::string lang;
    double q;
  };
  std::vector<Choice> choices;
  // A longer header is not examined at all and leads to the default language.
  if (header.size() <= 500) {
    std::size_t pos = 0;
    while (pos < header.size()) {
      auto end = header.find(',', pos);
      if (end == std::string_view::npos) end = header.size();
      auto item = trim(header.substr(pos, end - pos));
      pos = end + 1;
      auto semi = item.find(';');
      auto tag = trim(item.substr(0, semi));
      double q = 1.0;
      if (semi != std::string_view::npos) {
        auto param = trim(item.substr(semi + 1));
        // The weight must be the first and only parameter. Otherwise just this item is dropped and
        // the rest of the header still counts.
        if (!param.starts_with("q=")) continue;
        auto parsed = weight(param.substr(2));
        if (!parsed) continue;
        q = *parsed;
      }
      if (tag.empty() || tag == "*" || q <= 0) continue;
      std::string lang(tag);
      std::transform(lang.begin(), lang.end(), lang.begin(), [](unsigned char c) { return std::tolower(c); });
      choices.push_back({lang, q});
    }
  }
  // Stable, so equal weights keep the header's order. "en;q=0.5, de-AT" becomes de-at with 1 and
  // en with 0.5, and "de" is tried first.
  std::stable_sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& b) { return a.q > b.q; });
  for (const auto& choice : choices) {
    auto primary = choice.lang.substr(0, choice.lang.find_first_of("-_"));
    for (auto supported : kLanguages)
      if (primary == supported) return std::string(supported);
  }
  return std::string(kDefaultLanguage);
}

namespace {
// A template because the two public overloads hold their names in different string types. The
// search resumes behind the inserted value, so a value that contains its own placeholder is not
// expanded again and cannot loop forever.
template <typename Args>
std::string replace_named(std::string text, const Args& args) {
  for (const auto& [name, value] : args) {
    std::string key = "{" + std::string(name) + "}";
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size()))
      text.replace(pos, key.size(), value);
  }
  return text;
}

}  // namespace

std::string format_named(std::string text, std::initializer_list<std::pair<std::string_view, std::string>> args) {
  return replace_named(std::move(text), args);
}
std::string format_named(std::string text, const std::vector<std::pair<std::string, std::string>>& args) {
  return replace_named(std::move(text), args);
}

}  // namespace velmora::web
