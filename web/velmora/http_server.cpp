/*
 * Serves HTTP/1.x on one I/O thread that does all socket work, while a pool of workers runs the
 * handlers. A connection loops through reading a head, taking in the body as the head policy's
 * rule says, posting both to a worker, and writing the answer that the worker posts back; it then
 * waits for the next request or closes. Connection state and the set of open connections belong to
 * the I/O thread, so other threads reach them only by posting to the io_context. bind() has to
 * come before run(), which returns after stop() or once drain() has seen the last connection
 * close.
 */
#include "web/velmora/http_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace velmora::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBodyChunkBytes = std::size_t{64} * 1024;
// Buffers that grew past this are given back between requests, so an idle keep-alive connection
// does not hold on to the memory of its largest request or answer.
constexpr std::size_t kKeptBufferBytes = std::size_t{16} * 1024;
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr std::chrono::milliseconds kAcceptRetry{100};

bool known_method(std::string_view m) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
    if (m == known) return true;
  return false;
}

// Answers with these statuses go out with neither a Content-Length nor a body, even if the handler
// filled one in: the client would take such bytes for the start of the next answer.
bool no_content_length(int status) { return status < 200 || status == 204 || status == 304; }

// Header text the service put together must not be able to start a header of its own.
void append_field(std::string& out, std::string_view name, std::string_view value) {
  // Line breaks become spaces, so "a\r\nX: 1" goes out as "a  X: 1" within the same field.
  auto clean = [&](std::string_view text) {
    for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
  };
  clean(name);
  out += ": ";
  clean(value);
  out += "\r\n";
}

// A HEAD request gets the same fields as GET, including the Content-Length of the body that is
// left out.
std::string serialize(const Response& r, bool head_request, bool keep_alive, bool http10) {
  std::string out;
  out.reserve(256 + r.body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(r.status);
  out += ' ';
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(r.status)));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : r.headers) append_field(out, name, value);
  if (!r.body.empty() && !r.content_type.empty()) append_field(out, "Content-Type", r.content_type);
  if (!no_content_length(r.status)) append_field(out, "Content-Length", std::to_string(r.body.size()));
  // HTTP/1.1 connections persist unless told otherwise and HTTP/1.0 ones close, so only the
  // departure from each default is spelled out.
  if (!keep_alive) append_field(out, "Connection", "close");
  else if (http10) append_field(out, "Connection", "keep-alive");
  out += "\r\n";
  if (!head_request && !no_content_length(r.status)) out += r.body;
  return out;
}

// A temporary file receiving an upload; removed unless handed over to a RequestBody.
struct SpoolFile {
  int fd = -1;
  std::filesystem::path path;
  SpoolFile() = default;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile() { reset(); }
  bool open(const std::filesystem::path& folder) {
    std::error_code ec;
    auto dir = folder.empty() ? std::filesystem::temp_directory_path(ec) : folder;
    if (ec) return false;
    auto name = (dir / "velmora-upload-XXXXXX").string();
    // mkostemp writes the chosen name over the X's in `name`, which is why `path` is set only
    // after the call succeeded.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    path = name;
    return true;
  }
  // Loops because write() may take only part of the data or be interrupted by a signal; false
  // means that the file is incomplete.
  bool write(const char* data, std::size_t n) {
    while (n > 0) {
      auto w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  void reset() {
    if (fd < 0) return;
    ::close(fd);
    ::unlink(path.c_str());
    fd = -1;
  }
  // Gives up ownership without closing or removing anything. Call it only once something else owns
  // the descriptor and the file, or both leak.
  void release() { fd = -1; }
};

}  // namespace

class HttpConnection;

struct HttpServer::Impl {
  // `options` in the initialiser of `workers` is the member, already set because it is declared
  // first. At least one worker is made, since with none no request would ever be answered.
  Impl(const HttpServerOptions& o, Handler h, HeadPolicy p, Refusal r, IdleHook i)
      : options(o), handler(std::move(h)), head_policy(std::move(p)), refusal(std::move(r)),
        idle_hook(std::move(i)), workers(std::max<std::size_t>(1, options.workers)) {}
  ~Impl();

  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);
  void closed(HttpConnection* c);
  bool make_room();
  void stop_now();
  void drain_now();

