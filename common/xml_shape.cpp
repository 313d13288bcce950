#include "common/xml_shape.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace velmora::detail {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Ends a name in a tag: everything else is part of one (the parser judges which bytes may be).
bool ends_name(char c) { return is_blank(c) || c == '=' || c == '/' || c == '>' || c == '<' || c == '"' || c == '\''; }

bool is_namespace_declaration(std::string_view head) {
  return head == "xmlns" || head.substr(0, 6) == "xmlns:";
}

// How far to skip to the next `c` in [at, end); counts the line feeds on the way.
const char* skip_to(const char* at, const char* end, char c, std::size_t& line) {
  const auto* found = static_cast<const char*>(std::memchr(at, c, static_cast<std::size_t>(end - at)));
  const char* stop = found ? found : end;
  line += static_cast<std::size_t>(std::count(at, stop, '\n'));
  return stop;
}

// An XML declaration longer than this is refused: its encoding would go unseen.
constexpr std::size_t kMaxDeclarationBytes = 1024;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Encodings in which every ASCII character is its own byte, so that the bytes show the shape.
bool keeps_ascii(const std::string& name) {
  if (name == "UTF-8" || name == "UTF8" || name == "US-ASCII" || name == "ASCII") return true;
  for (std::string_view family : {"ISO-8859-", "ISO8859-", "ISO_8859-", "ISO-LATIN-", "LATIN", "WINDOWS-125", "CP125"})
    if (starts_with(name, family) && name.size() > family.size() &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(family.size()), name.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
      return true;
  return false;
}

// The value of the pseudo-attribute "encoding" of an XML declaration, or none.
std::optional<std::string> declared_encoding(std::string_view declaration) {
  auto at = declaration.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  at += 8;
  while (at < declaration.size() && (is_blank(declaration[at]) || declaration[at] == '=')) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return std::nullopt;
  auto end = declaration.find(declaration[at], at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(declaration.substr(at + 1, end - at - 1));
}

constexpr std::size_t kElementNameShown = 40;
constexpr std::string_view kCdataOpen = "CDATA[";

}  // namespace

void XmlShapeCheck::refuse(std::string what) {
  reason_ = std::move(what) + ", line " + std::to_string(line_);
  state_ = State::Done;
}

void XmlShapeCheck::start_element_name() {
  state_ = State::ElementName;
  element_.clear();
  name_bytes_ = 0;
  attributes_ = 0;
  tag_namespaces_ = 0;
}

void XmlShapeCheck::end_attribute_name() {
  state_ = State::InTag;
  if (!is_namespace_declaration(attribute_head_)) return;
  ++tag_namespaces_;
  if (namespaces_in_scope_ + tag_namespaces_ > kMaxXmlNamespacesInScope)
    refuse("more than " + std::to_string(kMaxXmlNamespacesInScope) + " namespace declarations in scope at the element <" +
           element_ + ">");
}

void XmlShapeCheck::close_start_tag(bool empty) {
  state_ = State::Text;
  root_seen_ = true;
  if (empty) return;
  if (open_namespaces_.size() >= kMaxXmlDepth) {
    refuse("elements nested more than " + std::to_string(kMaxXmlDepth) + " levels deep");
    return;
  }
  open_namespaces_.push_back(tag_namespaces_);
  namespaces_in_scope_ += tag_namespaces_;
}

void XmlShapeCheck::end_element() {
  state_ = State::Text;
  if (open_namespaces_.empty()) return;
  namespaces_in_scope_ -= open_namespaces_.back();
  open_namespaces_.pop_back();
}

bool XmlShapeCheck::feed(std::string_view bytes) {
  if (refused()) return false;
  if (encoding_ == Encoding::Unknown) {
    // libxml2 tells the encoding from the first four bytes.
    head_.append(bytes);
    if (head_.size() < 4) return true;
    detect_encoding();
    if (refused()) return false;
    bytes = head_;
  }
  if (encoding_ == Encoding::Bytes) {
    take(bytes);
  } else {
    decode_utf16(bytes);
    take(decoded_);
  }
  head_.clear();
  return !refused();
}

void XmlShapeCheck::decode_utf16(std::string_view bytes) {
  // One character per code unit: ASCII as it is, anything else (surrogates too) 'x'.
  std::string& characters = decoded_;
  characters.clear();
  characters.reserve(bytes.size() / 2 + 1);
  for (char b : bytes) {
    unit_ += b;
    if (unit_.size() < 2) continue;
    auto first = static_cast<unsigned char>(unit_[0]);
    auto second = static_cast<unsigned char>(unit_[1]);
    unsigned unit = encoding_ == Encoding::Utf16Le ? (static_cast<unsigned>(second) << 8U | first)
                                                   : (static_cast<unsigned>(first) << 8U | second);
    characters += unit < 0x80 ? static_cast<char>(unit) : 'x';
    unit_.clear();
  }
}

void XmlShapeCheck::detect_encoding() {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(head_[i]); };
  std::array<unsigned char, 4> first{b(0), b(1), b(2), b(3)};
  auto is = [&](std::array<unsigned char, 4> pattern, std::size_t n) {
    return std::equal(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(n), first.begin());
  };
  if (is({0, 0, 0, 0x3C}, 4) || is({0x3C, 0, 0, 0}, 4) || is({0, 0, 0x3C, 0}, 4) || is({0, 0x3C, 0, 0}, 4)) {
    refuse("documents encoded in UCS-4 are not accepted");
    return;
  }
  if (is({0x4C, 0x6F, 0xA7, 0x94}, 4)) {
    refuse("documents encoded in EBCDIC are not accepted");
    return;
  }
  bool little_mark = is({0xFF, 0xFE, 0, 0}, 2);
  bool big_mark = is({0xFE, 0xFF, 0, 0}, 2);
  if (little_mark || is({0x3C, 0, 0x3F, 0}, 4))
    encoding_ = Encoding::Utf16Le;
  else if (big_mark || is({0, 0x3C, 0, 0x3F}, 4))
    encoding_ = Encoding::Utf16Be;
  else
    encoding_ = Encoding::Bytes;
  // The byte order mark is no character of the document.
  if (little_mark || big_mark) head_.erase(0, 2);
}

