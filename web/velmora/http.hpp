// Requests, responses and routes of the web service: the layer every endpoint is written
// against (top-level views here, device endpoints in web/api).
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/velmora/accounts.hpp"
#include "web/velmora/i18n.hpp"

namespace velmora::web {

using Json = nlohmann::ordered_json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An error of the request-handling layer itself (failed authentication, refused permission,
// unknown method, unreadable body ...). It carries its HTTP status and a message id that is
// translated into the request's language when the error is answered.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, std::string_view message_id, std::vector<std::pair<std::string, std::string>> args = {},
           HeaderList headers = {})
      : std::runtime_error(std::string(message_id)), status_(status), args_(std::move(args)),
        headers_(std::move(headers)) {}
  int status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& args() const { return args_; }
  const HeaderList& headers() const { return headers_; }

 private:
  int status_;
  std::vector<std::pair<std::string, std::string>> args_;
  HeaderList headers_;
};

// Something looked up by the request does not exist; the text is the message itself
// ("This tool does not exist"), answered as 404 with exactly that text.
class KeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type;
  HeaderList headers;

  static Response json(const Json& body, int status = 200);
  static Response html(std::string body, int status = 200);
  static Response no_content(int status = 204);
  static Response redirect(std::string location);
};

// JSON text as the service sends it: compact, UTF-8, invalid byte sequences replaced.
std::string dump_json(const Json& value);

class Request {
 public:
  // `reader` streams the body of POST, PUT, PATCH and DELETE requests; the library has read
  // the (small) bodies of other methods into http.body already.
  Request(const httplib::Request& http, std::string lang, const Translator& translator,
          const httplib::ContentReader* reader)
      : http(http), lang(std::move(lang)), translator_(&translator), reader_(reader) {}

  const httplib::Request& http;
  std::string lang;  // "de" or "en"
  std::map<std::string, std::string, std::less<>> params;  // path parameters by name
  std::optional<User> user;                               // set by authentication
  std::string token_digest;                               // the bearer token used, if any

  std::string tr(std::string_view message_id) const { return translator_->tr(lang, message_id); }
  const Translator& translator() const { return *translator_; }
  std::string header(const char* name) const { return http.get_header_value(name); }
  std::optional<std::string> query(const char* name) const;

  // The body held in memory, at most kMaxMemoryBodyBytes (else ApiError 413).
  const std::string& body();
  // The body as JSON: ApiError 415 for another media type, 400 for malformed JSON. An empty
  // body is JSON null.
  Json json();
  // An application/x-www-form-urlencoded body.
  std::multimap<std::string, std::string> form();
  // Streams the body through the receivers without holding it (uploads): plain bodies through
  // `data`, multipart bodies part by part. False when the body could not be read whole.
  bool stream_body(const httplib::ContentReceiver& data);
  bool stream_multipart(const httplib::MultipartContentHeader& header, const httplib::ContentReceiver& data);

  // Reads and drops a body nobody asked for, so that the connection stays in step.
  void discard_body();

 private:
  bool expects_body() const;

  const Translator* translator_;
  const httplib::ContentReader* reader_;
  std::optional<std::string> body_;
  bool consumed_ = false;
};

std::string html_escape(std::string_view text);

// Decodes an application/x-www-form-urlencoded text.
std::multimap<std::string, std::string> parse_form(std::string_view text);
std::string url_decode(std::string_view text, bool plus_is_space);

// Who may call a route.
enum class Access {
  Public,       // anyone
  BearerToken,  // a live token in "Authorization: Bearer <token>"
  BasicLogin,   // user name and password in "Authorization: Basic ..."
};

using Handler = std::function<Response(Request&)>;

struct Route {
  std::string pattern;               // "locale/<namespace>/<locale>": exact segments, <name> matches one,
                                     // <int:name> one of digits only
  std::vector<std::string> methods;  // GET also answers HEAD; every route answers OPTIONS
  Access access = Access::Public;
  Handler handler;
  std::string name;   // shown in OPTIONS answers
  bool rest = true;   // REST endpoint (errors through custom_exception_handler) or HTML page
};

class Router {
 public:
  void add(Route route);
  struct Match {
    const Route* route;
    std::map<std::string, std::string, std::less<>> params;
  };
  // The first route whose pattern matches the whole path (leading "/" ignored), no redirects.
  std::optional<Match> match(std::string_view path) const;

 private:
  struct Compiled {
    Route route;
    std::vector<std::string> segments;
  };
  std::vector<Compiled> routes_;
};

// The answer to an exception escaping a REST endpoint: {"status_code": code, "message": text}
// with that code as HTTP status.
Response custom_exception_handler(std::exception_ptr error, const Request& request);

// The answer for a failure outside the REST endpoints: the HTML page when the Accept header
// begins with "text/html", otherwise the common JSON body.
Response error_page(int status, std::string_view accept, std::string_view lang, const Translator& translator);
// The same with a title and message of the caller's choice (message ids, translated here).
Response status_page(int status, std::string_view title_id, std::string_view message_id, std::string_view accept,
                     std::string_view lang, const Translator& translator);

// {"status_code": status, "message": message}
Json error_body(int status, std::string_view message);

// RFC 3339 in UTC with microseconds when there are any: "2024-05-01T12:00:00.250000Z".
std::string format_timestamp(TimePoint t);

}  // namespace velmora::web
