// The web service: settings, account database, catalogues and routes behind one HTTP server
// on the loopback interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "web/velmora/accounts.hpp"
#include "web/velmora/clock.hpp"
#include "web/velmora/crypto.hpp"
#include "web/velmora/database.hpp"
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
  // Serves until stop() is called; stop() may come from any thread at any time, also before
  // listen() has got going.
  void listen();
  void stop();

 private:
  using Reply = std::function<void(Response)>;
  // The whole processing of one request, on a worker thread.
  void handle(RequestHead head, RequestBody body, const HttpServer::Respond& respond);
  void process(const std::shared_ptr<Request>& request, const std::string& origin, const Reply& reply);
  void login(const Route& route, const std::shared_ptr<Request>& request, const Reply& reply);
  Response after_authentication(const Route& route, Request& request);
  void authenticate(const Route& route, Request& request);
  BodyRule body_rule(const RequestHead& head) const;
  Response refusal(int status, const RequestHead* head) const;
  Response finish(Response out, std::string_view lang, bool cors_allowed) const;

  Settings settings_;
  ServiceOptions options_;
  std::unique_ptr<HttpServer> server_;  // ended first, in ~Service
  Translator translator_;
  std::unique_ptr<Database> db_;
  AccountStore accounts_;
  TokenStore tokens_;
  LoginGate logins_;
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
