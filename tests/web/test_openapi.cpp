// The API description in debug mode: the document against the routes the service registered,
// its validation with an OpenAPI validator, its sample bodies, and the documentation page.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "api_test_support.hpp"
#include "common/util.hpp"
#include "service_fixture.hpp"
#include "sim/simulator.hpp"
#include "test_paths.hpp"
#include "web/api/help.hpp"
#include "web/api/openapi.hpp"

using namespace velmora::web;
using namespace velmora::web::testing;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const fs::path kSource = velmora_source_dir();
const fs::path kSamples = kSource / "web" / "api" / "openapi" / "samples";

// The output and exit status of a shell command.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  // Error output is merged into the pipe, so a failing command's message ends up in the returned
  // text.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"cannot run " + command, -1};
  char buffer[4096];
  while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit; a command ended by a signal gives -1.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The shell's own lookup exits with 0 only if it finds the command, so node itself is not started.
bool node_available() { return run("command -v node").second == 0; }

class ApiDescription : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    add_user("alice", "Correct-Horse-7");
    // Starts the service in debug mode; without it the description answers 404. The user added
    // before still signs in afterwards.
    start(true);
  }

  Json description() {
    auto res = client().Get("/api/openapi");
    EXPECT_EQ(res->status, 200) << res->body;
    return body_json(res);
  }
  // Lies under the test's own data folder, so a test decides for itself whether the viewer files
  // exist.
  fs::path viewer() const { return velmora::web::api::viewer_dir(base_.data()); }
};

// With VELMORA_UPDATE_SAMPLES=1 a sample that differs is written anew instead of failing.
void expect_sample(const std::string& name, const std::string& text) {
  // Only the presence of the variable counts: setting it to 0 also rewrites the samples.
  if (std::getenv("VELMORA_UPDATE_SAMPLES")) {
    write_text(kSamples / name, text);
    return;
  }
  EXPECT_EQ(read_text(kSamples / name), text) << name << " is not what the service answers "
                                              << "(VELMORA_UPDATE_SAMPLES=1 writes it anew)";
}

}  // namespace

TEST_F(ApiDescription, IsServedOnlyInDebugMode) {
  auto doc = description();
  EXPECT_EQ(doc["openapi"], "3.0.3");
  // ordered_json also compares the order of members, so title, description and version have to
  // come in this order.
  EXPECT_EQ(doc["info"], Json::parse(R"({"title": "Velmora API", "description": "API of the Velmora",
                                         "version": "0.01.000"})"));
  start(false);
  for (const char* path : {"/api/openapi", "/api/docs/", "/api/docs/swagger-ui.css"})
    EXPECT_EQ(client().Get(path)->status, 404) << path;
}

// The validator is the npm package that the build installs into node/tools of the build tree.
TEST_F(ApiDescription, PassesTheOpenApiValidator) {
  if (!node_available()) GTEST_SKIP() << "node is not on this machine: the OpenAPI validator cannot run";
  auto file = base_.root() / "openapi.json";
  write_text(file, client().Get("/api/openapi")->body);
  auto [output, status] = run("node " + (velmora_build_dir() / "node" / "tools" / "validate-openapi.mjs").string() +
                              " " + file.string());
  EXPECT_EQ(status, 0) << output << "(the target velmora-node-tools installs the validator into node/tools)";
  // The output includes the error stream, so a warning printed by a run that exits with 0 fails
  // here too.
  EXPECT_EQ(output, "valid: Velmora API 0.01.000\n");
}

TEST_F(ApiDescription, DescribesEveryRouteTheServiceAnswersAndNothingElse) {
  auto doc = description();
  const auto& paths = doc["paths"];
  std::set<std::string> described;
  for (const auto& [path, item] : paths.items())
    for (const auto& [method, op] : item.items()) described.insert(fmt::format("{} {}", method, path));

  // Every REST route of the router, with each of its methods; HTML pages are no API.
  std::set<std::string> registered, pages;
  for (const auto* route : service().router().routes()) {
    for (auto method : route->methods) {
      // The loop copies the method, so lowering its case leaves the route untouched. The document
      // writes methods in lower case, and the keys of both sets have to match exactly.
      for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto key = method + " " + velmora::web::api::openapi_path(route->pattern);
      (route->rest ? registered : pages).insert(key);
    }
  }
  // Equality of the sets works both ways: a route left out of the document fails, and so does a
  // described route that is not registered.
  EXPECT_EQ(described, registered);
  for (const auto& page : pages)
    EXPECT_TRUE(page.find(" /admin/") != std::string::npos || page.find(" /api/docs/") != std::string::npos) << page;

  // The descriptions name no route that is not registered.
  std::set<std::string> patterns;
  // These keys keep the router's own spelling of method and pattern, because description.json is
  // keyed that way and not by the document's paths.
  for (const auto* route : service().router().routes())
    for (const auto& method : route->methods)
      if (route->rest) patterns.insert(method + " " + route->pattern);
  auto data = Json::parse(read_text(velmora::root_directory() / "openapi" / "description.json"));
  for (const auto& [key, operation] : data["operations"].items()) EXPECT_TRUE(patterns.count(key)) << key;

  // Every operation carries what a reader needs.
  std::set<std::string> ids;
  for (const auto& [path, item] : paths.items()) {
    for (const auto& [method, op] : item.items()) {
      EXPECT_TRUE(op.contains("tags")) << method << " " << path;
      EXPECT_TRUE(op.contains("responses")) << method << " " << path;
      // insert() reports false for an id already in the set, so two operations with the same
      // operationId fail.
      EXPECT_TRUE(ids.insert(op["operationId"].get<std::string>()).second) << op["operationId"];
    }
  }
}

