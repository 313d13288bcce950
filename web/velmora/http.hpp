// Requests, responses and routes of the web service: the layer every endpoint is written
// against (top-level views here, device endpoints in web/api).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/xml.hpp"
#include "web/velmora/accounts.hpp"
#include "web/velmora/i18n.hpp"
#include "web/velmora/settings.hpp"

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
  // A message with a singular and a plural form, chosen by `count`.
  ApiError(int status, std::string_view message_id, std::string_view plural_id, long count,
           std::vector<std::pair<std::string, std::string>> args = {}, HeaderList headers = {})
      : ApiError(status, message_id, std::move(args), std::move(headers)) {
    plural_id_ = plural_id;
    count_ = count;
  }
  int status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& args() const { return args_; }
  const HeaderList& headers() const { return headers_; }
  // The message in a language, with its arguments filled in.
  std::string text(const Catalogue& catalogue) const;

 private:
  int status_;
  std::vector<std::pair<std::string, std::string>> args_;
  HeaderList headers_;
  std::string plural_id_;
  long count_ = 1;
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

// The request line and header fields of a request, as the server parsed them.
struct RequestHead {
  std::string method;   // "GET", "POST", ...
  std::string target;   // as sent: "/locale/?a=1"
  std::string path;     // the target before "?", percent-decoded
  std::multimap<std::string, std::string> query;  // decoded query parameters
  HeaderList headers;   // in the order sent
  std::string remote_address;  // the client's IP address, "127.0.0.1"
  bool keep_alive = true;