void XmlShapeCheck::take(std::string_view characters) {
  if (!declaration_done_) {
    check_declaration(characters);
    if (refused()) return;
  }
  scan(characters);
}

void XmlShapeCheck::check_declaration(std::string_view characters) {
  std::size_t before = declaration_.size();
  declaration_.append(characters.substr(0, kMaxDeclarationBytes + 1 - std::min(before, kMaxDeclarationBytes + 1)));
  std::string_view text = declaration_;
  if (encoding_ == Encoding::Bytes && starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);  // UTF-8 mark
  if (text.size() < 6 && starts_with("<?xml", text.substr(0, 5))) return;  // not yet known
  if (!starts_with(text, "<?xml") || text.size() < 6 || !is_blank(text[5])) {
    declaration_done_ = true;  // no declaration: the encoding stays as detected
    return;
  }
  auto end = text.find("?>");
  if (end == std::string_view::npos) {
    if (declaration_.size() > kMaxDeclarationBytes)
      refuse("an XML declaration longer than " + std::to_string(kMaxDeclarationBytes) + " bytes");
    return;
  }
  declaration_done_ = true;
  auto name = declared_encoding(text.substr(0, end));
  if (!name) return;
  std::string upper_name = upper(*name);
  bool utf16 = upper_name == "UTF-16" || upper_name == "UTF16";
  bool fits = encoding_ == Encoding::Bytes ? keeps_ascii(upper_name) || utf16
                                           : utf16 || upper_name == "UTF-8" || upper_name == "UTF8" ||
                                                 upper_name == (encoding_ == Encoding::Utf16Le ? "UTF-16LE" : "UTF-16BE");
  if (!fits) refuse("documents declared in the encoding \"" + name->substr(0, kElementNameShown) + "\" are not accepted");
}