// Each operation of the document, called with its own examples, reaches its route: no answer
// is the service's "no such route" or "method not allowed".
TEST_F(ApiDescription, AnswersEveryOperationItDescribes) {
  auto doc = description();
  auto token = token_for("alice", "Correct-Horse-7");
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      std::string target = path, query;
      for (const auto& p : op["parameters"]) {
        // A parameter without an example becomes "x". Strings are used without their JSON quotes,
        // while other values are dumped, so the number 100 becomes the text 100.
        auto example = p.contains("example") ? p["example"] : Json("x");
        auto text = example.is_string() ? example.get<std::string>() : example.dump();
        if (p["in"] == "path") {
          // Replaces the braced name: with the example 100, "{id}" in the path becomes "100". A
          // "$" in the example would be read as a reference to a match, not as plain text.
          target = std::regex_replace(target, std::regex("\\{" + p["name"].get<std::string>() + "\\}"), text);
        } else if (p.value("required", false)) {
          // Optional query parameters are left out. The first required one is joined with "?" and
          // later ones with "&".
          query += (query.empty() ? "?" : "&") + p["name"].get<std::string>() + "=" + text;
        }
      }
      httplib::Headers headers{{"Accept", "application/json"}};
      // An empty security list means a public operation. Otherwise the first entry's first key
      // names the scheme that decides which Authorization header is sent.
      std::string scheme = op["security"].empty() ? "" : op["security"][0].begin().key();
      if (scheme == "tokenAuth") headers.emplace("Authorization", "Bearer " + token);
      if (scheme == "basicAuth") headers.emplace("Authorization", basic_header("alice", "Correct-Horse-7"));
      auto upper = method;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      httplib::Request req;
      req.method = upper;
      req.path = target + query;
      req.headers = headers;
      if (op.contains("requestBody") && op["requestBody"]["content"].contains("application/json")) {
        // Valid JSON is enough, even if the operation expects something else: a refusal of the
        // content still shows that the route was reached.
        req.body = "[]";
        req.set_header("Content-Type", "application/json");
      }
      auto res = client().send(req);
      ASSERT_TRUE(res) << upper << " " << req.path;
      EXPECT_NE(res->status, 405) << upper << " " << req.path;
      // A 404 passes when the route itself misses a resource named by an example; only the message
      // for an unknown route counts as a failure.
      EXPECT_FALSE(res->status == 404 && body_json(res).value("message", "") == "The resource was not found")
          << upper << " " << req.path << ": " << res->body;
      // A logout ends the token: the next operations use a fresh one.
      if (path.rfind("/logout", 0) == 0) token = token_for("alice", "Correct-Horse-7");
    }
  }
}

TEST_F(ApiDescription, FailsWholeWithoutASampleFile) {
  auto folder = base_.data() / "openapi";
  EXPECT_EQ(client().Get("/api/openapi")->status, 200);
  // Removes the sample from the test's data folder, not from the source tree. The next request
  // fails without a restart, so the description is not answered from an earlier result.
  fs::remove(folder / "samples" / "tools.json");
  auto res = client().Get("/api/openapi");
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(body_json(res), Json::parse(R"({"status_code": 500, "message": "Internal server error"})"));
}

