#include "web/velmora/service.hpp"

#include <algorithm>
#include <iostream>
#include <thread>

#include "web/api/api_routes.hpp"
#include "web/velmora/admin.hpp"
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

Translator load_translator(const Settings& settings) {
  try {
    return Translator::load(settings.locale_dir());
  } catch (const std::exception& e) {
    throw StartupError(e.what());
  }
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

}  // namespace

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
      context_{settings_, accounts_, tokens_, translator_, options_.clock} {
  register_login_routes(router_, context_);
  api::register_api_routes(router_, context_);
  register_public_routes(router_, context_);
  if (settings_.debug) register_admin_routes(router_, context_);

  auto threads = options_.threads;
  server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_.set_keep_alive_max_count(options_.keep_alive_max_count);
  server_.set_keep_alive_timeout(options_.keep_alive_timeout_s);
  server_.set_read_timeout(options_.read_timeout_s, 0);
  server_.set_write_timeout(options_.read_timeout_s, 0);
  server_.set_payload_max_length(kMaxBodyBytes);
  server_.set_tcp_nodelay(true);

  // Every request goes through handle(); the catch-all patterns leave routing to Router, which
  // matches whole paths without the library's regular expressions.
  auto plain = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, nullptr); };
  auto with_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    handle(req, res, &reader);
  };
  server_.Get(".*", plain);
  server_.Options(".*", plain);
  server_.Post(".*", with_body);
  server_.Put(".*", with_body);
  server_.Patch(".*", with_body);
  server_.Delete(".*", with_body);

  // Failures the library answers itself (unparsable request line, body over the limit,
  // unknown method) get the common error form too.
  server_.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    auto lang = select_language(req.get_header_value("Accept-Language"));
    auto status = res.status;
    finish(req, res, error_page(status, req.get_header_value("Accept"), lang, translator_), lang, false);
    return httplib::Server::HandlerResponse::Handled;
  }));
  server_.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
    auto lang = select_language(req.get_header_value("Accept-Language"));
    finish(req, res, error_page(500, req.get_header_value("Accept"), lang, translator_), lang, false);
  });
}

Service::~Service() { stop(); }

int Service::bind(int port) {
  if (port == 0) {
    int bound = server_.bind_to_any_port("127.0.0.1");
    if (bound <= 0) throw StartupError("cannot listen on 127.0.0.1");
    return bound;
  }
  if (!server_.bind_to_port("127.0.0.1", port)) throw StartupError("cannot listen on 127.0.0.1:" + std::to_string(port));
  return port;
}

void Service::listen() {
  listening_ = true;
  if (!stop_requested_) server_.listen_after_bind();
  listening_ = false;
}

void Service::stop() {
  stop_requested_ = true;
  // The server ignores a stop before its accept loop runs; wait for the loop to start.
  while (listening_ && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_.stop();
}

void Service::handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
  auto origin = req.get_header_value("Origin");
  bool cors_allowed = origin == kCorsAllowedOrigin;

  // Cross-origin preflight requests are answered before anything else.
  if (req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method")) {
    Response out = Response::no_content(200);
    if (cors_allowed) {
      out.headers = {{"Access-Control-Allow-Headers", std::string(kCorsAllowHeaders)},
                     {"Access-Control-Allow-Methods", std::string(kCorsAllowMethods)},
                     {"Access-Control-Max-Age", std::to_string(kCorsMaxAgeSeconds)}};
    }
    finish(req, res, std::move(out), kDefaultLanguage, cors_allowed);
    return;
  }

  auto lang = select_language(req.get_header_value("Accept-Language"));
  Request request(req, lang, translator_, reader);
  Response out;
  try {
    out = process(request, origin);
  } catch (...) {
    out = error_page(500, req.get_header_value("Accept"), lang, translator_);
  }
  try {
    request.discard_body();
  } catch (...) {
  }
  finish(req, res, std::move(out), lang, cors_allowed);
}

