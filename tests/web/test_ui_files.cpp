// The listener of the browser interface: which paths give which files, with which headers,
// and the REST service's cross-origin permission following the interface's port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/util.hpp"
#include "tests/web/service_fixture.hpp"
#include "web/velmora/ui_files.hpp"

namespace velmora::web {
namespace {

namespace fs = std::filesystem;

// Builds a small interface folder inside a temporary base directory, with a readable file beside
// it that must stay out of reach. Most tests call ui_response() directly and need no socket; the
// tests over HTTP use the same folder.
class UiFilesTest : public ::testing::Test {
 protected:
  UiFilesTest() {
    fs::create_directories(dir_ / "assets");
    fs::create_directories(base_.root() / "secret");
    write(dir_ / "index.html", "<!doctype html><div id=app></div>");
    // The part taken as the hash is the eight characters BF-Xw1T4, which contain a hyphen
    // themselves. A rule that looked only behind the last hyphen would miss this name, and the
    // file would lose its long caching.
    write(dir_ / "assets" / "index-BF-Xw1T4.js", "console.log(1)");
    write(dir_ / "assets" / "plain.css", "body{}");
    write(dir_ / "favicon.svg", "<svg/>");
    write(base_.root() / "secret" / "key", "secret");
    // The link has the name of a hashed asset and its target exists, so a 404 for it can only come
    // from refusing links, not from a missing file or an odd name.
    fs::create_symlink(base_.root() / "secret" / "key", dir_ / "assets" / "linked-AAAAAAAA.js");
  }

  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // test reads it.
  static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  // Fills in just the parts of a request head that the tests vary. 8123 is the port of the REST
  // service, which turns up again in config.json and in the security policy.
  Response get(const std::string& path, const std::string& host = "localhost:3000", const std::string& method = "GET") {
    RequestHead head;
    head.method = method;
    head.path = path;
    head.target = path;
    head.headers = {{"Host", host}};
    return ui_response(dir_, head, 8123);
  }

  // Compares the name exactly, including case, and takes the first match. An absent header gives
  // an empty text, which is how the tests check that one was not sent.
  static std::string header(const Response& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return "";
  }

