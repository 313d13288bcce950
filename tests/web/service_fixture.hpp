// An in-process service on a free loopback port, driven by a real HTTP client.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "web/velmora/service.hpp"

namespace velmora::web::testing {

namespace fs = std::filesystem;

// A fresh, empty base directory, and a data folder of its own with a copy of the delivered
// translations, catalogues, field dictionaries, help pages, pictures and API description;
// removed afterwards.
class TempBaseDir {
 public:
  TempBaseDir();
  ~TempBaseDir();
  // Laid out like a development run: <top>/var/velmora, with config_service.json in <top>/var.
  fs::path root() const { return base_.parent_path(); }  // config_service.json lives here
  const fs::path& path() const { return base_; }          // the base directory: the service's state
  const fs::path& data() const { return data_; }          // the data folder (root_directory() of a program)

 private:
  fs::path top_;
  fs::path base_;
  fs::path data_;
};

struct RunningService {
  RunningService(Settings settings, ServiceOptions options, const std::function<void(Service&)>& extra_routes = {});
  ~RunningService();
  std::unique_ptr<Service> service;
  int port = 0;
  std::thread thread;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { running_.reset(); }

  // (Re)starts the service; extra routes are added before it listens.
  void start(bool debug = false, std::optional<std::string> version = std::nullopt,
             const std::function<void(Service&)>& extra_routes = {});
  // Options of the service before it starts; a fixture may change them.
  virtual void configure(ServiceOptions& /*options*/) {}
  // Settings of the service before it starts (configured ports and the like).
  virtual void configure_settings(Settings& /*settings*/) {}

  httplib::Client client() const;
  Service& service() { return *running_->service; }
  int port() const { return running_->port; }

  // Creates an account directly in the store.
  void add_user(const std::string& name, const std::string& password, bool staff = false);
  // POST login/ with HTTP Basic credentials.
  httplib::Result login(const std::string& name, const std::string& password, httplib::Headers extra = {});
  // The token of a successful login.
  std::string token_for(const std::string& name, const std::string& password);
  httplib::Headers bearer(const std::string& token) const { return {{"Authorization", "Bearer " + token}}; }

  TempBaseDir base_;
  ManualClock clock_;
  std::unique_ptr<RunningService> running_;
};

// A running service with the account "alice" signed in: get() and post() send her token.
class SignedInServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    add_user("alice", "Correct-Horse-7");
    token_ = token_for("alice", "Correct-Horse-7");
  }

  httplib::Result get(const std::string& path, httplib::Headers extra = {}) {
    for (const auto& h : bearer(token_)) extra.insert(h);
    return client().Get(path.c_str(), extra);
  }
  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers extra = {}) {
    for (const auto& h : bearer(token_)) extra.insert(h);
    return client().Post(path.c_str(), extra, body, "application/json");
  }

  std::string token_;
};

// A whole file as text, and a file written whole (its folders made first).
std::string read_text(const fs::path& file);
void write_text(const fs::path& file, const std::string& text);

nlohmann::ordered_json body_json(const httplib::Result& result);
std::string basic_header(const std::string& name, const std::string& password);

// A raw exchange on a fresh connection: the request text as given, the whole answer back.
// `source` is the local address the connection comes from (any of 127.0.0.0/8).
std::string raw_request(int port, const std::string& request_text, const char* source = nullptr);

// Whether a GET version/ on a new connection is answered with 200 within a second.
bool version_served_within_a_second(int port);

// A connected loopback socket (-1 on failure), from `source` when given; closed by the caller.
int connect_to(int port, const char* source = nullptr);

}  // namespace velmora::web::testing