  HttpServerOptions options;
  Handler handler;
  HeadPolicy head_policy;
  Refusal refusal;
  IdleHook idle_hook;
  // Open connections; touched on the I/O thread only.
  std::unordered_set<HttpConnection*> connections;
  bool busy = false;  // traffic since the idle hook last ran
  // Atomic because stop() and drain() set it on the caller's thread while the I/O thread reads it.
  std::atomic<bool> stopping{false};
  bool draining = false;  // I/O thread only
  // While draining, answers still to come from the workers keep the I/O thread running: no
  // socket or timer may be waiting for them.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> draining_work;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer idle_timer{ioc};
  net::steady_timer accept_timer{ioc};
  net::thread_pool workers;
};

// One client connection, kept alive by the shared_ptr that each pending operation, queued answer
// or running handler captures. The server's set holds a bare pointer, which close() takes out, so
// a connection must end through close() and not just by dropping its last reference.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(HttpServer::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // object.
  void start() {
    beast::error_code ec;
    auto endpoint = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = endpoint.address().to_string();
    stream_.expires_after(server_.options.header_timeout);
    read_head();
  }

  bool waiting() const { return waiting_; }
  SteadyClock::time_point waiting_since() const { return waiting_since_; }
  // Still sending the body of a request that no handler has yet.
  bool in_body() const { return in_body_; }
  // Bytes of the body per second so far.
  double body_rate(SteadyClock::time_point now) const {
    auto seconds = std::chrono::duration<double>(now - body_start_).count();
    return seconds > 0 ? static_cast<double>(received_) / seconds : 0.0;
  }

  // Ends the connection at once; I/O thread only.
  void close() {
    // Closing cancels the pending operation, whose callback then calls close() again with an
    // error; this guard makes the second call do nothing.
    if (closed_) return;
    closed_ = true;
    waiting_ = false;
    in_body_ = false;
    spool_.reset();
    sink_.reset();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
    server_.closed(this);
  }

 private:
  const HttpServerOptions& options() const { return server_.options; }

  // Between requests: the idle wait, then the whole head within header_timeout of its first byte.
  void wait_for_next() {
    // Shrinking waits until the buffer is empty, as leftover bytes belong to the next request.
    if (buffer_.capacity() > kKeptBufferBytes && buffer_.size() == 0) buffer_.shrink_to_fit();
    if (buffer_.size() > 0) {  // a pipelined request is already here
      stream_.expires_after(options().header_timeout);
      return read_head();
    }
    mark_waiting();
    stream_.expires_after(options().keep_alive_timeout);
    stream_.async_read_some(buffer_.prepare(2048), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->stream_.expires_after(self->options().header_timeout);
      self->read_head();
    });
  }

  void mark_waiting() {
    waiting_ = true;
    waiting_since_ = SteadyClock::now();
  }

  // The flags of the previous request are cleared first: a refusal sent before the new head is
  // parsed must not lose its body because the last request was a HEAD.
  void read_head() {
    mark_waiting();
    head_request_ = false;
    keep_alive_ = false;
    http10_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(options().max_header_bytes));
    // The parser's own body limit is lifted because the limit depends on the route; on_head() and
    // on_body() enforce it through cap_.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_head(ec);
    });
  }

  // Errors of the request's form are answered; lost or timed-out connections are closed.
  void on_read_error(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431);
    // Only errors from Beast's HTTP category mean a malformed request. End of stream and a partial
    // message belong to it too, but there the client has stopped sending, so they close the
    // connection, as timeouts and socket errors do.
    if (ec.category() == beast::http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return refuse(400);
    close();
  }

  void on_head(beast::error_code ec) {
    if (ec) return on_read_error(ec);
    waiting_ = false;
    const auto& msg = parser_->get();
    RequestHead head;
    head.method = std::string(msg.method_string());
    if (!known_method(head.method)) return refuse(400);
    head.target = std::string(msg.target());
    auto question = head.target.find('?');
    // Without a "?" the position is npos and substr takes the whole target. "/locale/?a=1" gives
    // the path "/locale/" and the query a=1; a "+" in the path stays a plus.
    head.path = url_decode(std::string_view(head.target).substr(0, question), false);
    if (question != std::string::npos) head.query = parse_form(std::string_view(head.target).substr(question + 1));
    for (const auto& field : msg) head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    head.remote_address = remote_;
    head.keep_alive = msg.keep_alive();
    head_request_ = head.method == "HEAD";
    keep_alive_ = head.keep_alive;
    http10_ = msg.version() == 10;
    head_ = std::move(head);

    // A request without a body is complete with its head and goes straight to a worker;
    // head_policy is asked only when a body follows.
    if (parser_->is_done()) return dispatch(RequestBody::in_memory({}));
    auto verdict = server_.head_policy(head_);
    if (verdict.refusal) return refuse_with(*verdict.refusal);
    rule_ = verdict.rule;
    cap_ = std::max(rule_.limit, rule_.drain_limit);
    auto length = parser_->content_length();
    // With a limit of 1000 and a drain_limit of 5000, an announced 6000 bytes is refused here,
    // while 3000 is read and dropped. A chunked body announces no length, so on_body() has to
    // count it.
    if (length && *length > cap_) return refuse(413);
    keeping_ = true;
    received_ = 0;
    memory_.clear();
    // A body announced as larger than the limit will be dropped anyway, so no file is opened and
    // no sink is made for it.
    if (rule_.storage == BodyRule::Storage::File && !(length && *length > rule_.limit)) {
      if (!spool_.open(options().spool_dir)) return refuse(500);
    } else if (rule_.storage == BodyRule::Storage::Sink && !(length && *length > rule_.limit)) {
      sink_ = rule_.sink ? rule_.sink() : nullptr;
      if (!sink_) return refuse(500);
      sink_feeding_ = true;
    } else if (length) {
      memory_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, rule_.limit)));
    }
    auto announced = length ? *length : cap_;
    announced_ = length ? std::optional<std::uint64_t>(*length) : std::nullopt;
    in_body_ = true;
    body_start_ = SteadyClock::now();
    // Each full MiB announced adds a second to body_timeout: 50 MiB (52428800 >> 20 = 50) gets 50
    // seconds more. Without a length the largest size accepted is assumed.
    body_deadline_ = body_start_ + options().body_timeout + std::chrono::seconds(announced >> 20);
    chunk_.resize(kBodyChunkBytes);
    // Beast reads as much as the buffer has room for: give it a chunk's worth, so that a large
    // body arrives in a few large reads instead of many small ones.
    buffer_.reserve(kBodyChunkBytes);

    // A client sending this field holds its body back until told to go on. The refusals above come
    // first, so it learns of them before sending the body.
    auto expect = head_.get_header_value("Expect");
    if (expect.size() == 12 && std::equal(expect.begin(), expect.end(), "100-continue", [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      // Static because the buffer must outlive the asynchronous write.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(stream_, net::buffer(kContinue), [self = shared_from_this()](beast::error_code e, std::size_t) {
        if (e) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    // The whole body by its deadline, and after the grace at the minimum rate on average: the
    // bytes of this chunk must be in by the time that rate allows for them.
    std::uint64_t want = chunk_.size();
    // The last chunk may be smaller than the buffer, so only the bytes still due count. The
    // comparison also keeps the unsigned subtraction from wrapping.
    if (announced_ && *announced_ > received_) want = std::min<std::uint64_t>(want, *announced_ - received_);
    auto deadline = body_deadline_;
    // At a minimum rate of 1000 bytes per second, a body of 5000 bytes must be in 5 seconds after
    // the grace has passed, or by body_deadline_ if that is earlier. A rate of 0 turns this check
    // off.
    if (options().body_min_rate > 0) {
      auto allowed = std::chrono::duration_cast<SteadyClock::duration>(
          std::chrono::duration<double>(static_cast<double>(received_ + want) / static_cast<double>(options().body_min_rate)));
      deadline = std::min(deadline, body_start_ + options().body_grace + allowed);
    }
    stream_.expires_at(deadline);
    // The parser writes into this memory and lowers `size` by what it wrote; on_body() works out
    // the byte count from the rest, so both are set again before every read.
    auto& body = parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    // Each read of the socket reports at once, so that the bytes received (and with them the
    // body's rate) are always known.
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_body(ec);
    });
  }

  void on_body(beast::error_code ec) {
    // need_buffer only says that the chunk is full, which is normal for a long body.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return on_read_error(ec);
    // With 1536 of the 65536 bytes still free, 64000 have arrived.
    auto got = chunk_.size() - parser_->get().body().size;
    received_ += got;
    if (received_ > cap_) return refuse(413);
    if (keeping_ && received_ > rule_.limit) {  // past what the route takes: read on, keep nothing
      keeping_ = false;
      spool_.reset();
      sink_.reset();
      std::string().swap(memory_);
    }
    if (keeping_ && got > 0) {
      if (sink_) {
        // Once the sink returns false it gets no more data and no finish(), but it still travels
        // with the body so that the handler can ask it what went wrong.
        if (sink_feeding_) sink_feeding_ = sink_->feed(chunk_.data(), got);
      } else if (spool_.fd >= 0) {
        if (!spool_.write(chunk_.data(), got)) return refuse(500);
      } else {
        memory_.append(chunk_.data(), got);
      }
    }
    if (!parser_->is_done()) return read_body();
    // Freed before dispatch, since the handler may take long and the chunk is not needed
    // meanwhile.
    std::vector<char>().swap(chunk_);
    if (!keeping_) return dispatch(RequestBody::dropped(received_));
    if (sink_) {
      if (sink_feeding_) sink_->finish();
      return dispatch(RequestBody::in_sink(std::move(sink_), received_));
    }
    if (spool_.fd >= 0) {
      // The RequestBody takes over the file first, then spool_ lets go of it; otherwise the next
      // reset() would close and remove a file the handler is using.
      auto body = RequestBody::in_file(spool_.fd, spool_.path, received_);
      spool_.release();
      return dispatch(std::move(body));
    }
    dispatch(RequestBody::in_memory(std::move(memory_)));
  }

  // Hands the request to a worker. With both flags cleared, make_room() and drain_now() leave the
  // connection alone, and the timeout is lifted because the handler may take any time. Bytes of a
  // pipelined request stay in buffer_.
  void dispatch(RequestBody body) {
    waiting_ = false;
    in_body_ = false;
    stream_.expires_never();
    parser_.reset();
    auto self = shared_from_this();
    // May be called from any thread, during the handler or later, since the answer is posted back
    // to the I/O thread. It must be called once per request: a second answer would overwrite out_
    // while the first may still be being written.
    HttpServer::Respond respond = [self](Response response) {
      net::post(self->stream_.get_executor(),
                [self, response = std::move(response)]() mutable { self->send(response, false); });
    };
    net::post(server_.workers, [self, head = std::move(head_), body = std::move(body), respond]() mutable {
      try {
        self->server_.handler(std::move(head), std::move(body), respond);
      } catch (...) {
        respond(Response{500, {}, {}, {}});
      }
    });
  }

  // The server's own refusal; the connection closes after it, since the rest of the request
  // may not have been read.
  void refuse(int status) {
    // send() empties head_ after each answer, so an empty method means that the failure came
    // before this request's head was stored.
    bool parsed = !head_.method.empty();
    refuse_with(server_.refusal(status, parsed ? &head_ : nullptr));
  }
  void refuse_with(const Response& response) {
    waiting_ = false;
    in_body_ = false;
    spool_.reset();
    sink_.reset();
    parser_.reset();
    send(response, true);
  }

  void send(const Response& response, bool close_after) {
    // The connection may have been closed while the handler worked; its answer is then dropped.
    if (closed_) return;
    // With a keep_alive_max_count of 100, the 99th answer keeps the connection and the 100th
    // closes it. Once the server is stopping, every answer is the last.
    bool keep = !close_after && keep_alive_ && ++served_ < options().keep_alive_max_count && !server_.stopping;
    // Kept in a member because the asynchronous write reads from it until it completes.
    out_ = serialize(response, head_request_, keep, http10_);
    head_ = RequestHead{};
    stream_.expires_after(options().write_timeout);
    net::async_write(stream_, net::buffer(out_), [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (self->out_.capacity() > kKeptBufferBytes) std::string().swap(self->out_);
      if (keep) return self->wait_for_next();
      self->linger();
    });
  }

  // Closes after the answer has left: stops sending, then reads whatever the client still
  // sends for a moment, so that unread request bytes do not turn into a reset that destroys
  // the answer on its way.
  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    // Set once and not renewed in drain(), so a client that keeps sending is still cut off after
    // kLingerTime.
    stream_.expires_after(kLingerTime);
    drain();
  }
  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->drain();
    });
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::string remote_;
  RequestHead head_;
  bool head_request_ = false;
  bool keep_alive_ = false;
  bool http10_ = false;
  std::size_t served_ = 0;
  bool waiting_ = false;
  SteadyClock::time_point waiting_since_{};
  bool closed_ = false;

  BodyRule rule_;
  // The most body bytes that are read at all, kept or not; beyond it the answer is 413.
  std::uint64_t cap_ = 0;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> announced_;
  bool in_body_ = false;
  SteadyClock::time_point body_start_{};
  SteadyClock::time_point body_deadline_{};
  // False once the body has outgrown rule_.limit; its bytes are then counted but not stored.
  bool keeping_ = true;
  std::string memory_;
  SpoolFile spool_;
  std::shared_ptr<BodySink> sink_;
  bool sink_feeding_ = false;
  std::vector<char> chunk_;
  std::string out_;
};

