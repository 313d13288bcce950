#include "web/velmora/http.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <typeinfo>

#include "common/errors.hpp"
#include "web/velmora/messages.hpp"
#include "web/velmora/settings.hpp"

namespace velmora::web {

// Escapes both kinds of quotes too, so the result fits inside attribute values as well as element
// text. Works in one pass, so the '&' of an inserted entity is not escaped again; calling it twice
// on the same text would do that.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Removes just one leading slash and keeps empty segments, so a trailing slash matters: "/a/b"
// gives "a", "b", while "/a/b/" gives "a", "b", "". Both "" and "/" give one empty segment.
std::vector<std::string> split_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    segments.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Needs at least one character between the brackets; "<>" counts as literal text.
bool is_param(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '<' && segment.back() == '>';
}

}  // namespace

// Invalid UTF-8 in a string becomes the replacement character instead of making dump() throw, so
// an error reply can quote arbitrary input.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Response Response::json(const Json& body, int status) {
  return Response{status, dump_json(body), "application/json", {}};
}
Response Response::html(std::string body, int status) {
  return Response{status, std::move(body), "text/html; charset=utf-8", {}};
}
Response Response::no_content(int status) { return Response{status, {}, {}, {}}; }
Response Response::redirect(std::string location) {
  return Response{302, {}, {}, {{"Location", std::move(location)}}};
}

std::string ApiError::text(const Catalogue& catalogue) const {
  // The exception's what() text is the message id. Arguments are filled in after translation, so
  // each language can place the named fields where its grammar wants them.
  auto message = plural_id_.empty() ? catalogue.gettext(what()) : catalogue.ngettext(what(), plural_id_, count_);
  return format_named(std::move(message), args_);
}

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // plain char can hold for non-ASCII bytes.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

// Returns the first match when a header is repeated. An absent header and an empty one both give
// an empty string; has_header tells them apart.
std::string RequestHead::get_header_value(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return {};
}

bool RequestHead::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

// Owns the descriptor and the file on disk; both go when the last shared_ptr to it is released.
// Copying is disabled because a second owner would close the descriptor and remove the file twice.
struct RequestBody::Spool {
  Spool(int fd, std::filesystem::path path) : fd(fd), path(std::move(path)) {}
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  int fd;
  std::filesystem::path path;
  ~Spool() {
    ::close(fd);
    ::unlink(path.c_str());
  }
};

RequestBody RequestBody::in_memory(std::string data) {
  RequestBody body;
  // The size is taken before the move, which leaves `data` unspecified.
  body.size_ = data.size();
  body.memory_ = std::move(data);
  return body;
}

RequestBody RequestBody::in_file(int fd, std::filesystem::path path, std::size_t size) {
  RequestBody body;
  body.file_ = std::make_shared<Spool>(fd, std::move(path));
  body.size_ = size;
  return body;
}

// The bytes belong to the sink, so read() refuses such a body; only the size is recorded here.
RequestBody RequestBody::in_sink(std::shared_ptr<BodySink> sink, std::size_t size) {
  RequestBody body;
  body.sink_ = std::move(sink);
  body.size_ = size;
  return body;
}

// Keeps no bytes, just the size and a flag that body() and stream_body() turn into a 413.
RequestBody RequestBody::dropped(std::size_t size) {
  RequestBody body;
  body.size_ = size;
  body.too_large_ = true;
  return body;
}

const std::filesystem::path* RequestBody::file() const { return file_ ? &file_->path : nullptr; }

