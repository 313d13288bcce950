// Rules every request passes through: host check, cross-origin handling, exact paths,
// security headers, languages, error pages, bodies and the exception handler.
#include <gmock/gmock.h>

#include "common/errors.hpp"
#include "tests/web/service_fixture.hpp"
#include "web/velmora/messages.hpp"

namespace velmora::web::testing {
namespace {

using Json = nlohmann::ordered_json;

// Both sides are ordered_json, whose objects compare as ordered lists of pairs, so an answer with
// message before status_code would not be equal. The body must hold exactly these two keys.
Json common_body(int status, const std::string& message) { return Json{{"status_code", status}, {"message", message}}; }

TEST_F(ServiceTest, RequestsAddressedToLocalHostWithAnyPortAreServed) {
  // The port after the name is free: 8000, 3001 and 80 pass although the service listens on
  // port(). The last entry shows that the case of the name does not count.
  for (const char* host : {"localhost", "localhost:8000", "127.0.0.1", "127.0.0.1:3001", "LocalHost:80"}) {
    auto res = client().Get("/version/", {{"Host", host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << host;
  }
}

TEST_F(ServiceTest, RequestsAddressedToOtherHostsAreRefusedWith400) {
  // Near misses of the accepted names. The whole value has to fit, so a longer name that starts
  // with localhost, a neighbouring loopback address, an IPv6 literal, a port with a letter in it
  // and a user part before the host are all refused.
  for (const char* host : {"evil.example", "localhost.evil.example", "127.0.0.2", "[::1]:8000", "localhost:80x",
                           "0.0.0.0", "localhost@evil.example"}) {
    auto res = client().Get("/version/", {{"Host", host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << host;
    EXPECT_EQ(body_json(res), common_body(400, "Invalid request")) << host;
  }
}

TEST_F(ServiceTest, PreflightFromTheUserInterfaceIsAnsweredBeforeAuthentication) {
  // Browsers send preflights without credentials, so a 401 here would keep the user interface from
  // ever making the real call with its authorization header. No token is sent on purpose.
  auto res = client().Options("/api/", {{"Origin", "http://localhost:3000"},
                                        {"Access-Control-Request-Method", "GET"},
                                        {"Access-Control-Request-Headers", "authorization"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://localhost:3000");
  // Only part of the value is compared here and for the methods, so the service may allow further
  // headers and methods without breaking the test.
  EXPECT_THAT(res->get_header_value("Access-Control-Allow-Headers"), ::testing::HasSubstr("authorization"));
  EXPECT_THAT(res->get_header_value("Access-Control-Allow-Methods"), ::testing::HasSubstr("POST"));
  EXPECT_EQ(res->get_header_value("Access-Control-Expose-Headers"), "Content-Disposition, X-Config-Change-Count, X-Warnings");
}

TEST_F(ServiceTest, PreflightFromAnotherOriginGetsNoCorsPermission) {
  for (const char* origin : {"http://evil.example", "http://localhost:3001", "https://localhost:3000"}) {
    auto res = client().Options("/api/", {{"Origin", origin}, {"Access-Control-Request-Method", "GET"}});
    ASSERT_TRUE(res);
    // The refusal lies in the missing headers, not in the status: a browser that finds no
    // Access-Control-Allow-Origin does not send the actual request.
    EXPECT_EQ(res->status, 200) << origin;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << origin;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Methods")) << origin;
  }
}

TEST_F(ServiceTest, RequestFromTheUserInterfaceMayReadContentDisposition) {
  auto res = client().Get("/version/", {{"Origin", "http://localhost:3000"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://localhost:3000");
  // Scripts of another origin can read only a short standard set of response headers unless more
  // are exposed. Without this list the user interface could not see the file name of a download.
  EXPECT_EQ(res->get_header_value("Access-Control-Expose-Headers"), "Content-Disposition, X-Config-Change-Count, X-Warnings");
}

TEST_F(ServiceTest, RequestFromAnotherSiteIsRefusedBeforeItActs) {
  add_user("alice", "Sup3r-Secret-Pass");
  // The account exists and the password is right, so the 403 can only come from the Origin header.
  auto res = login("alice", "Sup3r-Secret-Pass", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(body_json(res), common_body(403, "The resource was not found"));
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  // The status alone would not tell whether the login ran and its answer was merely replaced. A
  // count of zero shows that no token was issued.
  EXPECT_EQ(service().tokens().live_tokens(service().accounts().find("alice")->id), 0);
}

TEST_F(ServiceTest, StateChangingRequestsFromAnotherSiteAreRefused) {
  // The lambda runs at once, so that the account is created before a token is requested for it.
  auto token = [&] {
    add_user("bob", "An0ther-Secret-Pass");
    return token_for("bob", "An0ther-Secret-Pass");
  }();
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    // Written as raw text so that one loop covers all four methods and sees the exact bytes of the
    // answer. The token is valid, which rules out missing credentials as the cause of the refusal.
    auto raw = raw_request(port(), std::string(method) +
                                       " /logoutall/ HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n"
                                       "Authorization: Bearer " + token + "\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(raw, ::testing::StartsWith("HTTP/1.1 403")) << method;
    // Connection: close makes the body the last thing received, so the end of the raw text can be
    // compared with the full JSON.
    EXPECT_THAT(raw, ::testing::EndsWith(R"({"status_code":403,"message":"The resource was not found"})")) << method;
    EXPECT_THAT(raw, ::testing::Not(::testing::HasSubstr("Access-Control-Allow-Origin"))) << method;
  }
  // Checked after the loop, so a single one of the four requests that had ended the session would
  // show up here as a refused token.
  EXPECT_EQ(client().Get("/api/", bearer(token))->status, 200) << "the token was not revoked";
}

TEST_F(ServiceTest, ReadsFromAnotherSiteAreAnsweredWithoutCorsPermission) {
  add_user("bob", "An0ther-Secret-Pass");
  auto token = token_for("bob", "An0ther-Secret-Pass");
  struct Case {
    const char* method;
    const char* path;
    httplib::Headers extra;
  };
  const Case cases[] = {
      {"GET", "/version/", {}},
      {"HEAD", "/version/", {}},
      {"GET", "/locale/discover", {}},
      {"GET", "/locale/translation/de", {}},
      {"HEAD", "/locale/", {}},
      {"GET", "/api/", bearer(token)},
  };
  // Browsers send the literal text null for origins they keep opaque, such as sandboxed frames. It
  // must be treated like any other foreign origin.
  for (const char* origin : {"http://evil.example", "null", "http://localhost:3001"}) {
    for (const auto& c : cases) {
      // Each round needs its own copy: the headers are a multimap, so adding to the shared case
      // would pile up several Origin entries from one round to the next.
      auto headers = c.extra;
      headers.emplace("Origin", origin);
      auto res = std::string(c.method) == "HEAD" ? client().Head(c.path, headers) : client().Get(c.path, headers);
      ASSERT_TRUE(res) << c.method << " " << c.path;
      EXPECT_EQ(res->status, 200) << c.method << " " << c.path << " from " << origin;
      EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.path << " from " << origin;
      if (std::string(c.method) == "HEAD") {
        EXPECT_EQ(res->body, "") << c.path;
        // A HEAD answer carries no body but describes the one a GET would return, so it must not
        // announce a length of zero.
        EXPECT_NE(res->get_header_value("Content-Length"), "0") << c.path;
      }
    }
  }
}

TEST_F(ServiceTest, RequestFromTheServicesOwnPagesIsAccepted) {
  // The origin has to be built at run time because it contains the port of the running service. A
  // page from the same origin needs no cross-origin permission, hence no Allow header is expected.
  auto own = "http://127.0.0.1:" + std::to_string(port());
  auto res = client().Get("/version/", {{"Origin", own}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
}

TEST_F(ServiceTest, PathsMustMatchARouteExactlyWithoutRedirects) {
  // Variants of real routes with a slash missing, added or doubled, or with other letter case, and
  // one unknown name. The last is below /api/ and sent without a token, yet gets 404 and not 401,
  // so the route is looked up before credentials are checked.
  for (const char* path : {"/locale/discover/", "/version", "/login", "/api", "/version//", "//version/",
                           "/locale/locales/de/", "/VERSION/", "/api/unknown/"}) {
    auto res = client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(body_json(res), common_body(404, "The resource was not found")) << path;
    // A server that corrects slashes would point to the proper spelling here; clients have to send
    // the exact path themselves.
    EXPECT_FALSE(res->has_header("Location")) << path;
  }
}

TEST_F(ServiceTest, EveryAnswerRefusesSniffingAndFraming) {
  // One path that succeeds, one without a route and one refused for missing credentials, so the
  // headers must be set on error answers as well.
  for (const char* path : {"/version/", "/nowhere", "/api/"}) {
    auto res = client().Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << path;
  }
}

TEST_F(ServiceTest, ErrorPagesAreHtmlOnlyWhenTheAcceptHeaderBeginsWithTextHtml) {
  auto html = client().Get("/nowhere", {{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}});
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 404);
  EXPECT_THAT(html->get_header_value("Content-Type"), ::testing::StartsWith("text/html"));
  EXPECT_THAT(html->body, ::testing::HasSubstr("<h1>Not Found (404)</h1>"));

  // The second entry does name text/html, but not first, and still gets JSON: the position in the
  // header decides, not the mere presence.
  for (const char* accept : {"application/json", "application/json, text/html", "*/*"}) {
    auto res = client().Get("/nowhere", {{"Accept", accept}});
    ASSERT_TRUE(res);
    EXPECT_EQ(body_json(res), common_body(404, "The resource was not found")) << accept;
  }

  // Sent raw because httplib's client adds an Accept header of its own when none is given. This
  // covers a request that has none at all.
  auto raw = raw_request(port(), "GET /nowhere HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(raw, ::testing::StartsWith("HTTP/1.1 404"));
  EXPECT_THAT(raw, ::testing::EndsWith(R"({"status_code":404,"message":"The resource was not found"})"));

  // The path is a valid route, so the 400 comes from the host check, which must choose between
  // HTML and JSON in the same way as a missing page.
  auto bad_host = client().Get("/version/", {{"Host", "evil.example"}, {"Accept", "text/html"}});
  ASSERT_TRUE(bad_host);
  EXPECT_EQ(bad_host->status, 400);
  EXPECT_THAT(bad_host->body, ::testing::HasSubstr("<h1>Bad Request (400)</h1>"));
}

TEST_F(ServiceTest, MessagesFollowTheAcceptLanguageOfTheRequest) {
  struct Case {
    const char* accept_language;
    const char* message;
    const char* content_language;
  };
  // Regions are ignored and weights decide, not the order: in the third row de-AT with 0.9 beats
  // en with 0.5 although it comes later, and counts as de. When no listed language is available,
  // as with French and Italian, English is used.
  const Case cases[] = {
      {"de", "Die Ressource wurde nicht gefunden", "de"},
      {"de-DE,de;q=0.9,en;q=0.8", "Die Ressource wurde nicht gefunden", "de"},
      {"en;q=0.5, de-AT;q=0.9", "Die Ressource wurde nicht gefunden", "de"},
      {"en-US,en;q=0.9", "The resource was not found", "en"},
      {"fr-FR, it", "The resource was not found", "en"},
      {"", "The resource was not found", "en"},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // The empty row stands for a request without the header, so nothing is added for it.
    if (*c.accept_language) headers.emplace("Accept-Language", c.accept_language);
    auto res = client().Get("/nowhere", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(body_json(res)["message"], c.message) << c.accept_language;
    EXPECT_EQ(res->get_header_value("Content-Language"), c.content_language) << c.accept_language;
  }
  // The same choice of language has to reach the refusal for missing credentials and the HTML
  // page, which take their texts by other paths.
  auto api = client().Get("/api/", {{"Accept-Language", "de"}});
  EXPECT_EQ(body_json(api)["message"], "Anmeldedaten fehlen.");
  auto html = client().Get("/nowhere", {{"Accept-Language", "de"}, {"Accept", "text/html"}});
  EXPECT_THAT(html->body, ::testing::HasSubstr("<h1>Nicht gefunden (404)</h1>"));
}

// Endpoints that fail on purpose, one per row of the exception handler's table.
class DerivedKeyError : public KeyError {
 public:
  using KeyError::KeyError;
};

void add_failing_routes(Service& service) {
  // The kind in the path picks the exception, so one route serves the whole table in
  // EachKindOfFailureGetsItsStatusAndMessage. A new branch needs a row there too.
  auto fail = [](Request& request) -> Response {
    const auto& kind = request.params.at("kind");
    if (kind == "permission") throw ApiError(403, msg::kPermissionDenied);
    if (kind == "argument") throw ArgumentError(101, "Comport parameter is wrong.");
    if (kind == "file") throw FileError(302, "File not found");
    // Thrown without a text, to test the fallback: the answer then uses the class name and reads
    // ERROR 204: TransmissionError.
    if (kind == "transmission") throw TransmissionError(204);
    if (kind == "data") throw DataError(402, "SIGO device has active DIP switches");
    if (kind == "key") throw KeyError("This device does not exist");
    if (kind == "derived-key") throw DerivedKeyError("Derived lookup");
    if (kind == "value") throw ValueError("Value 300 out of range");
    if (kind == "timeout") throw TimeoutError("No answer from COM3");
    if (kind == "hart") throw CommandError();
    if (kind == "plain") throw std::runtime_error("Something else failed");
    // Reached for kinds not listed above. An int is not a std::exception and has no message, so
    // the handler can only answer with a generic 500.
    throw 42;
  };
  // Public access lets the tests call the routes without logging in, so that a failure reaches the
  // exception handler and is not hidden by a 401.
  service.router().add({"test/fail/<kind>/", {"GET"}, Access::Public, fail, "Fail"});
  service.router().add({"test/echo/", {"POST"}, Access::Public,
                        [](Request& request) { return Response::json(request.json()); }, "Echo"});
}

class ExceptionHandlerTest : public ServiceTest {
 protected:
  // The routes are handed to start as a callback. The nullopt leaves the service without a version
  // text, which is why a later test expects api_version to be null.
  void SetUp() override { start(false, std::nullopt, add_failing_routes); }
};

TEST_F(ExceptionHandlerTest, EachKindOfFailureGetsItsStatusAndMessage) {
  struct Case {
    const char* kind;
    int status;
    const char* message;
  };
  // Coded errors get their number in front, so 101 becomes ERROR 101: and the text. KeyError gives
  // 404 but a class derived from it gives 400, so the exact type counts and a plain catch of the
  // base class would break that row.
  const Case cases[] = {
      {"permission", 403, "You do not have permission to perform this action."},
      {"argument", 503, "ERROR 101: Comport parameter is wrong."},
      {"file", 400, "ERROR 302: File not found"},
      {"transmission", 400, "ERROR 204: TransmissionError"},
      {"data", 400, "ERROR 402: SIGO device has active DIP switches"},
      {"key", 404, "This device does not exist"},
      {"derived-key", 400, "Derived lookup"},
      {"value", 400, "Value 300 out of range"},
      {"timeout", 400, "No answer from COM3"},
      {"hart", 400, "Command error in HART-transmission"},
      {"plain", 400, "Something else failed"},
      {"unknown", 500, "Internal server error"},
  };
  for (const auto& c : cases) {
    // HTML is asked for on purpose. Where a route was matched the answer stays JSON, unlike the
    // page for /nowhere.
    auto res = client().Get(std::string("/test/fail/") + c.kind + "/", {{"Accept", "text/html"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.kind;
    EXPECT_EQ(body_json(res), common_body(c.status, c.message)) << c.kind << ": a REST endpoint answers JSON";
  }
  // This message comes from the message table and is therefore translated; the texts written
  // directly in the throw statements have no such entry.
  auto german = client().Get("/test/fail/permission/", {{"Accept-Language", "de"}});
  EXPECT_EQ(body_json(german)["message"], "Sie sind nicht berechtigt, diese Aktion durchzuführen.");
}

TEST_F(ExceptionHandlerTest, BodiesThatAreNotJsonAreRefused) {
  // The good case comes first, to show that the route really parses and returns a body, so the
  // refusals below are due to their input.
  auto echo = client().Post("/test/echo/", R"({"a":[1,2]})", "application/json");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(echo->body, R"({"a":[1,2]})");

  // The content is not JSON either, but the answer is 415 and not a parse error: the media type is
  // judged before the body is parsed.
  auto text = client().Post("/test/echo/", "a=1", "text/plain");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->status, 415);
  EXPECT_EQ(body_json(text), common_body(415, "Unsupported media type \"text/plain\" in request."));

  auto broken = client().Post("/test/echo/", "{\"a\": ", "application/json");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  // Only the start is fixed, because the rest of the message describes the position and kind of
  // the syntax error.
  EXPECT_THAT(body_json(broken)["message"].get<std::string>(), ::testing::StartsWith("JSON parse error - "));
}

TEST_F(ExceptionHandlerTest, OversizedBodiesAreRefusedWith413) {
  // One byte over the limit for bodies held in memory, the smallest size that must be refused. The
  // type is right, so only the size can be the cause.
  std::string big(kMaxMemoryBodyBytes + 1, ' ');
  auto res = client().Post("/test/echo/", big, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(body_json(res), common_body(413, "The request body is too large."));

  std::string huge(kMaxBodyBytes + 1, ' ');
  auto refused = client().Post("/test/echo/", huge, "application/json");
  // When the connection is cut during sending, the client has no answer to show and the result is
  // empty. That is accepted; an answer that does arrive must be the usual 413.
  if (refused) {  // the server may close before the client has sent everything
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(body_json(refused), common_body(413, "The request body is too large."));
  }
  // A refused upload must not take the service down or block it for the next caller.
  auto after = client().Get("/version/");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(ExceptionHandlerTest, UnreadBodiesDoNotDisturbTheNextRequestOnTheConnection) {
  auto c = client();
  // Both requests have to share one connection. With a new connection for the second one,
  // leftovers of the first body could not disturb it and the test would prove nothing.
  c.set_keep_alive(true);
  // If the 100000 bytes stayed unread on the connection, the server would take them for the start
  // of the next request, and the GET below would fail.
  auto first = c.Post("/logout/", std::string(100000, 'x'), "text/plain");  // refused before the body is read
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 401);
  auto second = c.Get("/version/");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, R"({"api_version":null})");
}

TEST_F(ServiceTest, UnknownMethodsAreAnsweredWithTheCommonBody) {
  // BREW is no method the server knows, so the request itself is invalid and gets 400. PUT below
  // is a known method that this route does not offer, which gives 405 with the method named.
  auto raw = raw_request(port(), "BREW /version/ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(raw, ::testing::StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(raw, ::testing::HasSubstr(R"({"status_code":400,"message":"Invalid request"})"));
  auto put = client().Put("/version/", "", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  EXPECT_EQ(body_json(put), common_body(405, "Method \"PUT\" not allowed."));
}

}  // namespace
}  // namespace velmora::web::testing
