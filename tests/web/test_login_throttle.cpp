// Failed logins are throttled per user name and per client; password checks have threads of
// their own.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/web/service_fixture.hpp"
#include "web/velmora/crypto.hpp"

namespace velmora::web::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Checks login throttling on two levels: first the throttle alone with a clock the test moves,
// then a running service called from chosen loopback addresses. Failures count separately for the
// user name and for the client, and a login waits when either count is too high. The service tests
// read status, Retry-After and JSON body out of the raw answer text and advance clock_ rather than
// sleep. The last fixture turns to real time, with costly password checks queued behind one
// hashing thread.
TEST(LoginThrottleTest, WaitsBeginAfterFiveFailuresAndDoubleUpToFiveMinutes) {
  ManualClock clock;
  LoginThrottle throttle(clock.as_clock());
  // One entry per failure: the sixth gives 1 s, the fourteenth 256 s, and the fifteenth would give
  // 512 s but is held at 300 s.
  const std::chrono::seconds waits[] = {0s, 0s, 0s, 0s, 0s, 1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s};
  for (auto want : waits) {
    throttle.failed("alice", "127.0.0.1");
    EXPECT_EQ(throttle.wait("alice", "127.0.0.9"), want) << "by user name";
    EXPECT_EQ(throttle.wait("bob", "127.0.0.1"), want) << "by client";
    EXPECT_EQ(throttle.wait("bob", "127.0.0.9"), 0s);
    clock.advance(want);
    EXPECT_EQ(throttle.wait("alice", "127.0.0.1"), 0s) << "after waiting " << want.count() << " s";
  }
}

TEST(LoginThrottleTest, SuccessClearsAndQuietForgets) {
  ManualClock clock;
  LoginThrottle throttle(clock.as_clock());
  for (int i = 0; i < 6; ++i) throttle.failed("alice", "127.0.0.1");
  EXPECT_EQ(throttle.wait("alice", "127.0.0.1"), 1s);
  throttle.succeeded("alice", "127.0.0.1");
  EXPECT_EQ(throttle.wait("alice", "127.0.0.1"), 0s);
  // Had the count survived the success, this would be the seventh failure and the wait 2 s.
  throttle.failed("alice", "127.0.0.1");
  EXPECT_EQ(throttle.wait("alice", "127.0.0.1"), 0s) << "counting starts again";

  for (int i = 0; i < 5; ++i) throttle.failed("bob", "127.0.0.2");
  clock.advance(15min + 1s);
  // With the old five failures kept, this one would be the sixth and cost 1 s.
  throttle.failed("bob", "127.0.0.2");
  EXPECT_EQ(throttle.wait("bob", "127.0.0.2"), 0s) << "earlier failures are forgotten after 15 quiet minutes";
}

TEST(LoginThrottleTest, TrackedNamesAreBounded) {
  ManualClock clock;
  LoginThrottle throttle(clock.as_clock());
  for (std::size_t i = 0; i < kLoginTrackedKeys + 10; ++i) {
    throttle.failed("user" + std::to_string(i), "127.0.0.1");
    // Gives each failure its own time, so that it is clear which names are the oldest once the
    // limit is passed.
    clock.advance(1ms);
  }
  // The oldest names were let go; the newest are still counted.
  for (int i = 0; i < 5; ++i) throttle.failed("user" + std::to_string(kLoginTrackedKeys + 9), "127.0.0.3");
  // This name failed once in the loop and five times from a client with no other failures. The
  // sixth failure brings a wait only if the loop's entry was kept; five alone would give 0 s.
  EXPECT_GT(throttle.wait("user" + std::to_string(kLoginTrackedKeys + 9), "127.0.0.3"), 0s);
  EXPECT_LE(throttle.tracked(), kLoginTrackedKeys);
}

class ThrottledLoginTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    add_user("alice", "Sup3r-Secret-Pass");
    add_user("bob", "An0ther-Secret-Pass");
  }
  // POST login/ from a client address of 127.0.0.0/8; the status line and the answer.
  std::string login_from(const char* client, const std::string& name, const std::string& password,
                         const std::string& language = "en") {
    return raw_request(port(),
                       "POST /login/ HTTP/1.1\r\nHost: localhost\r\nAccept-Language: " + language +
                           "\r\nAuthorization: " + basic_header(name, password) +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                       client);
  }
  static int status_of(const std::string& answer) {
    // In "HTTP/1.1 401 ..." the code sits at offset 9. An answer too short to hold it gives -1, so
    // an empty answer fails the comparison instead of throwing.
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : -1;
  }
  static std::string retry_after(const std::string& answer) {
    auto at = answer.find("\r\nRetry-After: ");
    if (at == std::string::npos) return "";
    at += 15;
    return answer.substr(at, answer.find("\r\n", at) - at);
  }
  static Json body_of(const std::string& answer) {
    // With exceptions off, a body that is not JSON becomes a discarded value and simply compares
    // unequal.
    return Json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
  }
};