// Passes the body to the receiver piece by piece. False means that the data is unavailable,
// reading failed or the receiver stopped it, and the receiver may already have seen part of the
// body by then. An empty in-memory body succeeds without a call.
bool RequestBody::read(const BodyReceiver& receiver) const {
  if (too_large_ || sink_) return false;
  if (!file_) return memory_.empty() || receiver(memory_.data(), memory_.size());
  std::vector<char> chunk(std::size_t{64} * 1024);
  for (off_t offset = 0;;) {
    // pread takes its own offset and leaves the descriptor's position alone, so the body can be
    // read repeatedly from the start.
    auto n = ::pread(file_->fd, chunk.data(), chunk.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file counts as success only if the recorded size was reached, which exposes a
    // truncated spool file.
    if (n == 0) return static_cast<std::size_t>(offset) == size_;
    if (!receiver(chunk.data(), static_cast<std::size_t>(n))) return false;
    offset += n;
  }
}

std::optional<std::string> Request::query(const char* name) const {
  auto it = http.query.find(name);
  if (it == http.query.end()) return std::nullopt;
  return it->second;
}

// Gives the whole body as one string. The size limit also applies to spooled bodies; larger ones
// have to go through stream_body. The reference points into this Request and must not outlive it.
const std::string& Request::body() {
  if (text_) return *text_;
  if (body_.too_large() || body_.size() > kMaxMemoryBodyBytes) throw ApiError(413, msg::kBodyTooLarge);
  if (const auto* memory = body_.memory()) return *memory;
  std::string data;
  data.reserve(body_.size());
  if (!body_.read([&](const char* buf, std::size_t n) {
        data.append(buf, n);
        return true;
      }))
    throw ApiError(400, msg::kInvalidRequest);
  // Kept so that later calls, such as json() after body(), do not read the file again.
  text_ = std::move(data);
  return *text_;
}

Json Request::json() {
  const auto& text = body();
  if (text.empty()) return nullptr;
  auto type = http.get_header_value("Content-Type");
  auto media_type = type.substr(0, type.find(';'));
  while (!media_type.empty() && media_type.back() == ' ') media_type.pop_back();
  if (media_type != "application/json")
    throw ApiError(415, msg::kUnsupportedMediaType, {{"media_type", type}});
  // An object that names a key twice is refused: taking one of the two would be a guess.
  std::vector<std::set<std::string>> keys;
  std::optional<std::string> duplicate;
  auto unique_keys = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
        !duplicate)
      duplicate = parsed.get<std::string>();
    return true;
  };
  Json parsed;
  try {
    parsed = Json::parse(text, unique_keys);
  } catch (const Json::parse_error& e) {
    throw ApiError(400, msg::kJsonParseError, {{"detail", e.what()}});
  }
  if (duplicate) throw ApiError(400, msg::kJsonParseError, {{"detail", "duplicate key \"" + *duplicate + "\""}});
  return parsed;
}

std::multimap<std::string, std::string> Request::form() { return parse_form(body()); }

// Sets no size limit of its own. Only a dropped body throws; other failures come back as false,
// which the caller has to check.
bool Request::stream_body(const BodyReceiver& receiver) const {
  if (body_.too_large()) throw ApiError(413, msg::kBodyTooLarge);
  return body_.read(receiver);
}

std::string url_decode(std::string_view text, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits before decoding, so an encoded "%26" or "%3D" stays part of its name or value. For
// "a=1&&b" the empty pair is skipped and "b" gets an empty value; repeated names are all kept.
std::multimap<std::string, std::string> parse_form(std::string_view text) {
  std::multimap<std::string, std::string> fields;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    auto pair = text.substr(pos, end - pos);
    // After the last pair this is size + 1, which ends the loop.
    pos = end + 1;
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    fields.emplace(url_decode(pair.substr(0, eq), true),
                   eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1), true));
  }
  return fields;
}

void Router::add(Route route) {
  // Has to come before the next line, which moves the pattern away.
  auto segments = split_path(route.pattern);
  routes_.push_back({std::move(route), std::move(segments)});
}

// The pointers refer to entries owned by this router and must not outlive it.
std::vector<const Route*> Router::routes() const {
  std::vector<const Route*> out;
  for (const auto& r : routes_) out.push_back(&r.route);
  return out;
}

// The first fitting route in order of registration wins, so a literal route must be added before a
// parameter route of the same shape. Segments are compared and stored as received, without
// percent-decoding.
std::optional<Router::Match> Router::match(std::string_view path) const {
  auto segments = split_path(path);
  for (const auto& r : routes_) {
    if (r.segments.size() != segments.size()) continue;
    Match m{&r.route, {}};
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      const auto& want = r.segments[i];
      if (is_param(want)) {
        // "<int:name>" matches digits only, "<name>" any non-empty segment.
        auto name = want.substr(1, want.size() - 2);
        // For "<int:id>" the name is "int:id"; the prefix is removed and "42" is stored under
        // "id". "4x" and "-1" do not match. The number of digits is not limited, so a handler
        // converting the text must check its range.
        bool digits = name.rfind("int:", 0) == 0;
        if (digits) name.erase(0, 4);
        ok = !segments[i].empty() &&
             (!digits || segments[i].find_first_not_of("0123456789") == std::string::npos);
        if (ok) m.params.emplace(std::move(name), segments[i]);
      } else {
        ok = want == segments[i];
      }
    }
    if (ok) return m;
  }
  return std::nullopt;
}

