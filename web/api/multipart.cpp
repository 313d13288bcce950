/*
 * Cuts a form body that arrives in arbitrary chunks into parts and hands them to a sink. feed
 * appends to one buffer, and process runs a state machine over it: Preamble, AfterBoundary, Head,
 * Body, then AfterBoundary again until a closing "--" leads to Done. Each state consumes what it
 * can decide and returns for more input, holding back bytes that might be the start of a
 * delimiter. Failed is final, and finish must be called after the last chunk, because only it
 * notices a body that was cut short.
 */
#include "web/api/multipart.hpp"

#include <vector>

#include "common/util.hpp"

namespace velmora::web::api {

namespace {

std::string lower(std::string_view s) { return to_lower(std::string(s)); }

// Returns a view into the argument, so the text behind it must outlive the result.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameters of a header value such as
//   form-data; name="file"; filename="plant.pw5"
// as (lower-case name, value) pairs, quoted strings unquoted (a backslash escapes the next
// character). The text before the first ";" comes first under the name "".
std::vector<std::pair<std::string, std::string>> header_parameters(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  auto first_end = value.find(';');
  // This pair is added even for an empty value, so callers may use front() unchecked. The example
  // above gives ("", "form-data"), ("name", "file"), ("filename", "plant.pw5").
  out.emplace_back("", lower(trim(value.substr(0, first_end))));
  if (first_end == std::string_view::npos) return out;
  i = first_end + 1;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) ++i;
    auto name_start = i;
    while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
    std::string name = lower(trim(value.substr(name_start, i - name_start)));
    std::string text;
    // A parameter without "=" is kept with an empty text.
    if (i < value.size() && value[i] == '=') {
      ++i;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      if (i < value.size() && value[i] == '"') {
        ++i;
        while (i < value.size() && value[i] != '"') {
          // A backslash as the very last character has nothing to escape and is kept literally.
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          text += value[i++];
        }
        // An unterminated quote simply runs to the end of the value. Anything between a closing
        // quote and the next ";" is dropped.
        if (i < value.size()) ++i;  // closing quote
        while (i < value.size() && value[i] != ';') ++i;
      } else {
        auto start = i;
        while (i < value.size() && value[i] != ';') ++i;
        text = std::string(trim(value.substr(start, i - start)));
      }
    }
    // Dropping nameless parameters keeps "" reserved for the first pair.
    if (!name.empty()) out.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  auto params = header_parameters(content_type);
  if (params.front().second != "multipart/form-data") return std::nullopt;
  for (const auto& [name, value] : params) {
    if (name != "boundary") continue;
    // The first boundary parameter decides; an unusable one is not made good by a later one.
    if (value.empty() || value.size() > 70) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The first boundary may open the body without a line break before it: the buffer starts with
// one.
MultipartReader::MultipartReader(const std::string& boundary, MultipartSink sink)
    : delimiter_("\r\n--" + boundary), sink_(std::move(sink)), buffer_("\r\n") {}

bool MultipartReader::fail(std::string why) {
  state_ = State::Failed;
  error_ = std::move(why);
  // Views into the buffer, such as rest in process, are dead after this, so callers must return at
  // once.
  buffer_.clear();
  return false;
}

bool MultipartReader::feed(const char* data, std::size_t size) {
  if (state_ == State::Failed) return false;
  if (state_ == State::Done) return true;  // the epilogue is ignored
  buffer_.append(data, size);
  return process();
}

bool MultipartReader::process() {
  // Bytes before pos are consumed but stay in the buffer until process returns, which saves an
  // erase for each part.
  std::size_t pos = 0;
  // Used when the sink refuses: unlike fail, it leaves error_ empty, which is how a caller tells
  // the two apart.
  auto stop = [&] {
    state_ = State::Failed;
    buffer_.clear();
    return false;
  };
  while (true) {
    std::string_view rest = std::string_view(buffer_).substr(pos);
    switch (state_) {
      case State::Preamble: {
        auto at = rest.find(delimiter_);
        if (at == std::string_view::npos) {
          // Keep only what may be the start of the delimiter.
          if (rest.size() >= delimiter_.size()) pos += rest.size() - (delimiter_.size() - 1);
          // With the boundary "abc" the delimiter has 7 bytes, so at most 6 are carried over to
          // the next chunk.
          buffer_.erase(0, pos);
          return true;
        }
        pos += at + delimiter_.size();
        state_ = State::AfterBoundary;
        break;
      }
      case State::AfterBoundary: {
        // "--" closes the body; otherwise blanks may pad the line up to its CRLF.
        if (rest.size() < 2) {
          // Two bytes are needed to tell the closing "--" from padding, so a lone "-" waits.
          buffer_.erase(0, pos);
          return true;
        }
        if (rest.substr(0, 2) == "--") {
          state_ = State::Done;
          buffer_.clear();
          return true;
        }
        // The padding may take at most kMaxPaddingBytes.
        auto line_end = rest.find("\r\n");
        if (line_end == std::string_view::npos) {
          // 256 blanks and a CR make 257 bytes and may still be completed by an LF; at 258 bytes
          // without a CRLF the padding is surely too long.
          if (rest.size() >= kMaxPaddingBytes + 2) return fail("Invalid boundary line");
          buffer_.erase(0, pos);
          return true;
        }
        if (line_end > kMaxPaddingBytes || !trim(rest.substr(0, line_end)).empty())
          return fail("Invalid boundary line");
        pos += line_end + 2;
        state_ = State::Head;
        break;
      }
      case State::Head: {
        std::size_t head_end;
        std::size_t skip;
        // The CRLF of the boundary line is already consumed, so an empty head shows as a CRLF
        // right at the start, which the search for a blank line would miss. parse_head then
        // refuses it for lacking a Content-Disposition.
        if (rest.substr(0, 2) == "\r\n") {  // a part without header lines
          head_end = 0;
          skip = 2;
        } else {
          auto at = rest.find("\r\n\r\n");
          if (at == std::string_view::npos) {
            if (rest.size() >= kMaxHeadBytes + 4) return fail("Part headers too large");
            buffer_.erase(0, pos);
            return true;
          }
          head_end = at;
          skip = at + 4;
        }
        // Needed besides the check above, since an oversized head can arrive complete in one
        // chunk.
        if (head_end > kMaxHeadBytes) return fail("Part headers too large");
        if (!parse_head(rest.substr(0, head_end))) return false;
        pos += skip;
        state_ = State::Body;
        break;
      }
      case State::Body: {
        auto at = rest.find(delimiter_);
        if (at == std::string_view::npos) {
          // Hand on all but what may be the start of the delimiter.
          std::size_t safe = rest.size() >= delimiter_.size() ? rest.size() - (delimiter_.size() - 1) : 0;
          // With 100 bytes buffered and a 7-byte delimiter, 94 are passed on and 6 held back. The
          // pointer leads into the buffer and is valid only during the call.
          if (safe > 0 && !sink_.data(rest.data(), safe)) return stop();
          pos += safe;
          buffer_.erase(0, pos);
          return true;
        }
        // An empty part causes no data call, just begin and end.
        if (at > 0 && !sink_.data(rest.data(), at)) return stop();
        if (!sink_.end()) return stop();
        pos += at + delimiter_.size();
        state_ = State::AfterBoundary;
        break;
      }
      case State::Done:
        buffer_.clear();
        return true;
      case State::Failed:
        return false;
    }
  }
}

bool MultipartReader::parse_head(std::string_view head) {
  MultipartPart part;
  bool disposition = false;
  std::size_t start = 0;
  while (start < head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    auto line = head.substr(start, end - start);
    // After the last line this lies beyond the head's end, which ends the loop.
    start = end + 2;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return fail("Invalid part header");
    auto name = lower(trim(line.substr(0, colon)));
    auto value = trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      auto params = header_parameters(value);
      if (params.front().second != "form-data") return fail("Invalid Content-Disposition");
      disposition = true;
      // Index 0 holds the disposition type itself. If a parameter is repeated, the last one wins.
      for (std::size_t i = 1; i < params.size(); ++i) {
        if (params[i].first == "name") part.name = params[i].second;
        if (params[i].first == "filename") part.filename = params[i].second;
      }
    } else if (name == "content-type") {
      part.content_type = std::string(value);
    }
  }
  if (!disposition) return fail("Missing Content-Disposition");
  // The sink hears of a part only after all its header lines have been accepted.
  if (!sink_.begin(part)) {
    state_ = State::Failed;
    buffer_.clear();
    return false;
  }
  return true;
}

bool MultipartReader::finish() {
  if (state_ == State::Done) return true;
  // An earlier failure keeps its own error text, or its empty one if the sink stopped.
  if (state_ != State::Failed) fail("Unexpected end of the body");
  return false;
}

}  // namespace velmora::web::api
