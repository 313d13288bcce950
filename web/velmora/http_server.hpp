// The HTTP/1.1 server under the service's routes.
//
// One I/O thread reads and writes every connection without blocking (Boost.Beast on
// Boost.Asio); a pool of worker threads runs the handlers. A connection costs a socket and a
// small buffer while it is idle or still sending its request, never a worker, so slow or idle
// clients cannot take the workers away from the others:
//   - the whole request head must arrive within `header_timeout` of its first byte (of the
//     connection's start for a new connection), however it trickles in;
//   - a kept-alive connection may sit idle for `keep_alive_timeout` between requests;
//   - the head decides whether the body is read at all (HeadPolicy: an unknown route or a
//     token that is not live is answered before a byte of the body is taken);
//   - the body is read by the I/O thread as well (see BodyRule), within `body_timeout` plus
//     one second per MiB announced, and after `body_grace` at no less than `body_min_rate`
//     bytes per second on average;
//   - a response must be taken by the client within `write_timeout`;
//   - with `max_connections` open, a new connection pushes out the one that has waited
//     longest for its request head, or else the one whose body arrives slowest.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "web/velmora/http.hpp"

namespace velmora::web {

// The verdict on a request's head: how to read its body, or the answer that refuses it.
struct HeadVerdict {
  BodyRule rule;
  std::optional<Response> refusal;
};

struct HttpServerOptions {
  std::size_t workers = 16;
  std::size_t max_connections = 512;
  std::size_t keep_alive_max_count = 1000;  // requests on one connection, as nginx
  std::size_t max_header_bytes = std::size_t{16} * 1024;
  std::chrono::milliseconds header_timeout{5000};
  std::chrono::milliseconds keep_alive_timeout{2000};
  std::chrono::milliseconds body_timeout{5000};
  std::chrono::milliseconds body_grace{2000};
  std::size_t body_min_rate = std::size_t{64} * 1024;
  std::chrono::milliseconds write_timeout{5000};
  // Where bodies of Storage::File routes are spooled; empty: the system's temporary folder.
  std::filesystem::path spool_dir;
  // After the last connection has closed and this long has passed without a new one, the
  // idle hook runs (once per busy period).
  std::chrono::milliseconds idle_after{1000};
};

class HttpConnection;

class HttpServer {
 public:
  // Called exactly once per request, from any thread, now or later.
  using Respond = std::function<void(Response)>;
  // Runs on a worker thread with the whole request.
  using Handler = std::function<void(RequestHead head, RequestBody body, Respond respond)>;
  // Runs on the I/O thread once the head of a request with a body is in: how to take in the
  // body, or the answer that refuses the request before its body is read (the connection
  // closes after it). Must not block.
  using HeadPolicy = std::function<HeadVerdict(const RequestHead& head)>;
  // Runs on the I/O thread: the answer to a request the server refuses itself (400 unreadable
  // request, 413 body over the limit, 431 head too large, 500 no temporary file). `head` is
  // null when the request could not be parsed.
  using Refusal = std::function<Response(int status, const RequestHead* head)>;
  using IdleHook = std::function<void()>;

  HttpServer(const HttpServerOptions& options, Handler handler, HeadPolicy head_policy, Refusal refusal,
             IdleHook idle_hook = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to the address and port (0: any free port) and returns the port; std::runtime_error
  // when that fails.
  int bind(const std::string& address, int port);
  // Serves on the calling thread until stop().
  void run();
  // From any thread at any time, also before run(): closes the listening socket and every
  // connection and makes run() return.
  void stop();
  // From any thread: stops taking connections and requests. Connections that wait for a
  // request or are still sending one are closed; requests already handed to a handler are
  // answered and their connections closed after the answer. run() returns when the last
  // connection is gone (or at stop()).
  void drain();
  // Runs `task` on a worker thread.
  void post(std::function<void()> task);

 private:
  friend class HttpConnection;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::web