  testing::TempBaseDir base_;
  // Initialised from base_, so it has to stay declared after it.
  fs::path dir_ = base_.root() / "webui";
};

struct PathCase {
  // A std::string and not a char pointer, because one case has a zero byte in the middle: 25
  // characters of a valid asset path, the zero and ".png" make the length of 30 given there.
  std::string path;
  int status;
  const char* body;           // "" to skip
  const char* cache_control;  // "" for none
};

// A path without a file extension counts as a route of the application and gets the page, which is
// why "/assets" answers 200 while "/assets/" answers 404. Only a hashed name may be cached for a
// year, since new content gets a new name; the page and plain names have to be checked again with
// the server.
TEST_F(UiFilesTest, ServesOnlyTheBuiltFilesWithCachingForHashedAssetsAlone) {
  const PathCase cases[] = {
      {"/", 200, "<!doctype html><div id=app></div>", "no-cache"},
      {"/index.html", 200, "<!doctype html><div id=app></div>", "no-cache"},
      {"/assets/index-BF-Xw1T4.js", 200, "console.log(1)", "public, max-age=31536000, immutable"},
      {"/assets/plain.css", 200, "body{}", "no-cache"},
      {"/favicon.svg", 200, "<svg/>", "no-cache"},
      // Routes of the application get the page.
      {"/devices/zr", 200, "<!doctype html><div id=app></div>", "no-cache"},
      // Missing files, folders, parents, separators, hidden names and links are not served.
      {"/missing.png", 404, "", ""},
      {"/assets/missing-AAAAAAAA.js", 404, "", ""},
      {"/assets/", 404, "", ""},
      {"/assets", 200, "<!doctype html><div id=app></div>", "no-cache"},
      {"/assets/../index.html", 404, "", ""},
      {"/assets/sub/index-BF-Xw1T4.js", 404, "", ""},
      {"/assets/..\\index.html", 404, "", ""},
      {"/../secret/key", 404, "", ""},
      {"/assets/.hidden", 404, "", ""},
      {"/assets/linked-AAAAAAAA.js", 404, "", ""},
      {std::string("/assets/index-BF-Xw1T4.js\0.png", 30), 404, "", ""},
  };
  for (const auto& c : cases) {
    auto r = get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (*c.body) {
      EXPECT_EQ(r.body, c.body) << c.path;
    }
    EXPECT_EQ(header(r, "Cache-Control"), c.cache_control) << c.path;
  }
}

TEST_F(UiFilesTest, NamesTheContentTypesOfTheBuild) {
  EXPECT_EQ(get("/").content_type, "text/html; charset=utf-8");
  EXPECT_EQ(get("/assets/index-BF-Xw1T4.js").content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/assets/plain.css").content_type, "text/css; charset=utf-8");
  EXPECT_EQ(get("/favicon.svg").content_type, "image/svg+xml");
}

// No config.json lies in the folder: the answer is made from the service port passed to
// ui_response(), and it must not be cached, as the port can change.
TEST_F(UiFilesTest, TellsThePageTheAddressOfTheService) {
  auto r = get("/config.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json({{"api", "http://localhost:8123/"}}));
  EXPECT_EQ(header(r, "Cache-Control"), "no-cache");
}

// The policy is checked on a page, a script and a 404 alike. The service runs on another port and
// so is another origin for the browser, which is why connect-src and img-src have to name it
// beside 'self'.
TEST_F(UiFilesTest, EveryAnswerCarriesAStrictContentSecurityPolicy) {
  for (const char* path : {"/", "/assets/index-BF-Xw1T4.js", "/missing.png"}) {
    auto csp = header(get(path), "Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << path;
    // The semicolon belongs to the check: it shows that the directive ends after 'self' and admits
    // no further source.
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << path;
    EXPECT_NE(csp.find("connect-src 'self' http://localhost:8123;"), std::string::npos) << path;
    EXPECT_NE(csp.find("img-src 'self' data: http://localhost:8123;"), std::string::npos) << path;
    // Covers 'unsafe-inline' and 'unsafe-eval' in one search.
    EXPECT_EQ(csp.find("unsafe"), std::string::npos) << path;
    EXPECT_EQ(header(get(path), "X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(UiFilesTest, RefusesOtherHostsAndMethodsThatChangeSomething) {
  EXPECT_EQ(get("/", "127.0.0.1:3000").status, 200);
  EXPECT_EQ(get("/", "evil.example:3000").status, 400);
  EXPECT_EQ(get("/", "").status, 400);
  auto post = get("/", "localhost:3000", "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(header(post, "Allow"), "GET, HEAD");
}

TEST_F(UiFilesTest, SaysSoWhenTheInterfaceIsNotBuilt) {
  // Without the page the answer is 503 rather than 404, and its text names what has to be built.
  fs::remove(dir_ / "index.html");
  auto r = get("/");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("velmora-ui"), std::string::npos);
}

TEST_F(UiFilesTest, ServesOverHttpOnLoopback) {
  UiServer server(dir_, 8123);
  // Port 0 lets the system choose a free port. Binding comes before the thread starts, so the
  // client below already knows the number.
  int port = server.bind(0);
  std::thread thread([&] { server.run(); });
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/assets/index-BF-Xw1T4.js");
  // A request with a body is answered from its head; the body is never taken in.
  auto post = client.Post("/", std::string(1 << 20, 'x'), "text/plain");
  // Stopping and joining come before the assertions: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  server.stop();
  thread.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "console.log(1)");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
}

// The build leaves a gzip copy NAME.gz beside the page's text files; the listener sends it as
// it lies. Here the copies hold marker bytes, so that the answer shows which file went out.
class CompressedUiFilesTest : public UiFilesTest {
 protected:
  // Runs after the base constructor, which has already created the folders and the plain files.
  CompressedUiFilesTest() {
    write(dir_ / "index.html.gz", "packed page");
    write(dir_ / "assets" / "index-BF-Xw1T4.js.gz", "packed script");
    write(dir_ / "assets" / "gone-AAAAAAAA.js.gz", "a copy without its file");
  }
  // Adds each value as a header field of its own instead of joining them, so that the case with
  // "br" and "gzip" in separate fields is really tested.
  Response get_encoded(const std::string& path, const std::vector<std::string>& accept_encoding) {
    RequestHead head;
    head.method = "GET";
    head.path = path;
    head.target = path;
    head.headers = {{"Host", "localhost:3000"}};
    for (const auto& value : accept_encoding) head.headers.emplace_back("Accept-Encoding", value);
    return ui_response(dir_, head, 8123);
  }
};

TEST_F(CompressedUiFilesTest, SendsTheGzipCopyToBrowsersThatAcceptGzipAndThePlainFileOtherwise) {
  struct Case {
    // Names compare without regard to case, and x-gzip counts as gzip. A quality of 0 refuses, and
    // a refusal that names gzip outweighs a following "*".
    std::vector<std::string> accept_encoding;  // one entry per header field
    bool packed;
  } cases[] = {
      {{}, false},
      {{"gzip, deflate, br, zstd"}, true},  // what Chromium and Firefox send
      {{"gzip"}, true},
      {{"GZip"}, true},
      {{"x-gzip"}, true},
      {{"br;q=1.0, gzip;q=0.5"}, true},
      {{"gzip;q=0.001"}, true},
      {{"*"}, true},
      {{"br", "gzip"}, true},
      {{"identity"}, false},
      {{"deflate, br"}, false},
      {{"gzip;q=0"}, false},
      {{"gzip; q=0.000, *"}, false},
      {{"*;q=0"}, false},
      {{"gzipped"}, false},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& v : c.accept_encoding) what += "[" + v + "]";
    SCOPED_TRACE(what.empty() ? "no Accept-Encoding" : what);
    auto script = get_encoded("/assets/index-BF-Xw1T4.js", c.accept_encoding);
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, c.packed ? "packed script" : "console.log(1)");
    EXPECT_EQ(header(script, "Content-Encoding"), c.packed ? "gzip" : "");
    // Sent with the plain answer too. Otherwise a cache could keep one form and hand it to a
    // browser that asked for the other.
    EXPECT_EQ(header(script, "Vary"), "Accept-Encoding");
    // The type is that of the script, not of a gzip archive; only Content-Encoding tells of the
    // packing.
    EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(header(script, "Cache-Control"), "public, max-age=31536000, immutable");
    // The route has no file of its own, so the copy has to be looked up for index.html and not for
    // the requested path.
    for (const char* page_path : {"/", "/index.html", "/devices/zr"}) {
      auto page = get_encoded(page_path, c.accept_encoding);
      EXPECT_EQ(page.body, c.packed ? "packed page" : "<!doctype html><div id=app></div>") << page_path;
      EXPECT_EQ(header(page, "Content-Encoding"), c.packed ? "gzip" : "") << page_path;
      EXPECT_EQ(page.content_type, "text/html; charset=utf-8") << page_path;
    }
  }
  // A file without a copy goes out as it is, and the answer does not vary; a copy without its
  // file is no file of the build.
  auto style = get_encoded("/assets/plain.css", {"gzip"});
  EXPECT_EQ(style.body, "body{}");
  EXPECT_EQ(header(style, "Content-Encoding"), "");
  EXPECT_EQ(header(style, "Vary"), "");
  EXPECT_EQ(get_encoded("/assets/gone-AAAAAAAA.js", {"gzip"}).status, 404);
}

TEST_F(CompressedUiFilesTest, TheListenerSendsCompressedAndPlainAnswersOverHttp) {
  UiServer server(dir_, 8123);
  int port = server.bind(0);
  std::thread thread([&] { server.run(); });
  // Raw text over a socket shows the answer as sent, without a client library that might unpack
  // the body or add its own Accept-Encoding.
  auto exchange = [&](const std::string& extra) {
    return testing::raw_request(port, "GET /assets/index-BF-Xw1T4.js HTTP/1.1\r\nHost: localhost:3000\r\n" + extra +
                                          "Connection: close\r\n\r\n");
  };
  auto packed = exchange("Accept-Encoding: gzip, deflate\r\n");
  auto plain = exchange("");
  server.stop();
  thread.join();
  // Header names do not depend on case, so the searches run on a lowered copy; the body is
  // compared in the untouched text.
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  EXPECT_NE(lower(packed).find("\r\ncontent-encoding: gzip\r\n"), std::string::npos) << packed;
  EXPECT_NE(lower(packed).find("\r\nvary: accept-encoding\r\n"), std::string::npos) << packed;
  // "packed script" has 13 characters: the length is that of the copy, not of the 14 characters in
  // the plain file.
  EXPECT_NE(lower(packed).find("\r\ncontent-length: 13\r\n"), std::string::npos) << packed;
  EXPECT_TRUE(packed.ends_with("\r\n\r\npacked script")) << packed;
  EXPECT_EQ(lower(plain).find("content-encoding"), std::string::npos) << plain;
  EXPECT_NE(lower(plain).find("\r\nvary: accept-encoding\r\n"), std::string::npos) << plain;
  EXPECT_TRUE(plain.ends_with("\r\n\r\nconsole.log(1)")) << plain;
}

TEST(UiDirectory, ComesFromTheOptionElseFromTheProgramsDataFolder) {
  EXPECT_EQ(find_ui_dir("/opt/ui"), fs::path("/opt/ui"));
  EXPECT_EQ(find_ui_dir(""), root_directory() / "webui");
}

// The interface moved to another port: the service admits that origin across origins, and no
// longer the default one.
class MovedUiServiceTest : public testing::ServiceTest {
 protected:
  // Uses ui_origin() just as the interface does for its own address, so the test would notice if
  // the two disagreed about the form of an origin.
  void configure_settings(Settings& settings) override { settings.cors_origin = ui_origin(3456); }
};

TEST_F(MovedUiServiceTest, AdmitsTheOriginOfTheMovedInterfaceOnly) {
  auto moved = client().Get("/version/", {{"Origin", "http://localhost:3456"}});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->get_header_value("Access-Control-Allow-Origin"), "http://localhost:3456");
  // The request is still answered; only the permission header is absent, and it is then the
  // browser that withholds the answer from the page.
  auto old = client().Get("/version/", {{"Origin", "http://localhost:3000"}});
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->has_header("Access-Control-Allow-Origin"));
}

}  // namespace
}  // namespace velmora::web
