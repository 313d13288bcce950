/*
 * Serves the built browser interface from a folder, over its own HTTP listener on 127.0.0.1. route
 * turns a request head into a file, the generated config.json, the index page or an error, and
 * ui_response adds the security headers to whatever came out. UiServer hands both ordinary
 * requests and those that announce a body to ui_response, so they get the same answers. bind must
 * come before run, and the destructor stops the server.
 */
#include "web/velmora/ui_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "common/util.hpp"
#include "web/velmora/service.hpp"

namespace velmora::web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAssetsFolder = "assets/";
constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kConfig = "config.json";
// Vite names every built asset NAME-HASH.EXT with a hash of 8 characters of [A-Za-z0-9_-].
constexpr std::size_t kAssetHashLength = 8;

// Compared exactly, dot and case included: ".JS" is not found and falls back to
// application/octet-stream. Since the answers carry nosniff, a browser refuses a script or style
// sheet served with that fallback, so a new kind of asset needs its entry here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".webp", "image/webp"},
    {".txt", "text/plain; charset=utf-8"},
}};

std::string_view content_type(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = name.substr(dot);
    for (const auto& [known, type] : kContentTypes)
      if (ext == known) return type;
  }
  return "application/octet-stream";
}

// One file name inside a folder: no separators, no NUL, not hidden, not "." or "..".
bool plain_name(std::string_view name) {
  return !name.empty() && name.front() != '.' &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// In "index-Ab3_x9Zq.js" the dot is at 14, the hash is characters 6 to 13 and the dash is at 5.
// "index-Ab3_x9Zq.js.map" fails, since the 8 characters before its last dot do not follow a dash;
// it is served, but not as immutable.
bool hashed_asset_name(std::string_view name) {
  auto dot = name.rfind('.');
  // Guarantees room for the dash and the hash, so the unsigned subtractions below cannot wrap
  // around.
  if (dot == std::string_view::npos || dot < kAssetHashLength + 1) return false;
  auto hash = name.substr(dot - kAssetHashLength, kAssetHashLength);
  if (name[dot - kAssetHashLength - 1] != '-') return false;
  return std::all_of(hash.begin(), hash.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

Response text(int status, std::string body) {
  Response out;
  out.status = status;
  out.body = std::move(body);
  out.content_type = "text/plain; charset=utf-8";
  return out;
}

bool regular_file(const fs::path& file) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link in the folder is refused even when it
  // points to a regular file. A missing file or a failed lookup gives false.
  return fs::is_regular_file(fs::symlink_status(file, ec));
}

// The file's bytes when it is a regular file (not a link, a folder or a device).
std::optional<std::string> read_regular_file(const fs::path& file) {
  if (!regular_file(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file itself, or its gzip copy NAME.gz (made with the build) for a browser that accepts
// gzip. Caches are told that the answer depends on Accept-Encoding wherever a copy exists.
Response file_response(const fs::path& file, std::string_view name, bool immutable, bool gzip_accepted) {
  // The plain file must exist even when only its gzip copy would be sent; a lone NAME.gz does not
  // make NAME available.
  if (!regular_file(file)) return text(404, "Not found\n");
  // += appends to the file name, giving app.js.gz; /= would look for a file inside a folder
  // app.js.
  auto packed = fs::path(file) += ".gz";
  bool has_packed = regular_file(packed);
  bool send_packed = has_packed && gzip_accepted;
  auto bytes = read_regular_file(send_packed ? packed : file);
  if (!bytes) return text(404, "Not found\n");
  Response out;
  out.body = std::move(*bytes);
  // Taken from the requested name, not the packed one, so a compressed script is still announced
  // as JavaScript.
  out.content_type = content_type(name);
  // A hashed name changes with its content, so a copy may be kept for a year (31536000 s). Other
  // names survive a rebuild with new content; no-cache makes the browser ask again, so a new index
  // page with new asset names is noticed.
  out.headers.emplace_back("Cache-Control", immutable ? "public, max-age=31536000, immutable" : "no-cache");
  if (send_packed) out.headers.emplace_back("Content-Encoding", "gzip");
  if (has_packed) out.headers.emplace_back("Vary", "Accept-Encoding");
  return out;
}

Response index_page(const fs::path& dir, bool gzip_accepted) {
  auto page = file_response(dir / kIndex, kIndex, false, gzip_accepted);
  // Without its index page the whole interface is absent, so the plain 404 becomes a 503 that says
  // how to build it.
  if (page.status == 404)
    return text(503, "The browser interface has not been built: " + (dir / kIndex).string() +
                         " is missing. Build the target velmora-ui (cmake --build build --target velmora-ui).\n");
  return page;
}

Response with_security_headers(Response out, int api_port) {
  out.headers.emplace_back("Content-Security-Policy", ui_content_security_policy(api_port));
  out.headers.emplace_back("X-Content-Type-Options", "nosniff");
  out.headers.emplace_back("Referrer-Policy", "no-referrer");
  out.headers.emplace_back("X-Frame-Options", "DENY");
  out.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
  return out;
}

Response route(const fs::path& dir, const RequestHead& head, int api_port) {
  // Checked before the method and the path, so a refused host gets the same 400 whatever it asks
  // for.
  if (!host_allowed(head.get_header_value("Host"))) return text(400, "Bad request\n");
  if (head.method != "GET" && head.method != "HEAD") {
    auto out = text(405, "Method not allowed\n");
    out.headers.emplace_back("Allow", "GET, HEAD");
    return out;
  }
  std::string_view path = head.path;
  // A NUL would end the name early in the system calls, and another file than the one checked
  // could be opened.
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return text(404, "Not found\n");
  path.remove_prefix(1);
  bool gzip = accepts_gzip(head);

  if (path.empty() || path == kIndex) return index_page(dir, gzip);
  if (path == kConfig) {
    Json config = Json::object();
    config["api"] = "http://localhost:" + std::to_string(api_port) + "/";
    auto out = Response::json(config);
    out.headers.emplace_back("Cache-Control", "no-cache");
    return out;
  }
  if (path.starts_with(kAssetsFolder)) {
    auto name = path.substr(kAssetsFolder.size());
    // Assets are a single level deep: "assets/a/b.js" and a bare "assets/" both end here.
    if (!plain_name(name)) return text(404, "Not found\n");
    return file_response(dir / "assets" / std::string(name), name, hashed_asset_name(name), gzip);
  }
  // A file at the top of the folder (a picture of the page, robots.txt); a name with a dot
  // that is not there is a missing file, not a route of the application.
  auto last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (path.find('\\') != std::string_view::npos || path.find("..") != std::string_view::npos)
    return text(404, "Not found\n");
  if (last.find('.') != std::string_view::npos) {
    // Tests the whole path, not just its last part, so only files directly in the folder are
    // served: "logo.png" passes, "img/logo.png" is a 404.
    if (!plain_name(path)) return text(404, "Not found\n");
    return file_response(dir / std::string(path), path, false, gzip);
  }
  // Paths such as "devices/7" are routes resolved by the page's own script, so they get the index
  // page with status 200; reloading or bookmarking them works.
  return index_page(dir, gzip);
}

}  // namespace

fs::path find_ui_dir(const std::string& explicit_dir) {
  // Taken as given, without a check that it exists; a wrong folder shows up later as the 503 of
  // index_page.
  if (!explicit_dir.empty()) return explicit_dir;
  return root_directory() / "webui";
}

// The spelling matters: origins are compared as text, and port 3000 gives exactly
// kCorsAllowedOrigin.
std::string ui_origin(int ui_port) { return "http://localhost:" + std::to_string(ui_port); }

// The API's origin has another port and so is not covered by 'self'; it is added for images and
// connections. It must agree with the address in config.json, or the browser blocks the page's
// calls. Inline scripts and styles are blocked as well, so the build must keep them in files.
std::string ui_content_security_policy(int api_port) {
  auto api = "http://localhost:" + std::to_string(api_port);
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: " + api +
         "; connect-src 'self' " + api +
         "; font-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

Response ui_response(const fs::path& dir, const RequestHead& head, int api_port) {
  return with_security_headers(route(dir, head, api_port), api_port);
}

UiServer::UiServer(fs::path dir, int api_port, const HttpServerOptions& options)
    : dir_(std::move(dir)), api_port_(api_port) {
  // The handlers reach dir_ and api_port_ through this, so the object must stay at its address
  // while the server exists.
  server_ = std::make_unique<HttpServer>(
      options,
      [this](const RequestHead& head, const RequestBody&, const HttpServer::Respond& respond) {
        respond(ui_response(dir_, head, api_port_));
      },
      // The interface takes no bodies: a request that brings one is answered from its head (a
      // GET still gets its file, anything else 405) and its body is never read.
      [this](const RequestHead& head) {
        return HeadVerdict{BodyRule{BodyRule::Storage::Memory, 0, 0}, ui_response(dir_, head, api_port_)};
      },
      [api_port = api_port_](int status, const RequestHead*) {
        // Answers that do not pass through route get the security headers here.
        return with_security_headers(text(status, "Bad request\n"), api_port);
      });
}

// Stops the server while dir_ and api_port_, which the handlers read, still exist.
UiServer::~UiServer() { stop(); }

int UiServer::bind(int port) {
  try {
    return server_->bind("127.0.0.1", port);
  } catch (const std::exception& e) {
    // Turns any failure to listen, such as a port already in use, into a StartupError naming the
    // address.
    throw StartupError("cannot listen on 127.0.0.1:" + std::to_string(port) + " for the browser interface: " +
                       e.what());
  }
}

void UiServer::run() { server_->run(); }

// May run twice on one object: called by its owner, then again by the destructor.
void UiServer::stop() {
  if (server_) server_->stop();
}

}  // namespace velmora::web
