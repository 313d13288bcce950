#include "web/velmora/service.hpp"

#include <malloc.h>

#include <algorithm>
#include <iostream>

#include "web/api/api_routes.hpp"
#include "web/velmora/admin.hpp"
#include "web/velmora/history_sqlite.hpp"
#include "web/velmora/messages.hpp"
#include "web/velmora/views.hpp"

namespace velmora::web {

namespace {

std::unique_ptr<Database> open_database(const Settings& settings) {
  try {
    return std::make_unique<Database>(settings.database_path());
  } catch (const std::exception& e) {
    throw StartupError("cannot open the account database " + settings.database_path().string() + ": " + e.what());
  }
}

// The history is the service's record, not a condition of its work: one that cannot be opened
// is logged, and every device operation then carries a warning saying so.
std::unique_ptr<history::HistoryStore> open_history(const Settings& settings, std::string& unavailable) {
  if (!settings.history) return nullptr;
  try {
    return std::make_unique<history::SqliteHistoryStore>(settings.history_path());
  } catch (const std::exception& e) {
    unavailable = e.what();
    std::cerr << "velmora-service: the configuration history is not available: " << unavailable << std::endl;
    return nullptr;
  }
}

Translator load_translator(const Settings& settings) {
  try {
    return Translator::load(settings.locale_dir());
  } catch (const std::exception& e) {
    throw StartupError(e.what());
  }
}

// The folder of the service's own for uploads on their way in: made owner-only if missing, and
// emptied, so that nothing a killed service left there stays for long.
void prepare_spool_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directory(dir, ec);
  if (!std::filesystem::is_directory(dir, ec))
    throw StartupError("cannot make the upload folder " + dir.string());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    std::filesystem::remove_all(it->path(), ec);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Words of an Authorization header, split at runs of blanks.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    auto start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool method_allowed(const Route& route, std::string_view method) {
  for (const auto& m : route.methods)
    if (m == method || (m == "GET" && method == "HEAD")) return true;
  return false;
}

std::string allow_header(const Route& route) {
  std::string allow;
  for (const auto& m : route.methods) allow += m + ", ";
  if (std::find(route.methods.begin(), route.methods.end(), "GET") != route.methods.end()) allow += "HEAD, ";
  return allow + "OPTIONS";
}

// Methods that change state. Only these are refused when a page of another site sends them:
// a browser keeps that page from reading the answers of the others anyway.
bool changes_state(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

HeaderList basic_challenge() { return {{"WWW-Authenticate", "Basic realm=\"api\""}}; }

// The answer to a failure inside a route: the common error body for REST endpoints, an error
// page for the others.
Response route_failure(const Route& route, const Request& request, const std::exception_ptr& error) {
  if (route.rest) return custom_exception_handler(error, request);
  auto accept = request.http.get_header_value("Accept");
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    auto response = error_page(e.status(), accept, request.lang, request.translator());
    for (const auto& h : e.headers()) response.headers.push_back(h);
    return response;
  } catch (const std::exception& e) {
    std::cerr << "ERROR: " << request.http.method << " " << request.http.path << ": " << e.what() << std::endl;
  } catch (...) {
  }
  return error_page(500, accept, request.lang, request.translator());
}

template <typename Step>
Response guarded(const Route& route, const Request& request, Step&& step) {
  try {
    return step();
  } catch (...) {
    return route_failure(route, request, std::current_exception());
  }
}

}  // namespace

BasicCredentials basic_credentials(std::string_view authorization) {
  auto parts = words(authorization);
  if (parts.empty() || lower(parts[0]) != "basic") throw ApiError(401, msg::kNotAuthenticated, {}, basic_challenge());
  if (parts.size() == 1) throw ApiError(401, msg::kBasicHeaderNoCredentials, {}, basic_challenge());
  if (parts.size() > 2) throw ApiError(401, msg::kBasicHeaderSpaces, {}, basic_challenge());
  auto decoded = base64_decode(parts[1]);
  if (!decoded) throw ApiError(401, msg::kBasicHeaderEncoding, {}, basic_challenge());
  auto colon = decoded->find(':');
  return {decoded->substr(0, colon), colon == std::string::npos ? std::string() : decoded->substr(colon + 1)};
}

std::string_view bearer_token(std::string_view authorization) {
  auto parts = words(authorization);
  HeaderList challenge = {{"WWW-Authenticate", "Bearer"}};
  if (parts.empty() || lower(parts[0]) != "bearer") throw ApiError(401, msg::kNotAuthenticated, {}, challenge);
  if (parts.size() == 1) throw ApiError(401, msg::kTokenHeaderNoCredentials, {}, challenge);
  if (parts.size() > 2) throw ApiError(401, msg::kTokenHeaderSpaces, {}, challenge);
  return parts[1];
}

bool host_allowed(std::string_view host) {
  if (host.empty() || host.front() == '[') return false;
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    auto port = host.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
    host = host.substr(0, colon);
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  auto name = lower(host);
  return std::any_of(std::begin(kAllowedHosts), std::end(kAllowedHosts), [&](auto h) { return name == h; });
}

Service::Service(Settings settings, ServiceOptions options)
    : settings_(std::move(settings)),
      options_(std::move(options)),
      translator_(load_translator(settings_)),
      db_(open_database(settings_)),
      accounts_(*db_, options_.clock, options_.password_iterations),
      tokens_(*db_, options_.clock),
      logins_(accounts_, options_.clock, options_.hashing_threads),
      history_(open_history(settings_, history_unavailable_)),
      context_{settings_,      accounts_,      tokens_,
               logins_,        translator_,    options_.clock,
               options_.port_wait,
               [this](std::function<void()> task) { post_work(std::move(task)); },
               stop_state_,    history_.get(), history_unavailable_} {
  register_login_routes(router_, context_);
  api::register_api_routes(router_, context_);
  register_public_routes(router_, context_);
  if (settings_.debug) register_admin_routes(router_, context_);

  prepare_spool_dir(settings_.spool_dir());
  auto http = options_.http;
  if (http.spool_dir.empty()) http.spool_dir = settings_.spool_dir();
  server_ = std::make_unique<HttpServer>(
      http,
      [this](RequestHead head, RequestBody body, const HttpServer::Respond& respond) {
        handle(std::move(head), std::move(body), respond);
      },
      [this](const RequestHead& head) { return head_verdict(head); },
      [this](int status, const RequestHead* head) { return refusal(status, head); },
      // After a busy spell the memory that request threads freed goes back to the system.
      [] { ::malloc_trim(0); });
}

// Work still under way refers to the routes and stores: the password checks end first (they
// hand their requests to the workers), then the workers, before any member goes.
Service::~Service() {
  stop();
  // Requests that wait for a port are refused while the workers can still answer them.
  stop_state_.begin();
  logins_.shutdown();
  {
    std::lock_guard lock(post_mutex_);
    server_gone_ = true;
  }
  server_.reset();
}

void Service::post_work(std::function<void()> task) {
  std::lock_guard lock(post_mutex_);
  if (!server_gone_ && server_) server_->post(std::move(task));
}

void StopState::on_stop(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      hooks_.push_back(std::move(hook));
      return;
    }
  }
  hook();
}