// The sample bodies are what the service answers for the devices they name.
TEST_F(ApiDescription, SamplesAreTheAnswersOfTheirDevices) {
  // The token is issued before the restart and used after it, so it has to outlast the first
  // service instance.
  auto token = token_for("alice", "Correct-Horse-7");
  start(false);  // the device list of users, without the debug-only model
  auto get = [&](const std::string& path) { return client().Get(path.c_str(), bearer(token))->body; };
  // Brings a compact answer into the layout of the sample files: two spaces of indentation and a
  // final line break. Member order stays as the service sent it.
  auto pretty = [](const std::string& body) { return Json::parse(body).dump(2) + "\n"; };
  expect_sample("tools.json", pretty(get("/api/tools/")));
  expect_sample("devices.json", pretty(get("/api/tools/100/devices/")));
  expect_sample("fields_zepa_ab_i.json", pretty(get("/api/tools/100/devices/zepa_ab_i/")));
  expect_sample("fields_sigo_aals.json", pretty(get("/api/tools/100/devices/sigo_aals/")));

  // Measurements of a simulated air blower.
  velmora::sim::Simulator blower(velmora::sim::config_for("ZEPA_AB_I"));
  // The device reaches the simulator through its port, so the simulator is declared first and
  // outlives it.
  auto device = delivered_tools().get_device("zepa_ab_i", 100, blower.port());
  device->download();
  auto telegrams = device->get_measured_data().telegrams;
  // The shared pointer gets a deleter that does nothing, because the tool table belongs to
  // delivered_tools() and must not be freed with the library.
  velmora::web::api::HelpLibrary help(velmora::root_directory() / "help",
                                      std::shared_ptr<const velmora::web::api::ToolTable>(&delivered_tools(), [](auto*) {}));
  auto measurements = velmora::web::api::get_measurements_of_device(telegrams, *device, tool100(),
                                                                    help.get_help_dictionaries(100, "zepa_ab_i"));
  expect_sample("measurements_zepa_ab_i.json", velmora::web::api::to_json(measurements).dump(2) + "\n");

  // A help page as the service sends it to a browser on its usual port.
  auto page = help.help_page(100, "zepa_ab_i", "temperature_sensor_input", "en",
                             "http://localhost:8000/api/tools/100/images/");
  expect_sample("help_page.html", page);
}

TEST(ApiDescriptionSamples, SavedConfigurationIsAFileItsDeviceLoads) {
  // The sample is rewritten before it is loaded, so an update run also proves that the new file
  // can be read.
  if (std::getenv("VELMORA_UPDATE_SAMPLES")) {
    // What a simulated converter holds, as the save route writes it.
    velmora::sim::Simulator converter(velmora::sim::config_for("SIGO_AALS"));
    auto read = delivered_tools().get_device("sigo_aals", 100, converter.port());
    read->download();
    read->save_xml(kSamples / "config_sigo_aals.xml");
  }
  // No port is given: the device takes its values from the file alone.
  auto device = delivered_tools().get_device("sigo_aals", 100, std::nullopt, kSamples / "config_sigo_aals.xml");
  EXPECT_NO_THROW(device->load_config());
  auto ports = Json::parse(read_text(kSamples / "ports.json"));
  // Fatal, because ports[0] below needs an element to read.
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0]["name"], "COM3");
}

TEST_F(ApiDescription, DocumentationPageSaysHowToInstallAMissingViewer) {
  auto html = client().Get("/api/docs/", {{"Accept", "text/html"}});
  EXPECT_EQ(html->status, 503);
  EXPECT_NE(html->body.find("the build installs it"), std::string::npos) << html->body;
  // The same address answers in the form the Accept header asks for, and both forms carry the
  // status 503.
  auto json = client().Get("/api/docs/", {{"Accept", "application/json"}});
  EXPECT_EQ(body_json(json)["status_code"], 503);
  EXPECT_EQ(client().Get("/api/openapi")->status, 200);  // the rest works without it
}

TEST_F(ApiDescription, DocumentationPageUsesTheViewerServedByThisService) {
  write_text(viewer() / "swagger-ui.css", "body {}");
  write_text(viewer() / "swagger-ui-bundle.js", "var SwaggerUIBundle;");
  // This file exists beside the viewer files but must not be served; its 404 below shows that
  // being in the folder is not enough.
  write_text(viewer() / "package.json", "{}");
  auto page = client().Get("/api/docs/");
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // Everything the page loads is addressed relative to the page, so it comes from this service.
  std::regex reference("(src|href|url)[=:] *\"([^\"]*)\"");
  std::set<std::string> references;
  for (std::sregex_iterator it(page->body.begin(), page->body.end(), reference), end; it != end; ++it)
    references.insert((*it)[2]);
  EXPECT_EQ(references, (std::set<std::string>{"swagger-ui.css", "swagger-ui-bundle.js", "../openapi"}));

  auto css = client().Get("/api/docs/swagger-ui.css");
  ASSERT_EQ(css->status, 200);
  EXPECT_EQ(css->body, "body {}");
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(client().Get("/api/docs/swagger-ui-bundle.js")->status, 200);
  // Besides the unlisted file, these try the parent folder, once plainly and once with encoded
  // slashes.
  for (const char* path : {"/api/docs/package.json", "/api/docs/..", "/api/docs/..%2Fswagger-ui-dist%2Fpackage.json"})
    EXPECT_EQ(client().Get(path)->status, 404) << path;
}

// The viewer that the build installs has the files the page loads.
TEST(ApiDescriptionViewer, InstalledPackageHoldsTheFilesThePageLoads) {
  if (!node_available()) GTEST_SKIP() << "node is not on this machine: the build installs no viewer";
  auto viewer = velmora::web::api::viewer_dir(velmora::root_directory());
  for (const char* file : {"swagger-ui.css", "swagger-ui-bundle.js"})
    EXPECT_TRUE(fs::is_regular_file(viewer / file)) << viewer / file << " (the target velmora-node-tools installs it)";
}