Response Service::process(Request& request, const std::string& origin) {
  const auto& req = request.http;
  auto accept = req.get_header_value("Accept");
  auto host = req.get_header_value("Host");
  if (!host_allowed(host)) return error_page(400, accept, request.lang, translator_);

  auto match = router_.match(req.path);
  if (!match) return error_page(404, accept, request.lang, translator_);
  const Route& route = *match->route;
  request.params = std::move(match->params);

  // A page of another site may not make the browser act here: only the user interface's
  // origin and the service's own pages may send requests with an Origin.
  if (!origin.empty() && origin != kCorsAllowedOrigin && lower(origin) != "http://" + lower(host))
    return error_page(403, accept, request.lang, translator_);

  try {
    authenticate(route, request);
    if (req.method == "OPTIONS") {
      Json meta = Json::object();
      meta["name"] = route.name;
      meta["renders"] = Json::array({"application/json"});
      auto response = Response::json(meta);
      response.headers.emplace_back("Allow", allow_header(route));
      return response;
    }
    if (!method_allowed(route, req.method))
      throw ApiError(405, msg::kMethodNotAllowed, {{"method", req.method}}, {{"Allow", allow_header(route)}});
    return route.handler(request);
  } catch (...) {
    if (route.rest) return custom_exception_handler(std::current_exception(), request);
    try {
      throw;
    } catch (const ApiError& e) {
      auto response = error_page(e.status(), accept, request.lang, translator_);
      for (const auto& h : e.headers()) response.headers.push_back(h);
      return response;
    } catch (const std::exception& e) {
      std::cerr << "ERROR: " << req.method << " " << req.path << ": " << e.what() << std::endl;
      return error_page(500, accept, request.lang, translator_);
    } catch (...) {
      return error_page(500, accept, request.lang, translator_);
    }
  }
}

void Service::authenticate(const Route& route, Request& request) {
  if (route.access == Access::Public) return;
  auto header = request.http.get_header_value("Authorization");
  auto parts = words(header);

  if (route.access == Access::BearerToken) {
    HeaderList challenge = {{"WWW-Authenticate", "Bearer"}};
    if (parts.empty() || lower(parts[0]) != "bearer") throw ApiError(401, msg::kNotAuthenticated, {}, challenge);
    if (parts.size() == 1) throw ApiError(401, msg::kTokenHeaderNoCredentials, {}, challenge);
    if (parts.size() > 2) throw ApiError(401, msg::kTokenHeaderSpaces, {}, challenge);
    auto owner = tokens_.authenticate(parts[1]);
    if (!owner) throw ApiError(401, msg::kInvalidToken, {}, challenge);
    if (!owner->user.is_active) throw ApiError(401, msg::kUserInactive, {}, challenge);
    request.user = std::move(owner->user);
    request.token_digest = std::move(owner->digest);
    return;
  }

  HeaderList challenge = {{"WWW-Authenticate", "Basic realm=\"api\""}};
  if (parts.empty() || lower(parts[0]) != "basic") throw ApiError(401, msg::kNotAuthenticated, {}, challenge);
  if (parts.size() == 1) throw ApiError(401, msg::kBasicHeaderNoCredentials, {}, challenge);
  if (parts.size() > 2) throw ApiError(401, msg::kBasicHeaderSpaces, {}, challenge);
  auto decoded = base64_decode(parts[1]);
  if (!decoded) throw ApiError(401, msg::kBasicHeaderEncoding, {}, challenge);
  auto colon = decoded->find(':');
  auto username = decoded->substr(0, colon);
  auto password = colon == std::string::npos ? std::string() : decoded->substr(colon + 1);
  auto user = accounts_.check_credentials(username, password);
  if (!user) throw ApiError(401, msg::kInvalidCredentials, {}, challenge);
  if (!user->is_active) throw ApiError(401, msg::kUserInactive, {}, challenge);
  request.user = std::move(user);
}

void Service::finish(const httplib::Request& req, httplib::Response& res, Response out, std::string_view lang,
                     bool cors_allowed) const {
  (void)req;
  res.status = out.status;
  res.headers.clear();
  for (auto& [name, value] : out.headers) res.headers.emplace(std::move(name), std::move(value));
  if (cors_allowed) {
    res.set_header("Access-Control-Allow-Origin", std::string(kCorsAllowedOrigin));
    res.set_header("Access-Control-Expose-Headers", std::string(kCorsExposeHeaders));
  }
  res.set_header("Vary", "Origin, Accept-Language");
  res.set_header("Content-Language", std::string(lang));
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "same-origin");
  res.set_header("Cross-Origin-Opener-Policy", "same-origin");
  res.set_header("X-Frame-Options", "DENY");
  if (out.body.empty()) {
    res.body.clear();
  } else {
    res.set_content(std::move(out.body), out.content_type.c_str());
  }
}

}  // namespace velmora::web