// Runs before any member is destroyed: queued tasks are abandoned and running handlers waited for,
// as they still use this object. The thread in run() must have returned before the io_context
// goes.
HttpServer::Impl::~Impl() {
  stop_now();
  workers.stop();
  workers.join();
}

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void HttpServer::Impl::on_accept(beast::error_code ec, tcp::socket socket) {
  // Returning without a new accept() ends the accept loop.
  if (stopping || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: try again shortly instead of spinning.
    accept_timer.expires_after(kAcceptRetry);
    accept_timer.async_wait([this](beast::error_code e) {
      if (!e) accept();
    });
    return;
  }
  if (connections.size() >= options.max_connections && !make_room()) {
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    busy = true;
    idle_timer.cancel();
    auto c = std::make_shared<HttpConnection>(*this, std::move(socket));
    // From here on the pending read started by start() owns the connection; the local shared_ptr
    // ends with this block.
    connections.insert(c.get());
    c->start();
  }
  accept();
}

// Closes the connection that has waited longest for a request head, or else the one whose
// body arrives slowest; false when every connection has a request with a handler.
bool HttpServer::Impl::make_room() {
  HttpConnection* oldest = nullptr;
  HttpConnection* slowest = nullptr;
  double slowest_rate = 0;
  auto now = SteadyClock::now();
  // A connection writing its answer or lingering passes neither test and is not chosen. A body
  // arriving at 2 KB/s goes before one at 50 KB/s, but only if nobody is waiting for a head.
  for (auto* c : connections) {
    if (c->waiting()) {
      if (!oldest || c->waiting_since() < oldest->waiting_since()) oldest = c;
    } else if (c->in_body()) {
      double rate = c->body_rate(now);
      if (!slowest || rate < slowest_rate) {
        slowest = c;
        slowest_rate = rate;
      }
    }
  }
  auto* victim = oldest ? oldest : slowest;
  if (!victim) return false;
  victim->close();
  return true;
}

