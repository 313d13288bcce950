/*
 * Runs a real service inside the test process and talks to it over loopback. TempBaseDir supplies
 * the folders, start() turns them into settings and options, and RunningService binds a port
 * before its thread begins to listen, so the port is known once start() returns. Tests then use
 * the HTTP client, or connect_to() and raw_request() where the exact bytes or the source address
 * matter. The base directory and the clock outlast a restart; the service object does not.
 */
#include "tests/web/service_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "common/util.hpp"
#include "web/velmora/crypto.hpp"

namespace velmora::web::testing {

// The process id and a random number keep parallel test programs, and several instances in one
// program, apart. top_ is declared first, so it is ready when the other two paths are built from
// it.
TempBaseDir::TempBaseDir()
    : top_(fs::temp_directory_path() /
           ("velmora-web-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()))),
      base_(top_ / "var" / "velmora"),
      data_(top_ / "data") {
  fs::create_directories(base_);
  fs::create_directories(data_);
  for (const char* folder : {"translations", "locale", "dictionaries", "help", "openapi"})
    fs::copy(velmora::root_directory() / folder, data_ / folder, fs::copy_options::recursive);
}

// The error_code form reports a failed removal without throwing, since an exception leaving a
// destructor would end the program.
TempBaseDir::~TempBaseDir() {
  std::error_code ec;
  fs::remove_all(top_, ec);
}

RunningService::RunningService(Settings settings, ServiceOptions options,
                               const std::function<void(Service&)>& extra_routes)
    : service(std::make_unique<Service>(std::move(settings), std::move(options))) {
  if (extra_routes) extra_routes(*service);
  port = service->bind(0);
  thread = std::thread([this] { service->listen(); });
}

// The thread uses the service, so it must have ended before the members go; destroying a thread
// not yet joined would also terminate the program.
RunningService::~RunningService() {
  service->stop();
  thread.join();
}

void ServiceTest::start(bool debug, std::optional<std::string> version,
                        const std::function<void(Service&)>& extra_routes) {
  // The old service goes first, so that the old and the new one do not work on the same base
  // directory at once.
  running_.reset();
  Settings settings;
  settings.base_dir = base_.path();
  settings.data_dir = base_.data();
  settings.debug = debug;
  settings.version = std::move(version);
  settings.secret_key = "test-secret-key-test-secret-key-test-secret-key-12";
  ServiceOptions options;
  options.clock = clock_.as_clock();
  options.password_iterations = 1000;  // the production count makes every login take a moment
  options.http.workers = 8;
  options.http.keep_alive_timeout = std::chrono::seconds(1);
  // The hooks come after the defaults so that a derived fixture can override them, and before both
  // objects are moved away.
  configure(options);
  configure_settings(settings);
  running_ = std::make_unique<RunningService>(std::move(settings), std::move(options), extra_routes);
}

httplib::Client ServiceTest::client() const {
  httplib::Client c("127.0.0.1", running_->port);
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  return c;
}

void ServiceTest::add_user(const std::string& name, const std::string& password, bool staff) {
  service().accounts().create_user(name, password, staff);
}

std::string basic_header(const std::string& name, const std::string& password) {
  return "Basic " + base64_encode(name + ":" + password);
}

httplib::Result ServiceTest::login(const std::string& name, const std::string& password, httplib::Headers extra) {
  extra.emplace("Authorization", basic_header(name, password));
  return client().Post("/login/", extra, "", "application/json");
}

std::string ServiceTest::token_for(const std::string& name, const std::string& password) {
  auto res = login(name, password);
  EXPECT_TRUE(res);
  if (!res) return "";
  EXPECT_EQ(res->status, 200) << res->body;
  return body_json(res).value("token", "");
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

nlohmann::ordered_json body_json(const httplib::Result& result) {
  if (!result) return nullptr;
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  return nlohmann::ordered_json::parse(result->body, nullptr, false);
}

bool version_served_within_a_second(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1);
  c.set_read_timeout(1);
  auto res = c.Get("/version/");
  return res && res->status == 200;
}

int connect_to(int port, const char* source) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    // The port of the local address is zero, so the system picks one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string raw_request(int port, const std::string& text, const char* source) {
  int fd = connect_to(port, source);
  if (fd < 0) return "";
  timeval tv{15, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  // Reads until the peer closes, or until 15 seconds pass without data or another error makes
  // recv() return -1; what arrived by then is still returned.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

}  // namespace velmora::web::testing
