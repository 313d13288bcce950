// The web service: settings, account database, catalogues and routes behind one HTTP server
// on the loopback interface.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <memory>

#include "web/velmora/accounts.hpp"
#include "web/velmora/clock.hpp"
#include "web/velmora/crypto.hpp"
#include "web/velmora/database.hpp"
#include "web/velmora/http.hpp"
#include "web/velmora/i18n.hpp"
#include "web/velmora/settings.hpp"
#include "web/velmora/tokens.hpp"

namespace velmora::web {

struct ServiceOptions {
  Clock clock = system_clock();
  int password_iterations = kDefaultPasswordIterations;
  // Each open connection holds one worker for as long as it is kept alive. A browser keeps
  // about six per host, so 16 workers leave room for a second tab and command-line callers;
  // idle connections are closed after 2 s and after 100 requests, which also bounds how long
  // stopping waits for them.
  std::size_t threads = 16;
  std::size_t keep_alive_max_count = 100;
  std::time_t keep_alive_timeout_s = 2;
  std::time_t read_timeout_s = 5;
};

// What endpoints may use: fixed at start, shared read-only by all request threads (the stores
// take care of their own locking).
struct ServiceContext {
  const Settings& settings;
  AccountStore& accounts;
  TokenStore& tokens;
  const Translator& translator;
  Clock clock;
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

  // The whole processing of one request; public for the HTTP server's callbacks.
  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);

 private:
  Response process(Request& request, const std::string& origin);
  void authenticate(const Route& route, Request& request);
  void finish(const httplib::Request& req, httplib::Response& res, Response out, std::string_view lang,
              bool cors_allowed) const;

  Settings settings_;
  ServiceOptions options_;
  Translator translator_;
  std::unique_ptr<Database> db_;
  AccountStore accounts_;
  TokenStore tokens_;
  ServiceContext context_;
  Router router_;
  httplib::Server server_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> stop_requested_{false};
};

// Whether a Host header names an accepted host (any port).
bool host_allowed(std::string_view host_header);

}  // namespace velmora::web