void HttpServer::Impl::closed(HttpConnection* c) {
  connections.erase(c);
  if (draining && connections.empty()) {
    draining_work.reset();
    ioc.stop();
    return;
  }
  // The idle countdown starts when the last connection closes.
  if (!connections.empty() || stopping || !idle_hook) return;
  idle_timer.expires_after(options.idle_after);
  idle_timer.async_wait([this](beast::error_code ec) {
    // Checked again because a connection may arrive after the timer has expired but before this
    // runs, too late for cancel(). `busy` keeps the hook from running twice without traffic in
    // between.
    if (ec || !connections.empty() || !busy) return;
    busy = false;
    idle_hook();
  });
}

void HttpServer::Impl::stop_now() {
  stopping = true;
  net::post(ioc, [this] {
    beast::error_code ec;
    acceptor.close(ec);
    idle_timer.cancel();
    accept_timer.cancel();
    // Copied because close() erases from `connections`, which would invalidate the loop's
    // iterator.
    std::vector<HttpConnection*> open(connections.begin(), connections.end());
    for (auto* c : open) c->close();
    draining_work.reset();
    ioc.stop();
  });
}

void HttpServer::Impl::drain_now() {
  stopping = true;
  net::post(ioc, [this] {
    // A repeated drain() changes nothing.
    if (draining) return;
    draining = true;
    draining_work.emplace(ioc.get_executor());
    beast::error_code ec;
    acceptor.close(ec);
    idle_timer.cancel();
    accept_timer.cancel();
    // Connections whose request a handler has are closed once their answer has left.
    std::vector<HttpConnection*> idle;
    for (auto* c : connections)
      if (c->waiting() || c->in_body()) idle.push_back(c);
    for (auto* c : idle) c->close();
    // Covers the case of no connection at all; otherwise closed() stops the loop when the last one
    // goes.
    if (connections.empty()) {
      draining_work.reset();
      ioc.stop();
    }
  });
}

