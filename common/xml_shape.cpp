#include "common/xml_shape.hpp"

#include <algorithm>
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
  const char* at = bytes.data();
  const char* end = at + bytes.size();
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
  return !refused();
}

std::optional<std::string> xml_shape_refusal(std::string_view document) {
  XmlShapeCheck check;
  if (check.feed(document)) return std::nullopt;
  return check.reason();
}

}  // namespace velmora::detail
