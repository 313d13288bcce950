#include "web/velmora/http.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdlib>
#include <typeinfo>

#include "common/errors.hpp"
#include "web/velmora/messages.hpp"
#include "web/velmora/settings.hpp"

namespace velmora::web {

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

bool is_param(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '<' && segment.back() == '>';
}

}  // namespace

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

std::optional<std::string> Request::query(const char* name) const {
  if (!http.has_param(name)) return std::nullopt;
  return http.get_param_value(name);
}

bool Request::expects_body() const {
  if (http.has_header("Transfer-Encoding")) return true;
  auto length = http.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

const std::string& Request::body() {
  if (body_) return *body_;
  if (!reader_) {
    body_ = http.body;
    return *body_;
  }
  if (consumed_) throw ApiError(400, msg::kInvalidRequest);
  auto length = std::strtoull(http.get_header_value("Content-Length").c_str(), nullptr, 10);
  if (length > kMaxMemoryBodyBytes) throw ApiError(413, msg::kBodyTooLarge);
  std::string data;
  bool too_large = false;
  consumed_ = true;
  bool ok = !expects_body() || (*reader_)([&](const char* buf, std::size_t n) {
    if (data.size() + n > kMaxMemoryBodyBytes) {
      too_large = true;
      return false;
    }
    data.append(buf, n);
    return true;
  });
  if (too_large) throw ApiError(413, msg::kBodyTooLarge);
  if (!ok) throw ApiError(400, msg::kInvalidRequest);
  body_ = std::move(data);
  return *body_;
}

Json Request::json() {
  const auto& text = body();
  if (text.empty()) return nullptr;
  auto type = http.get_header_value("Content-Type");
  auto media_type = type.substr(0, type.find(';'));
  while (!media_type.empty() && media_type.back() == ' ') media_type.pop_back();
  if (media_type != "application/json")
    throw ApiError(415, msg::kUnsupportedMediaType, {{"media_type", type}});
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw ApiError(400, msg::kJsonParseError, {{"detail", e.what()}});
  }
}

std::multimap<std::string, std::string> Request::form() { return parse_form(body()); }

bool Request::stream_body(const httplib::ContentReceiver& data) {
  if (!reader_) return data(http.body.data(), http.body.size());
  if (consumed_) return false;
  consumed_ = true;
  return !expects_body() || (*reader_)(data);
}

bool Request::stream_multipart(const httplib::MultipartContentHeader& header, const httplib::ContentReceiver& data) {
  if (!reader_ || consumed_) return false;
  consumed_ = true;
  return (*reader_)(header, data);
}

void Request::discard_body() {
  if (!reader_ || consumed_ || !expects_body()) return;
  consumed_ = true;
  (*reader_)([](const char*, std::size_t) { return true; });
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

std::multimap<std::string, std::string> parse_form(std::string_view text) {
  std::multimap<std::string, std::string> fields;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    auto pair = text.substr(pos, end - pos);
    pos = end + 1;
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    fields.emplace(url_decode(pair.substr(0, eq), true),
                   eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1), true));
  }
  return fields;
}

void Router::add(Route route) {
  auto segments = split_path(route.pattern);
  routes_.push_back({std::move(route), std::move(segments)});
}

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

Response custom_exception_handler(std::exception_ptr error, const Request& request) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    auto response = Response::json(error_body(e.status(), format_named(request.tr(e.what()), e.args())), e.status());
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
    case 500: message = msg::kInternalServerError; title = msg::kTitleServerError; break;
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
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  auto text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", tm);
  if (fraction) text += fmt::format(".{:06d}", fraction);
  return text + "Z";
}

}  // namespace velmora::web