void StopState::begin() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    hooks.swap(hooks_);
  }
  for (auto& hook : hooks) hook();
}

void Service::request_started() {
  std::lock_guard lock(active_mutex_);
  ++active_;
}

void Service::request_ended() {
  {
    std::lock_guard lock(active_mutex_);
    --active_;
  }
  idle_.notify_all();
}

bool Service::wait_until_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(active_mutex_);
  return idle_.wait_until(lock, deadline, [&] { return active_ == 0; });
}

bool Service::shutdown(std::chrono::milliseconds grace, std::chrono::milliseconds last_wait) {
  stop_state_.begin();
  if (server_) server_->drain();
  bool in_time = wait_until_idle(std::chrono::steady_clock::now() + grace);
  if (!in_time) {
    std::cerr << "velmora-service: device work still runs " << grace.count() / 1000
              << " s after the stop began; it is stopped between telegrams" << std::endl;
    stop_state_.interrupt_.store(true);
    wait_until_idle(std::chrono::steady_clock::now() + last_wait);
  }
  // The last answers leave before the connections go: the server ends by itself once the
  // last connection has closed.
  {
    std::unique_lock lock(active_mutex_);
    idle_.wait_until(lock, std::chrono::steady_clock::now() + last_wait, [&] { return !listening_; });
  }
  stop();
  return in_time;
}