TEST_F(ThrottledLoginTest, AfterFiveFailuresLoginsWaitWith429AndRetryAfterThatGrows) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(status_of(login_from("127.0.0.1", "alice", "wrong")), 401) << i;

  auto refused = login_from("127.0.0.1", "alice", "Sup3r-Secret-Pass");
  EXPECT_EQ(status_of(refused), 429) << "the right password waits too";
  EXPECT_EQ(retry_after(refused), "1");
  EXPECT_EQ(body_of(refused),
            (Json{{"status_code", 429}, {"message", "Request was throttled. Expected available in 1 second."}}));

  // The refused attempt was not counted: the next wrong password is the seventh failure and leads
  // to 2 s, where an eighth would lead to 4 s.
  clock_.advance(1s);
  EXPECT_EQ(status_of(login_from("127.0.0.1", "alice", "wrong")), 401);
  auto german = login_from("127.0.0.1", "alice", "wrong", "de");
  EXPECT_EQ(retry_after(german), "2");
  EXPECT_EQ(body_of(german), (Json{{"status_code", 429},
                                   {"message", "Die Anfrage wurde gedrosselt. Erneut möglich in 2 Sekunden."}}));
  clock_.advance(2s);
  EXPECT_EQ(status_of(login_from("127.0.0.1", "alice", "Sup3r-Secret-Pass")), 200);
  EXPECT_EQ(status_of(login_from("127.0.0.1", "alice", "wrong")), 401) << "the success cleared the count";
}

TEST_F(ThrottledLoginTest, AnotherClientLogsInOnceTheWaitImposedBySomeoneElseIsOver) {
  for (int i = 0; i < 8; ++i) login_from("127.0.0.1", "alice", "guess-" + std::to_string(i));
  auto waiting = login_from("127.0.0.2", "alice", "Sup3r-Secret-Pass");
  ASSERT_EQ(status_of(waiting), 429);
  auto wait = std::stoi(retry_after(waiting));
  EXPECT_LE(wait, 4);
  clock_.advance(std::chrono::seconds(wait));
  EXPECT_EQ(status_of(login_from("127.0.0.2", "alice", "Sup3r-Secret-Pass")), 200);
  // The success cleared alice's name but not the count of 127.0.0.1. One more failure there renews
  // its wait, which then holds bob, who has no failures of his own.
  EXPECT_EQ(status_of(login_from("127.0.0.1", "carol", "guess")), 401);
  EXPECT_EQ(status_of(login_from("127.0.0.1", "bob", "An0ther-Secret-Pass")), 429) << "the guessing client's count stays";
}

TEST_F(ThrottledLoginTest, AClientGuessingManyNamesWaitsForAllOfThem) {
  // Each name fails just once, so only the client's count can reach six.
  for (const char* name : {"carol", "dave", "erin", "frank", "grace", "heidi"})
    EXPECT_EQ(status_of(login_from("127.0.0.5", name, "Sup3r-Secret-Pass")), 401) << name;
  EXPECT_EQ(status_of(login_from("127.0.0.5", "bob", "An0ther-Secret-Pass")), 429);
  EXPECT_EQ(status_of(login_from("127.0.0.6", "bob", "An0ther-Secret-Pass")), 200) << "other clients are not held";
}

TEST_F(ThrottledLoginTest, MalformedCredentialsAreNotCountedAsGuesses) {
  for (int i = 0; i < 10; ++i) {
    auto res = client().Post("/login/", {{"Authorization", "Basic !!!"}}, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  EXPECT_EQ(status_of(login_from("127.0.0.1", "alice", "Sup3r-Secret-Pass")), 200);
}

// Logins with the production-like cost of a password check, on one hashing thread.
class LoginBurstTest : public ServiceTest {
 protected:
  void configure(ServiceOptions& options) override {
    options.http.workers = 4;
    options.hashing_threads = 1;
    options.password_iterations = iterations_;
  }
  void SetUp() override {
    // About a tenth of a second per check on this machine.
    auto t0 = std::chrono::steady_clock::now();
    make_password_hash("calibration", 20'000);
    auto per_round = (std::chrono::steady_clock::now() - t0) / 20'000.0;
    // Dividing two durations gives a plain number. If 20'000 rounds take 10 ms, one takes 0.5 µs
    // and 0.1 s holds 200'000 iterations; the clamp bounds the result when the timing is extreme.
    iterations_ = std::clamp(static_cast<int>(0.1s / per_round), 20'000, 2'000'000);
    // Comes after the measurement because configure() passes iterations_ on to the service.
    ServiceTest::SetUp();
    add_user("alice", "Sup3r-Secret-Pass");
  }
  int iterations_ = 20'000;
};

TEST_F(LoginBurstTest, LoginsWaitingForTheirPasswordCheckHoldNoRequestWorker) {
  // 12 logins queue more than a second of hashing behind one thread; four workers would all
  // be taken if they waited for the checks themselves.
  std::atomic<int> answered{0};
  std::vector<std::thread> logins;
  logins.reserve(12);
  for (int i = 0; i < 12; ++i)
    logins.emplace_back([&] {
      auto c = client();
      c.set_read_timeout(120);  // the checks may crawl on a machine busy with other work
      auto res = c.Post("/login/", {{"Authorization", basic_header("alice", "wrong-password")}}, "", "application/json");
      if (res) ++answered;
    });
  std::this_thread::sleep_for(100ms);  // the logins are queued
  // Checks stay non-fatal until the threads are joined: an ASSERT that returned early would
  // destroy joinable threads, which calls std::terminate.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(version_served_within_a_second(port())) << i;
  EXPECT_LT(answered, 12) << "the checks were still running";
  for (auto& t : logins) t.join();
  EXPECT_EQ(answered, 12);
}

}  // namespace
}  // namespace velmora::web::testing