void XmlShapeCheck::scan(std::string_view characters) {
  const char* at = characters.data();
  const char* end = at + characters.size();
  while (at < end && state_ != State::Done) {
    switch (state_) {
      case State::Text:
        at = skip_to(at, end, '<', line_);
        if (at < end) {
          state_ = State::Open;
          ++at;
        }
        continue;
      case State::Open:
        if (*at == '/') {
          state_ = State::EndTag;
        } else if (*at == '?') {
          state_ = State::Instruction;
          matched_ = 0;
        } else if (*at == '!') {
          state_ = State::Bang;
        } else {
          start_element_name();
          continue;  // the byte is the name's first
        }
        ++at;
        continue;
      case State::Bang:
        if (*at == '-') {
          state_ = State::BangDash;
        } else if (*at == '[') {
          state_ = State::CdataOpen;
          matched_ = 0;
        } else if (!root_seen_ && open_namespaces_.empty() && *at == 'D') {
          // A document type declaration: the readers refuse the document where it begins.
          state_ = State::Done;
        } else {
          state_ = State::Declaration;
          continue;
        }
        ++at;
        continue;
      case State::BangDash:
        if (*at == '-') {
          state_ = State::Comment;
          matched_ = 0;
          ++at;
        } else {
          state_ = State::Declaration;
        }
        continue;
      case State::CdataOpen:
        if (*at != kCdataOpen[matched_]) {
          state_ = State::Declaration;
          continue;
        }
        ++at;
        if (++matched_ == kCdataOpen.size()) {
          state_ = State::Cdata;
          matched_ = 0;
        }
        continue;
      case State::Comment:
      case State::Cdata:
      case State::Instruction: {
        // Up to "-->", "]]>" or "?>".
        std::string_view close = state_ == State::Comment ? "-->" : state_ == State::Cdata ? "]]>" : "?>";
        if (matched_ == 0) {
          at = skip_to(at, end, close[0], line_);
          if (at == end) continue;
        }
        // Each delimiter is a run of one byte closed by ">": further bytes of the run
        // ("--->", "]]]>") keep it open.
        char c = *at++;
        if (c == '\n') ++line_;
        if (c == '>' && matched_ == close.size() - 1) {
          state_ = State::Text;
        } else if (c == close[0]) {
          matched_ = std::min(matched_ + 1, close.size() - 1);
        } else {
          matched_ = 0;
        }
        continue;
      }
      case State::Declaration:
        at = skip_to(at, end, '>', line_);
        if (at < end) {
          state_ = State::Text;
          ++at;
        }
        continue;
      case State::ElementName:
      case State::AttributeName: {
        const char* start = at;
        while (at < end && !ends_name(*at)) ++at;
        auto piece = std::string_view(start, static_cast<std::size_t>(at - start));
        name_bytes_ += piece.size();
        std::string& head = state_ == State::ElementName ? element_ : attribute_head_;
        std::size_t keep = state_ == State::ElementName ? kElementNameShown : 6;
        if (head.size() < keep) head.append(piece.substr(0, keep - head.size()));
        if (name_bytes_ > kMaxXmlNameBytes) {
          refuse(std::string(state_ == State::ElementName ? "an element" : "an attribute") + " name longer than " +
                 std::to_string(kMaxXmlNameBytes) + " bytes");
          continue;
        }
        if (at == end) continue;
        if (state_ == State::ElementName)
          state_ = State::InTag;
        else
          end_attribute_name();
        continue;  // the byte that ended the name is looked at in the tag
      }
      case State::InTag: {
        char c = *at;
        if (is_blank(c) || c == '=') {
          if (c == '\n') ++line_;
          ++at;
        } else if (c == '/') {
          state_ = State::TagSlash;
          ++at;
        } else if (c == '>') {
          close_start_tag(false);
          ++at;
        } else if (c == '"' || c == '\'') {
          state_ = State::AttributeValue;
          quote_ = c;
          ++at;
        } else if (c == '<') {
          // Not well-formed; the parser says so. A new tag begins here for the count.
          state_ = State::Open;
          ++at;
        } else {
          if (++attributes_ > kMaxXmlAttributes) {
            refuse("more than " + std::to_string(kMaxXmlAttributes) + " attributes on the element <" + element_ + ">");
            continue;
          }
          state_ = State::AttributeName;
          attribute_head_.clear();
          name_bytes_ = 0;
        }
        continue;
      }
      case State::AttributeValue:
        at = skip_to(at, end, quote_, line_);
        if (at < end) {
          state_ = State::InTag;
          ++at;
        }
        continue;
      case State::TagSlash:
        if (*at == '>') {
          // The declarations of an empty element were in scope for its own names only.
          close_start_tag(true);
          ++at;
        } else {
          state_ = State::InTag;
        }
        continue;
      case State::EndTag:
        at = skip_to(at, end, '>', line_);
        if (at < end) {
          end_element();
          ++at;
        }
        continue;
      case State::Done:
        break;
    }
  }
}

std::optional<std::string> xml_shape_refusal(std::string_view document) {
  XmlShapeCheck check;
  if (check.feed(document)) return std::nullopt;
  return check.reason();
}

}  // namespace velmora::detail