Json error_body(int status, std::string_view message) {
  Json body = Json::object();
  body["status_code"] = status;
  body["message"] = std::string(message);
  return body;
}

// Rethrows the stored exception to sort it by type; `error` must not be null. The first matching
// handler is taken, so specific kinds have to stand before std::exception. Other standard
// exceptions become 400, and 500 is left for thrown objects of unrelated types.
Response custom_exception_handler(std::exception_ptr error, const Request& request) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const ApiError& e) {
    auto response = Response::json(error_body(e.status(), e.text(request.translator().catalogue(request.lang))),
                                   e.status());
    // Lets an error carry headers of its own; the content type is a separate field and stays JSON.
    response.headers = e.headers();
    return response;
  } catch (const ArgumentError& e) {
    return Response::json(error_body(503, e.message()), 503);
  } catch (const BackendError& e) {
    return Response::json(error_body(400, e.message()), 400);
  } catch (const KeyError& e) {
    // Only the lookup error itself; kinds derived from it fall through to the last row.
    if (typeid(e) == typeid(KeyError)) return Response::json(error_body(404, request.tr(e.what())), 404);
    return Response::json(error_body(400, e.what()), 400);
  } catch (const std::exception& e) {
    return Response::json(error_body(400, e.what()), 400);
  } catch (...) {
    return Response::json(error_body(500, request.tr(msg::kInternalServerError)), 500);
  }
}

Response error_page(int status, std::string_view accept, std::string_view lang, const Translator& translator) {
  std::string_view message;
  std::string_view title;
  switch (status) {
    case 400: message = msg::kInvalidRequest; title = msg::kTitleBadRequest; break;
    case 403: message = msg::kResourceNotFound; title = msg::kTitleForbidden; break;
    case 404: message = msg::kResourceNotFound; title = msg::kTitleNotFound; break;
    case 405: message = msg::kTitleMethodNotAllowed; title = msg::kTitleMethodNotAllowed; break;
    case 413: message = msg::kBodyTooLarge; title = msg::kTitlePayloadTooLarge; break;
    case 429: message = msg::kTooManyRequests; title = msg::kTitleTooManyRequests; break;
    case 500: message = msg::kInternalServerError; title = msg::kTitleServerError; break;
    // Statuses without a row get a general title and a message by class: 502 reads as a server
    // error, 418 as an invalid request.
    default: message = status >= 500 ? msg::kInternalServerError : msg::kInvalidRequest; title = msg::kTitleError;
  }
  return status_page(status, title, message, accept, lang, translator);
}

Response status_page(int status, std::string_view title_id, std::string_view message_id, std::string_view accept,
                     std::string_view lang, const Translator& translator) {
  auto text = translator.tr(lang, message_id);
  if (accept.starts_with("text/html")) {
    auto heading = html_escape(translator.tr(lang, title_id));
    return Response::html(fmt::format("<!doctype html>\n<html lang=\"{}\">\n<head><meta charset=\"utf-8\"><title>{}</title></head>\n"
                                      "<body>\n<h1>{} ({})</h1>\n<p>{}</p>\n</body>\n</html>\n",
                                      lang, heading, heading, status, html_escape(text)),
                          status);
  }
  return Response::json(error_body(status, text), status);
}

std::string format_timestamp(TimePoint t) {
  auto us = to_micros(t);
  auto seconds = us / 1'000'000;
  auto fraction = us % 1'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 microsecond gives 0 and
  // -1, corrected to second -1 and fraction 999999, which prints as 1969-12-31T23:59:59.999999Z.
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  auto text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", tm);
  // Padded to six digits, so 250 microseconds print as ".000250"; whole seconds get no fraction at
  // all.
  if (fraction) text += fmt::format(".{:06d}", fraction);
  return text + "Z";
}

}  // namespace velmora::web