  // The first field of that name (names compare without regard to case), or "".
  std::string get_header_value(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// Whether the request's Accept-Encoding fields admit gzip: "gzip" (or "x-gzip") with a weight
// above 0, or "*" above 0 where gzip is not named. Without the field: no.
bool accepts_gzip(const RequestHead& head);

// The bytes in gzip form, for a body sent with "Content-Encoding: gzip".
std::string gzip_compress(std::string_view bytes);

// Receives a body in chunks; false stops the reading.
using BodyReceiver = std::function<bool(const char* data, std::size_t size)>;

// Takes a body chunk by chunk on the server's I/O thread as it arrives (an upload decoded on the
// fly, so that nothing is stored twice). It must not block for long. The handler gets it back
// through RequestBody::sink().
class BodySink {
 public:
  virtual ~BodySink() = default;
  // False: keep nothing more of this body (it is read on and dropped; the sink keeps what it
  // knows, such as why it stopped).
  virtual bool feed(const char* data, std::size_t size) = 0;
  // After the last byte of a body that was read whole.
  virtual void finish() = 0;
};

// How the server takes in the body of a request before its handler runs. Bodies are read
// whole by the server's I/O thread, never by a worker, so a client that sends slowly holds no
// worker while it sends.
struct BodyRule {
  enum class Storage {
    Memory,  // held in memory
    File,    // written to a temporary file as it arrives
    Sink,    // handed to the BodySink that `sink` makes, as it arrives (uploads)
  };
  Storage storage = Storage::Memory;
  // Bodies up to `limit` bytes are kept. Larger ones up to `drain_limit` are read and dropped
  // (the handler sees RequestBody::too_large(), so the refusal takes the route's own error
  // form and the connection stays usable); above that the server refuses with 413 itself and
  // closes the connection.
  std::size_t limit = 0;
  std::size_t drain_limit = 0;
  // For Storage::Sink: the sink of this request's body.
  std::function<std::shared_ptr<BodySink>()> sink = {};
};

// A request body as the server took it in: in memory or in a temporary file that is removed
// with the last copy of this object.
class RequestBody {
 public:
  RequestBody() = default;
  static RequestBody in_memory(std::string data);
  // Takes over an open file of `size` bytes at `path`: closed and removed at the end.
  static RequestBody in_file(int fd, std::filesystem::path path, std::size_t size);
  static RequestBody dropped(std::size_t size);
  // A body of `size` bytes that went into `sink`.
  static RequestBody in_sink(std::shared_ptr<BodySink> sink, std::size_t size);
  // The sink a body went into, as its own type; nullptr for another body.
  template <typename T>
  T* sink() const {
    return dynamic_cast<T*>(sink_.get());
  }

  std::size_t size() const { return size_; }
  bool too_large() const { return too_large_; }
  // The path of the temporary file, or nullptr for a body in memory.
  const std::filesystem::path* file() const;
  // The body in memory, or nullptr for a spooled or dropped one.
  const std::string* memory() const { return file_ || sink_ || too_large_ ? nullptr : &memory_; }
  // Hands the whole body to `receiver` in chunks. False when the body was dropped, the file
  // cannot be read or the receiver stopped.
  bool read(const BodyReceiver& receiver) const;

 private:
  struct Spool;
  std::string memory_;
  std::shared_ptr<Spool> file_;
  std::shared_ptr<BodySink> sink_;
  std::size_t size_ = 0;
  bool too_large_ = false;
};

// One request as an endpoint sees it.
//
// The server has read the whole body before the handler runs (see BodyRule): JSON and form
// bodies in memory, uploads of routes with Route::body_storage == File streamed to a temporary
// file. Such a route reads the file in chunks with stream_body() (a multipart form is parsed
// from those chunks, part by part, into files of its own) or takes body_data().file() as it
// is. Handlers run on a worker thread and may block (a serial exchange may take seconds)
// without holding up other clients. A download is an ordinary Response with its own
// "Content-Disposition" header.
class Request {
 public:
  Request(RequestHead head, RequestBody body, std::string lang, const Translator& translator)
      : http(std::move(head)), lang(std::move(lang)), translator_(&translator), body_(std::move(body)) {}

  RequestHead http;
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
  // Hands the body through `receiver` in chunks without holding it in memory (uploads).
  // ApiError 413 when it was larger than the route takes; false when the receiver stopped
  // or the spooled file could not be read.
  bool stream_body(const BodyReceiver& receiver) const;
  // The raw body as the server took it in: for uploads, body_data().file() is the temporary
  // file holding it, removed when the request ends.
  const RequestBody& body_data() const { return body_; }
  // Drops the body, and with it an upload's temporary file, once the handler is done.
  void release_body() {
    body_ = RequestBody();
    text_.reset();
  }

 private:
  const Translator* translator_;
  RequestBody body_;
  std::optional<std::string> text_;
};

// Text for an HTML page or attribute.
inline std::string html_escape(std::string_view text) { return escape_markup(text, MarkupEscape::Html); }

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
// Takes the answer of a route that finishes later: `step` makes it, and its failures become the
// route's error answer. Called exactly once, from any worker thread.
using Finish = std::function<void(std::function<Response()> step)>;
// A route whose work may wait (for a serial port) without holding a worker meanwhile: it starts
// on a worker and calls `finish` when it is done, at once or later.
using AsyncHandler = std::function<void(const std::shared_ptr<Request>& request, const Finish& finish)>;

struct Route {
  std::string pattern;               // "locale/<namespace>/<locale>": exact segments, <name> matches one,
                                     // <int:name> one of digits only
  std::vector<std::string> methods;  // GET also answers HEAD; every route answers OPTIONS
  Access access = Access::Public;
  Handler handler;
  std::string name;   // shown in OPTIONS answers
  bool rest = true;   // REST endpoint (errors through custom_exception_handler) or HTML page
  // Where the body goes and how large it may be. Uploads use File with their own limit; every
  // other route keeps the in-memory limit.
  BodyRule::Storage body_storage = BodyRule::Storage::Memory;
  std::size_t max_body = kMaxMemoryBodyBytes;
  // With body_storage Sink: makes the sink of a request's body, once the request's head has
  // passed its checks (authentication included).
  std::function<std::shared_ptr<BodySink>(const RequestHead& head)> body_sink = {};
  // Set instead of `handler` by routes that may wait.
  AsyncHandler async_handler = {};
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
  // Every route in matching order (the API description is generated from them).
  std::vector<const Route*> routes() const;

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