HttpServer::HttpServer(const HttpServerOptions& options, Handler handler, HeadPolicy head_policy, Refusal refusal,
                       IdleHook idle_hook)
    : impl_(std::make_unique<Impl>(options, std::move(handler), std::move(head_policy), std::move(refusal),
                                   std::move(idle_hook))) {}

HttpServer::~HttpServer() = default;

// Returns the port in use, which for port 0 is the one the system picked. Connections are accepted
// only once run() is going. On failure the acceptor is closed again, so another bind() can be
// tried.
int HttpServer::bind(const std::string& address, int port) {
  try {
    tcp::endpoint endpoint(net::ip::make_address(address), static_cast<unsigned short>(port));
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(net::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(net::socket_base::max_listen_connections);
    impl_->accept();
    return impl_->acceptor.local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    throw std::runtime_error(e.what());
  }
}

// The calling thread becomes the I/O thread until the server has stopped or drained.
void HttpServer::run() { impl_->ioc.run(); }

void HttpServer::stop() { impl_->stop_now(); }

void HttpServer::drain() { impl_->drain_now(); }

// Tasks share the worker threads with the request handlers, so a long one leaves fewer for
// requests.
void HttpServer::post(std::function<void()> task) { net::post(impl_->workers, std::move(task)); }

}  // namespace velmora::web
