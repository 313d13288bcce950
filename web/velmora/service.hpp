// The web service: settings, account database, catalogues and routes behind one HTTP server
// on the loopback interface.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "web/velmora/accounts.hpp"
#include "web/velmora/clock.hpp"
#include "web/velmora/crypto.hpp"
#include "web/velmora/database.hpp"
#include "web/velmora/history_store.hpp"
#include "web/velmora/http.hpp"
#include "web/velmora/http_server.hpp"
#include "web/velmora/i18n.hpp"
#include "web/velmora/login_gate.hpp"
#include "web/velmora/settings.hpp"
#include "web/velmora/tokens.hpp"

namespace velmora::web {

struct ServiceOptions {
  Clock clock = system_clock();
  int password_iterations = kDefaultPasswordIterations;
  // Connections cost no worker while idle or sending, so the workers only bound how many
  // requests run at once; 16 leave room for handlers that wait seconds on a serial port.
  HttpServerOptions http;
  std::size_t hashing_threads = 0;  // password checks at once; 0: one per core but one
  // How long a device request waits for a serial port that another request is using before
  // it is refused with 409 "Port is busy". A full write and read-back of a SIGO converter
  // takes a few seconds.
  std::chrono::milliseconds port_wait{30'000};
};

// The service's stop as the routes see it. When it begins, the hooks run (the port queues refuse
// their waiting requests); once the grace for running device work is over, `interrupt` is set
// and device sessions end between two telegrams.
class StopState {
 public:
  bool stopping() const { return stopping_; }
  const std::atomic<bool>& interrupt() const { return interrupt_; }
  // Runs `hook` when the stop begins, or at once when it has begun.
  void on_stop(std::function<void()> hook);

 private:
  friend class Service;
  void begin();
  std::atomic<bool> stopping_{false};
  std::atomic<bool> interrupt_{false};
  std::mutex mutex_;
  std::vector<std::function<void()>> hooks_;
};

// What endpoints may use: fixed at start, shared read-only by all request threads (the stores
// take care of their own locking).
struct ServiceContext {
  const Settings& settings;
  AccountStore& accounts;
  TokenStore& tokens;
  LoginGate& logins;
  const Translator& translator;
  Clock clock;
  std::chrono::milliseconds port_wait;
  // Runs a task on a worker thread (dropped once the service is being destroyed).
  std::function<void(std::function<void()>)> post;
  StopState& stop;
  // The configuration history; null when it is off ("history": false) or could not be opened,
  // in which case `history_unavailable` says why.
  history::HistoryStore* history = nullptr;
  std::string history_unavailable;
};

class Service {
 public:
  // Opens the database (creating it with its schema) and loads the catalogues; registers the
  // routes. Failures: StartupError.
  explicit Service(Settings settings, ServiceOptions options = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Further routes (tests, later endpoints) must be added before listening.
  Router& router() { return router_; }
  const ServiceContext& context() const { return context_; }
  const Settings& settings() const { return settings_; }
  AccountStore& accounts() { return accounts_; }
  TokenStore& tokens() { return tokens_; }

  // Binds to 127.0.0.1 on the port (0: any free port) and returns the port. StartupError when
  // the port cannot be had.
  int bind(int port);
  // Serves until stop() is called, or until shutdown() has let the last connection go; stop()
  // may come from any thread at any time, also before listen() has got going.
  void listen();
  void stop();
  // The clean stop, from any thread: takes no new connections or requests; requests that have
  // not touched a device yet are answered 503; running device work ends and is answered. After
  // `grace`, device work is stopped between telegrams (and logged); `last_wait` later the
  // service stops whatever still runs. Returns when nothing runs any more (listen() returns
  // as well). True when every request ended by itself within the grace.
  bool shutdown(std::chrono::milliseconds grace, std::chrono::milliseconds last_wait = std::chrono::seconds(10));

 private:
  using Reply = std::function<void(Response)>;
  void post_work(std::function<void()> task);
  // Requests between their arrival at a worker and their answer.
  void request_started();
  void request_ended();
  bool wait_until_idle(std::chrono::steady_clock::time_point deadline);
  // The whole processing of one request, on a worker thread.
  void handle(RequestHead head, RequestBody body, const HttpServer::Respond& respond);
  void process(const std::shared_ptr<Request>& request, const Reply& reply);
  void login(const Route& route, const std::shared_ptr<Request>& request, const Reply& reply);
  Response after_authentication(const Route& route, Request& request);
  void run_route(const Route& route, const std::shared_ptr<Request>& request, const Reply& reply);
  void authenticate(const Route& route, Request& request);
  HeadVerdict head_verdict(const RequestHead& head) const;
  // The answer to a request that fails the checks before authentication (host, route, the
  // origin of a state change), or none.
  std::optional<Response> early_refusal(const RequestHead& head, const std::string& lang) const;
  Response refusal(int status, const RequestHead* head) const;
  // `cors_allowed`: the admitted origin of the request, echoed to it; empty for none.
  Response finish(Response out, std::string_view lang, std::string_view cors_allowed) const;

  Settings settings_;
  ServiceOptions options_;
  StopState stop_state_;
  std::mutex post_mutex_;
  bool server_gone_ = false;  // under post_mutex_
  std::mutex active_mutex_;
  std::condition_variable idle_;
  std::size_t active_ = 0;  // under active_mutex_
  bool listening_ = false;  // under active_mutex_: listen() runs
  std::unique_ptr<HttpServer> server_;  // ended first, in ~Service
  Translator translator_;
  std::unique_ptr<Database> db_;
  AccountStore accounts_;
  TokenStore tokens_;
  LoginGate logins_;
  std::string history_unavailable_;  // before history_: its opening fills it
  std::unique_ptr<history::HistoryStore> history_;
  ServiceContext context_;
  Router router_;
};

// Whether a Host header names an accepted host (any port).
bool host_allowed(std::string_view host_header);

struct BasicCredentials {
  std::string username;
  std::string password;  // "" when the decoded text holds no colon
};
// User name and password of an Authorization header "Basic <base64 of name:password>".
// ApiError 401 with the Basic challenge when the header names another scheme or none, or
// its credentials are missing, split by blanks or not base64.
BasicCredentials basic_credentials(std::string_view authorization);
// The token of an Authorization header "Bearer <token>" (a view into the header). ApiError
// 401 with the Bearer challenge when the header names another scheme or none, or the token is
// missing or split by blanks.
std::string_view bearer_token(std::string_view authorization);

}  // namespace velmora::web
