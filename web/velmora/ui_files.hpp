// The browser interface's built files (index.html and the hashed assets/ of the Vite build),
// served on a loopback listener of their own beside the REST service.
//
// Only what the build produced is served: index.html, config.json (the address of the REST
// service, so that the page works whatever --port the service runs on), plain file names at
// the top of the folder and plain file names inside assets/. Anything else that looks like a
// file name is 404; other paths are routes of the single-page application and get
// index.html. Hashed asset names are cached for a year, everything else is revalidated.
// Where the build left a gzip copy NAME.gz beside a file, a browser whose Accept-Encoding
// admits gzip gets the copy (Content-Encoding: gzip), any other client the file itself; both
// answers say "Vary: Accept-Encoding".
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "web/velmora/http.hpp"
#include "web/velmora/http_server.hpp"

namespace velmora::web {

inline constexpr int kDefaultUiPort = 3000;

// Where the built interface lies: `explicit_dir` when given, else webui/ in the program's data
// folder (share/velmora beside bin/ in the build tree, an installed prefix or an unpacked
// package; $VELMORA_ROOT when set).
std::filesystem::path find_ui_dir(const std::string& explicit_dir);

// The origin of the interface on `ui_port`: the one origin the REST service admits across
// origins.
std::string ui_origin(int ui_port);

// The Content-Security-Policy of every answer: the page's own files only, calls and help
// pictures to the REST service on `api_port`.
std::string ui_content_security_policy(int api_port);

// The answer to one request for the interface (any method, any Host): the whole logic of the
// listener, without sockets.
Response ui_response(const std::filesystem::path& dir, const RequestHead& head, int api_port);

// The listener: an HttpServer whose handler is ui_response.
class UiServer {
 public:
  UiServer(std::filesystem::path dir, int api_port, const HttpServerOptions& options = {});
  ~UiServer();
  UiServer(const UiServer&) = delete;
  UiServer& operator=(const UiServer&) = delete;

  // Binds to 127.0.0.1 (0: any free port) and returns the port; StartupError when it cannot.
  int bind(int port);
  void run();
  void stop();

 private:
  std::filesystem::path dir_;
  int api_port_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace velmora::web