int Service::bind(int port) {
  try {
    return server_->bind("127.0.0.1", port);
  } catch (const std::exception& e) {
    throw StartupError("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + e.what());
  }
}

void Service::listen() {
  {
    std::lock_guard lock(active_mutex_);
    listening_ = true;
  }
  server_->run();
  {
    std::lock_guard lock(active_mutex_);
    listening_ = false;
  }
  idle_.notify_all();
}

void Service::stop() {
  if (server_) server_->stop();
}

std::optional<Response> Service::early_refusal(const RequestHead& head, const std::string& lang) const {
  auto accept = head.get_header_value("Accept");
  auto host = head.get_header_value("Host");
  if (!host_allowed(host)) return error_page(400, accept, lang, translator_);
  auto match = router_.match(head.path);
  if (!match) return error_page(404, accept, lang, translator_);
  // A page of another site may not make the browser change anything here: only the user
  // interface's origin and the service's own pages may send such requests with an Origin.
  auto origin = head.get_header_value("Origin");
  if (changes_state(head.method) && !origin.empty() && !settings_.admits_origin(origin) &&
      lower(origin) != "http://" + lower(host))
    return error_page(403, accept, lang, translator_);
  return std::nullopt;
}

// The body of a request is read only for a route that exists and, where the route needs a
// token, for a live token: anything else is answered from the head alone, so that nobody can
// make the service take in (or spool to disk) a body it would throw away.
HeadVerdict Service::head_verdict(const RequestHead& head) const {
  HeadVerdict verdict{BodyRule{BodyRule::Storage::Memory, kMaxMemoryBodyBytes, kMaxBodyBytes}, std::nullopt};
  // Preflight requests are answered before anything else, whatever they carry.
  if (head.method == "OPTIONS" && head.has_header("Access-Control-Request-Method")) return verdict;
  auto lang = select_language(head.get_header_value("Accept-Language"));
  auto origin = head.get_header_value("Origin");
  std::string cors_allowed = settings_.admits_origin(origin) ? origin : std::string();
  if (auto refusal = early_refusal(head, lang)) {
    verdict.refusal = finish(std::move(*refusal), lang, cors_allowed);
    return verdict;
  }
  const Route& route = *router_.match(head.path)->route;
  if (route.access == Access::BearerToken) {
    try {
      // Only looked at here; the request's own authentication renews the token later.
      if (!tokens_.is_live(bearer_token(head.get_header_value("Authorization"))))
        throw ApiError(401, msg::kInvalidToken, {}, {{"WWW-Authenticate", "Bearer"}});
    } catch (...) {
      Request request(head, RequestBody(), lang, translator_);
      verdict.refusal = finish(route_failure(route, request, std::current_exception()), lang, cors_allowed);
      return verdict;
    }
  }
  verdict.rule.storage = route.body_storage;
  verdict.rule.limit = route.max_body;
  if (route.body_sink) verdict.rule.sink = [&route, head] { return route.body_sink(head); };
  return verdict;
}

Response Service::refusal(int status, const RequestHead* head) const {
  std::string lang(kDefaultLanguage);
  std::string accept;
  if (head) {
    lang = select_language(head->get_header_value("Accept-Language"));
    accept = head->get_header_value("Accept");
  }
  return finish(error_page(status, accept, lang, translator_), lang, {});
}

void Service::handle(RequestHead head, RequestBody body, const HttpServer::Respond& respond) {
  auto origin = head.get_header_value("Origin");
  std::string cors_allowed = settings_.admits_origin(origin) ? origin : std::string();
  request_started();
  // Answers exactly once and counts the request as ended then.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  HttpServer::Respond once = [this, respond, answered](Response response) {
    if (answered->exchange(true)) return;
    respond(std::move(response));
    request_ended();
  };

  // Cross-origin preflight requests are answered before anything else.
  if (head.method == "OPTIONS" && head.has_header("Access-Control-Request-Method")) {
    Response out = Response::no_content(200);
    if (!cors_allowed.empty()) {
      out.headers = {{"Access-Control-Allow-Headers", std::string(kCorsAllowHeaders)},
                     {"Access-Control-Allow-Methods", std::string(kCorsAllowMethods)},
                     {"Access-Control-Max-Age", std::to_string(kCorsMaxAgeSeconds)}};
    }
    once(finish(std::move(out), kDefaultLanguage, cors_allowed));
    return;
  }

  auto lang = select_language(head.get_header_value("Accept-Language"));
  // A request that arrives while the service stops has touched nothing yet.
  if (stop_state_.stopping()) {
    auto accept = head.get_header_value("Accept");
    once(finish(status_page(503, msg::kTitleServiceUnavailable, msg::kServiceStopping, accept, lang, translator_), lang,
                cors_allowed));
    return;
  }
  auto request = std::make_shared<Request>(std::move(head), std::move(body), lang, translator_);
  Reply reply = [this, once, lang, cors_allowed](Response out) { once(finish(std::move(out), lang, cors_allowed)); };
  try {
    process(request, reply);
  } catch (...) {
    reply(error_page(500, request->http.get_header_value("Accept"), lang, translator_));
  }
}

