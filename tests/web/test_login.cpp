// Login with HTTP Basic, bearer tokens and their rules, logout and logoutall.
#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/web/service_fixture.hpp"
#include "web/velmora/crypto.hpp"

namespace velmora::web::testing {
namespace {

using namespace std::chrono_literals;

// Two accounts exist before each test body runs, so that limits and logouts can be checked for one
// user without touching the other. The base SetUp has to run first, since add_user works on what
// it prepares.
class LoginTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    add_user("alice", "Sup3r-Secret-Pass");
    add_user("bob", "An0ther-Secret-Pass");
  }
  // Gives -1 when no answer came back, so a lost connection fails the status comparison instead of
  // dereferencing an empty result. A call that succeeds counts as a use of the token and can move
  // its expiry, so it is not a passive probe.
  int get_api(const std::string& token) {
    auto res = client().Get("/api/", bearer(token));
    return res ? res->status : -1;
  }
};

TEST_F(LoginTest, LoginWithBasicCredentialsReturnsExpiryAndTokenForTenMinutes) {
  auto res = login("alice", "Sup3r-Secret-Pass");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto body = body_json(res);
  ASSERT_TRUE(body.is_object());
  // The names are collected in the order the body lists them. Sorted by name they would be expiry,
  // role, token, so the comparison pins the order as well as the set.
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"expiry", "token", "role"}));
  EXPECT_TRUE(std::regex_match(body["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(body["expiry"], format_timestamp(clock_.now() + 10min));
  EXPECT_EQ(body["expiry"], "2023-11-14T22:23:20Z");  // the fixture clock starts at 1'700'000'000 s
  ASSERT_TRUE(service().accounts().find("alice")->last_login);
}

TEST_F(LoginTest, LoginRefusesMissingOrMalformedCredentialsWith401) {
  struct Case {
    std::string authorization;
    std::string message;
  };
  // The rows go from no usable Basic header, through malformed ones, to well-formed headers with
  // wrong credentials. An unknown user gets the same message as a wrong password, so the answer
  // does not tell which names exist. The last row encodes a name without a colon, and so without a
  // password part.
  const Case cases[] = {
      {"", "Authentication credentials were not provided."},
      {"Bearer 0123456789abcdef", "Authentication credentials were not provided."},
      {"Basic", "Invalid basic header. No credentials provided."},
      {"Basic YWxpY2U6 eA==", "Invalid basic header. Credentials string should not contain spaces."},
      {"Basic !!!not-base64!!!", "Invalid basic header. Credentials not correctly base64 encoded."},
      {basic_header("alice", "wrong-password"), "Invalid username/password."},
      {basic_header("nobody", "Sup3r-Secret-Pass"), "Invalid username/password."},
      {basic_header("alice' OR '1'='1", "x' OR '1'='1"), "Invalid username/password."},
      {"Basic " + base64_encode("alice"), "Invalid username/password."},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // An empty string stands for a request without the header, not for a header with an empty
    // value.
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    auto res = client().Post("/login/", headers, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << c.authorization;
    EXPECT_EQ(body_json(res), (nlohmann::ordered_json{{"status_code", 401}, {"message", c.message}})) << c.authorization;
    EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Basic realm=\"api\"");
  }
  // None of the refused attempts, including those that name alice, may leave a token behind.
  EXPECT_EQ(service().tokens().live_tokens(service().accounts().find("alice")->id), 0);
}

TEST_F(LoginTest, ApiRefusesRequestsWithoutValidBearerToken) {
  auto token = token_for("alice", "Sup3r-Secret-Pass");
  struct Case {
    std::string authorization;
    std::string message;
  };
  // Another scheme counts as no credentials at all, even when it carries a live token or the right
  // password. Only a Bearer header gets as far as the checks of its form and then of its token.
  // The row of 64 letters has the shape of a real token but was never issued.
  const Case cases[] = {
      {"", "Authentication credentials were not provided."},
      {"Token " + token, "Authentication credentials were not provided."},
      {basic_header("alice", "Sup3r-Secret-Pass"), "Authentication credentials were not provided."},
      {"Bearer", "Invalid token header. No credentials provided."},
      {"Bearer " + token + " extra", "Invalid token header. Token string should not contain spaces."},
      {"Bearer garbage", "Invalid token."},
      {"Bearer " + std::string(64, 'a'), "Invalid token."},
      {"Bearer " + TokenStore::digest(token), "Invalid token."},  // the stored digest is no token
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    auto res = client().Get("/api/", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << c.authorization;
    EXPECT_EQ(body_json(res), (nlohmann::ordered_json{{"status_code", 401}, {"message", c.message}})) << c.authorization;
    EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer");
  }
}

TEST_F(LoginTest, ApiRootWithValidTokenIsAnEmptyListing) {
  auto token = token_for("alice", "Sup3r-Secret-Pass");
  auto res = client().Get("/api/", bearer(token));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{}");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
}

TEST_F(LoginTest, TokenExpiresTenMinutesAfterItsLastUse) {
  auto token = token_for("alice", "Sup3r-Secret-Pass");
  // Counted in seconds from the login, the use at 599 moves the expiry to 1199 and the use at 1198
  // moves it to 1798. The last request comes at 1799, one second too late.
  clock_.advance(9min + 59s);
  EXPECT_EQ(get_api(token), 200);  // renews
  clock_.advance(9min + 59s);
  EXPECT_EQ(get_api(token), 200);
  clock_.advance(10min + 1s);
  EXPECT_EQ(get_api(token), 401);
  EXPECT_FALSE(service().tokens().stored_expiry(token)) << "an expired token is deleted";
}

TEST_F(LoginTest, TokenIsStillValidAtTheExactExpiryInstant) {
  auto token = token_for("alice", "Sup3r-Secret-Pass");
  // The limit is inclusive: a use at exactly ten minutes still passes and renews the token for ten
  // more. One microsecond beyond that new expiry is then enough to be refused.
  clock_.advance(10min);
  EXPECT_EQ(get_api(token), 200);
  clock_.advance(10min + 1us);
  EXPECT_EQ(get_api(token), 401);
}

TEST_F(LoginTest, StoredExpiryIsRewrittenOnlyWhenItMovesByMoreThanTenSeconds) {
  auto t0 = clock_.now();
  auto token = token_for("alice", "Sup3r-Secret-Pass");
  EXPECT_EQ(service().tokens().stored_expiry(token), t0 + 10min);

  // A use at 5 s would move the expiry from 600 s to 605 s after t0. That is not more than ten
  // seconds, so the stored value stays and the use costs no write.
  clock_.advance(5s);
  EXPECT_EQ(get_api(token), 200);
  EXPECT_EQ(service().tokens().stored_expiry(token), t0 + 10min) << "moved by 5 s only";

  clock_.advance(5s);
  EXPECT_EQ(get_api(token), 200);
  EXPECT_EQ(service().tokens().stored_expiry(token), t0 + 10min) << "moved by exactly 10 s";

  // At 11 s the new expiry would be 611 s against the stored 600 s, a move of 11 s, so it is
  // written.
  clock_.advance(1s);
  EXPECT_EQ(get_api(token), 200);
  EXPECT_EQ(service().tokens().stored_expiry(token), t0 + 11s + 10min);

  // Uses that were not written do not extend the life of the token.
  clock_.advance(9s);
  EXPECT_EQ(get_api(token), 200);
  // The use at 20 s would have given 620 s, only 9 s beyond the stored 611 s, and was not written.
  // This request comes at 612 s: refused by the stored expiry, though the unwritten one would
  // still have covered it.
  clock_.advance(10min - 8s);
  EXPECT_EQ(get_api(token), 401);
}

TEST_F(LoginTest, SixthLoginIsRefusedWhileFiveTokensAreLive) {
  std::vector<std::string> tokens;
  tokens.reserve(5);
  for (int i = 0; i < 5; ++i) tokens.push_back(token_for("alice", "Sup3r-Secret-Pass"));
  auto refused = login("alice", "Sup3r-Secret-Pass");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(body_json(refused),
            (nlohmann::ordered_json{{"status_code", 403},
                                    {"message", "Maximum amount of tokens allowed per user exceeded."}}));
  EXPECT_FALSE(token_for("bob", "An0ther-Secret-Pass").empty()) << "the limit is per user";

  // Alice holds five tokens here, so the login after this one succeeds only because the logout
  // brought her down to four.
  ASSERT_EQ(client().Post("/logout/", bearer(tokens[0]), "", "application/json")->status, 204);
  EXPECT_FALSE(token_for("alice", "Sup3r-Secret-Pass").empty()) << "a logout frees a place";

  // Expired tokens must not count towards the limit, even though no request has presented them
  // since they ran out.
  clock_.advance(10min + 1s);  // every token of alice expires unused
  EXPECT_FALSE(token_for("alice", "Sup3r-Secret-Pass").empty());
}

// A closed tab's token ends a short while after the tab said it went (its place is free for
// a new log-in then); the same tab reloaded uses it again before, and it lives on.
TEST_F(LoginTest, TheTokenOfAClosedTabEndsAfterAShortGraceUnlessAReloadUsesIt) {
  // The token travels as the plain text body, without an Authorization header. The answer is 204
  // whatever the body holds, so the status does not show whether a token was recognised; the
  // checks below have to look at the tokens themselves.
  auto closing = [&](const std::string& body) {
    auto res = client().Post("/logout/closing/", body, "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
  };
  std::vector<std::string> tokens;
  tokens.reserve(5);
  for (int i = 0; i < 5; ++i) tokens.push_back(token_for("alice", "Sup3r-Secret-Pass"));

  closing(tokens[0]);  // closed
  closing(tokens[1]);  // reloaded: used again within the grace
  // One second before the grace ends, both closed tokens are still live. The use of tokens[1] here
  // gives it back a full ten minutes, while tokens[0] is left to run out.
  clock_.advance(kClosedTabGrace - 1s);
  auto reloaded = clock_.now();
  EXPECT_EQ(get_api(tokens[1]), 200);
  EXPECT_EQ(login("alice", "Sup3r-Secret-Pass")->status, 403) << "still live during the grace";
  clock_.advance(2s);
  EXPECT_EQ(get_api(tokens[0]), 401);
  EXPECT_EQ(get_api(tokens[1]), 200);
  // The use just above came 2 s after the reload, too small a move to be written, so the expiry
  // still counts from the reload.
  EXPECT_EQ(service().tokens().stored_expiry(tokens[1]), reloaded + 10min);
  EXPECT_FALSE(token_for("alice", "Sup3r-Secret-Pass").empty()) << "the closed tab's place is free";

  // Anything but a token changes nothing.
  for (const auto& body : std::vector<std::string>{"", "x", tokens[2] + "0", std::string(64, 'g')}) closing(body);
  // Had one of these bodies shortened tokens[2], it would be dead by now; the body with one
  // character appended would catch a match on the leading part alone. The token was last renewed
  // at login, so this check needs twice the grace plus 2 s to fit within ten minutes.
  clock_.advance(kClosedTabGrace + 1s);
  EXPECT_EQ(get_api(tokens[2]), 200);
}

TEST_F(LoginTest, ConcurrentLoginsNeverExceedTheTokenLimit) {
  // Eight threads count their answers at once, hence the atomics. If checking the limit and adding
  // the token were separate steps, two logins could both see four tokens and both succeed; exactly
  // five may pass.
  std::atomic<int> ok{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto res = login("alice", "Sup3r-Secret-Pass");
      if (res && res->status == 200) ++ok;
      else if (res && res->status == 403) ++refused;
      else ++other;
    });
  }
  // The threads hold references to the counters, so all of them must end before the totals are
  // read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 5);
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(other, 0);
}

TEST_F(LoginTest, LogoutDeletesOnlyTheTokenOfTheRequest) {
  auto a = token_for("alice", "Sup3r-Secret-Pass");
  auto b = token_for("alice", "Sup3r-Secret-Pass");
  auto res = client().Post("/logout/", bearer(a), "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(get_api(a), 401);
  EXPECT_EQ(get_api(b), 200);
  // A second logout with the same token is refused like any other request with a dead token.
  EXPECT_EQ(client().Post("/logout/", bearer(a), "", "application/json")->status, 401);
}

TEST_F(LoginTest, LogoutAllDeletesEveryTokenOfTheUserOnly) {
  auto a = token_for("alice", "Sup3r-Secret-Pass");
  auto b = token_for("alice", "Sup3r-Secret-Pass");
  auto c = token_for("bob", "An0ther-Secret-Pass");
  auto res = client().Post("/logoutall/", bearer(a), "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(get_api(a), 401);
  EXPECT_EQ(get_api(b), 401);
  EXPECT_EQ(get_api(c), 200);
}

TEST_F(LoginTest, LogoutRoutesRequireAToken) {
  for (const char* path : {"/logout/", "/logoutall/"}) {
    auto res = client().Post(path, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << path;
  }
}

TEST_F(LoginTest, DatabaseHoldsOnlyDigestsOfTokensAndHashesOfPasswords) {
  auto token = token_for("alice", "Sup3r-Secret-Pass");
  {
    // This is a second connection to the file the running service uses. The inner block closes it
    // and its statements before the raw bytes are read.
    SQLite::Database db(service().settings().database_path().string());
    SQLite::Statement q(db, "SELECT digest FROM auth_token");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), sha256_hex(token));
    SQLite::Statement p(db, "SELECT password FROM auth_user WHERE username = 'alice'");
    ASSERT_TRUE(p.executeStep());
    EXPECT_TRUE(p.getColumn(0).getString().starts_with("pbkdf2_sha256$1000$"));
  }
  std::string bytes;
  // In write-ahead mode SQLite keeps recent commits in the "-wal" file until a checkpoint, so
  // searching the main file alone could miss them. If that file does not exist, the stream adds
  // nothing.
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(service().settings().database_path().string() + suffix, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    bytes += all.str();
  }
  EXPECT_EQ(bytes.find(token), std::string::npos);
  EXPECT_EQ(bytes.find("Sup3r-Secret-Pass"), std::string::npos);
}

TEST_F(LoginTest, LoginAcceptsOnlyPost) {
  // The credentials are valid, so the refusal can only come from the method.
  auto res = client().Get("/login/", {{"Authorization", basic_header("alice", "Sup3r-Secret-Pass")}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  EXPECT_EQ(body_json(res)["message"], "Method \"GET\" not allowed.");
  EXPECT_EQ(res->get_header_value("Allow"), "POST, OPTIONS");
}

}  // namespace
}  // namespace velmora::web::testing