void Service::process(const std::shared_ptr<Request>& request, const Reply& reply) {
  if (auto refusal = early_refusal(request->http, request->lang)) return reply(std::move(*refusal));
  auto match = router_.match(request->http.path);
  const Route& route = *match->route;
  request->params = std::move(match->params);

  if (route.access == Access::BasicLogin) return login(route, request, reply);
  run_route(route, request, reply);
}

// Authentication, then the route's work; an asynchronous route answers when its work is done.
void Service::run_route(const Route& route, const std::shared_ptr<Request>& request, const Reply& reply) {
  // An upload's temporary file is gone before the client has the answer.
  auto answer = [request, reply](Response response) {
    request->release_body();
    reply(std::move(response));
  };
  if (route.async_handler) {
    bool handed_over = false;
    auto response = guarded(route, *request, [&] {
      authenticate(route, *request);
      if (request->http.method == "OPTIONS" || !method_allowed(route, request->http.method))
        return after_authentication(route, *request);
      route.async_handler(request, [&route, request, answer](const std::function<Response()>& step) {
        answer(guarded(route, *request, step));
      });
      handed_over = true;
      return Response{};
    });
    // A failure before the work was handed over is answered here (an answer the work gave
    // already stands); after that, the work answers itself.
    if (!handed_over) answer(std::move(response));
    return;
  }
  answer(guarded(route, *request, [&] {
    authenticate(route, *request);
    return after_authentication(route, *request);
  }));
}

// The password check runs on the login gate's threads; this worker is free meanwhile, and the
// rest of the request continues on a worker when the check is done.
void Service::login(const Route& route, const std::shared_ptr<Request>& request, const Reply& reply) {
  try {
    auto credentials = basic_credentials(request->http.get_header_value("Authorization"));
    logins_.check_async(std::move(credentials.username), std::move(credentials.password),
                        request->http.remote_address,
                        [this, &route, request, reply](std::optional<User> user, std::exception_ptr error) {
                          server_->post([this, &route, request, reply, user = std::move(user), error]() mutable {
                            reply(guarded(route, *request, [&] {
                              if (error) std::rethrow_exception(error);
                              if (!user) throw ApiError(401, msg::kInvalidCredentials, {}, basic_challenge());
                              if (!user->is_active) throw ApiError(401, msg::kUserInactive, {}, basic_challenge());
                              request->user = std::move(user);
                              return after_authentication(route, *request);
                            }));
                          });
                        });
  } catch (...) {
    reply(route_failure(route, *request, std::current_exception()));
  }
}

Response Service::after_authentication(const Route& route, Request& request) {
  const auto& method = request.http.method;
  if (method == "OPTIONS") {
    Json meta = Json::object();
    meta["name"] = route.name;
    meta["renders"] = Json::array({"application/json"});
    auto response = Response::json(meta);
    response.headers.emplace_back("Allow", allow_header(route));
    return response;
  }
  if (!method_allowed(route, method))
    throw ApiError(405, msg::kMethodNotAllowed, {{"method", method}}, {{"Allow", allow_header(route)}});
  return route.handler(request);
}

void Service::authenticate(const Route& route, Request& request) {
  if (route.access == Access::Public) return;
  auto header = request.http.get_header_value("Authorization");
  auto owner = tokens_.authenticate(bearer_token(header));
  HeaderList challenge = {{"WWW-Authenticate", "Bearer"}};
  if (!owner) throw ApiError(401, msg::kInvalidToken, {}, challenge);
  if (!owner->user.is_active) throw ApiError(401, msg::kUserInactive, {}, challenge);
  request.user = std::move(owner->user);
  request.token_digest = std::move(owner->digest);
}

Response Service::finish(Response out, std::string_view lang, std::string_view cors_allowed) const {
  if (!cors_allowed.empty()) {
    out.headers.emplace_back("Access-Control-Allow-Origin", std::string(cors_allowed));
    out.headers.emplace_back("Access-Control-Expose-Headers", std::string(kCorsExposeHeaders));
  }
  out.headers.emplace_back("Vary", "Origin, Accept-Language");
  out.headers.emplace_back("Content-Language", std::string(lang));
  out.headers.emplace_back("X-Content-Type-Options", "nosniff");
  out.headers.emplace_back("Referrer-Policy", "same-origin");
  out.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
  out.headers.emplace_back("X-Frame-Options", "DENY");
  return out;
}

}  // namespace velmora::web
