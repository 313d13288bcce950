// The security log: failed, throttled and refused logins and account changes, one line each in
// the form the shipped fail2ban filter matches, never with a password or token.
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/web/service_fixture.hpp"
#include "tests/web/service_program.hpp"
#include "test_paths.hpp"
#include "web/velmora/security_log.hpp"

namespace velmora::web::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The lines of a text that begin with "SECURITY: ".
std::vector<std::string> security_lines(const std::string& text) {
  // The prefix must stand at the very start of a line, so a "SECURITY: " quoted further along, as
  // in a user name, is not counted as an entry of its own.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SECURITY: ", 0) == 0) lines.push_back(line);
  return lines;
}

// The failregex of the shipped fail2ban filter, with <HOST> as fail2ban reads it for an
// address (one group).
std::regex fail2ban_regex() {
  // Reads the filter from the source tree, so the tests follow the file as shipped. If several
  // lines start with "failregex = " (12 characters), the last one wins; continuation lines are not
  // read.
  std::ifstream in(velmora_source_dir() / "packaging" / "fail2ban" / "velmora-service.conf");
  std::string line, pattern;
  while (std::getline(in, line))
    if (line.rfind("failregex = ", 0) == 0) pattern = line.substr(12);
  EXPECT_FALSE(pattern.empty());
  // Turning "(?:" into "(" makes each such group a numbered one, which shifts the group numbers.
  // banned_host therefore takes the last group, and the filter must have no group after <HOST>.
  pattern = std::regex_replace(pattern, std::regex("\\(\\?:"), "(");
  pattern = std::regex_replace(pattern, std::regex("<HOST>"), "([0-9A-Fa-f.:]+)");
  return std::regex(pattern);
}

// The address fail2ban takes from a line, or "" when the filter does not match it.
std::string banned_host(const std::string& line) {
  // Static, so the filter is read and compiled once, on the first call.
  static const std::regex filter = fail2ban_regex();
  std::smatch m;
  if (!std::regex_search(line, m, filter)) return "";
  // size() counts the whole match as well as the groups. With one group ahead of the address it is
  // 3, and index 2 is the address.
  return m[m.size() - 1].str();
}

TEST(SecurityLogTest, EventsAreOneLineEachWithTheClientBeforeTheQuotedUser) {
  std::ostringstream out;
  SecurityLog log(out);
  log.login_failed("127.0.0.1", "alice");
  log.login_throttled("::1", "alice");
  log.token_refused("127.0.0.2", "bob", "token limit");
  log.account_changed(AccountChange::Created, "127.0.0.1", "carol", "alice");
  log.account_changed(AccountChange::PasswordChanged, kCommandLineClient, "carol", "root");
  log.account_changed(AccountChange::Deleted, kCommandLineClient, "carol", "velmora");
  // A name chosen to break the line or to pose as an address stays inside its quotes.
  log.login_failed("127.0.0.1", "x\" client=10.9.8.7\nSECURITY: login failed client=10.9.8.6 user=\"\\\xc3\xa4");
  // A client holding a space is put in quotes, while plain addresses stay bare; an empty user
  // still shows as "".
  log.login_failed("a b", "");
  EXPECT_EQ(out.str(),
            "SECURITY: login failed client=127.0.0.1 user=\"alice\"\n"
            "SECURITY: login throttled client=::1 user=\"alice\"\n"
            "SECURITY: token refused client=127.0.0.2 user=\"bob\" reason=\"token limit\"\n"
            "SECURITY: account created client=127.0.0.1 user=\"carol\" by=\"alice\"\n"
            "SECURITY: password changed client=command-line user=\"carol\" by=\"root\"\n"
            "SECURITY: account deleted client=command-line user=\"carol\" by=\"velmora\"\n"
            "SECURITY: login failed client=127.0.0.1 user=\"x\\\" client=10.9.8.7\\x0aSECURITY: login failed "
            "client=10.9.8.6 user=\\\"\\\\\\xc3\\xa4\"\n"
            "SECURITY: login failed client=\"a b\" user=\"\"\n");
}

TEST(SecurityLogTest, TheFail2banFilterTakesTheClientOfFailedAndThrottledLoginsOnly) {
  struct Case {
    const char* line;
    const char* host;  // "": not matched
  };
  // The third line carries a second client= inside the quoted user, and the address ahead of it
  // must win. A refused token, an account change and a line with another prefix yield no address,
  // so none of them leads to a ban.
  const Case cases[] = {
      {"SECURITY: login failed client=127.0.0.1 user=\"alice\"", "127.0.0.1"},
      {"SECURITY: login throttled client=::1 user=\"alice\"", "::1"},
      {R"(SECURITY: login failed client=127.0.0.3 user="x\" client=10.9.8.7")", "127.0.0.3"},
      {R"(SECURITY: token refused client=127.0.0.2 user="bob" reason="token limit")", ""},
      {R"(SECURITY: account created client=127.0.0.1 user="carol" by="alice")", ""},
      {"INFO: login failed client=127.0.0.1 user=\"alice\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(banned_host(c.line), c.host) << c.line;
}

// Sends logins to a running service whose security log goes into log_, and gathers each token
// handed out so that a test can search the log for it.
class SecurityLogServiceTest : public ServiceTest {
 protected:
  void configure(ServiceOptions& options) override { options.security_log = &log_; }
  void SetUp() override {
    ServiceTest::SetUp();
    add_user("alice", kPassword);
  }
  // Sends the login as a raw request so that the test can choose the client address, which the log
  // and the throttling then see. Returns the HTTP status, or -1 when the answer is too short to
  // hold one.
  int login_status(const char* client, const std::string& name, const std::string& password) {
    auto answer = raw_request(port(),
                              "POST /login/ HTTP/1.1\r\nHost: localhost\r\nAuthorization: " +
                                  basic_header(name, password) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                              client);
    // The searched text is 9 characters long, so the token runs from at + 9 to the next quote.
    // Refused logins have no such text and add nothing.
    if (auto at = answer.find(R"("token":")"); at != std::string::npos)
      tokens_.push_back(answer.substr(at + 9, answer.find('"', at + 9) - at - 9));
    // "HTTP/1.1 " takes 9 characters, so the three digits from index 9 are the status: "HTTP/1.1
    // 429" gives 429.
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : -1;
  }
  static constexpr const char* kPassword = "Sup3r-Secret-Pass";
  std::ostringstream log_;
  std::vector<std::string> tokens_;
};

TEST_F(SecurityLogServiceTest, FailedThrottledAndTokenRefusedLoginsAreLoggedWithoutSecrets) {
  EXPECT_EQ(login_status("127.0.0.4", "alice", "guess-1"), 401);
  EXPECT_EQ(login_status("127.0.0.4", "mallory", "guess-2"), 401);
  // Guesses 3 to 7 are five failures from one address; after them even the right password gets
  // 429.
  for (int i = 3; i <= 7; ++i) EXPECT_EQ(login_status("127.0.0.5", "alice", "guess-" + std::to_string(i)), 401);
  EXPECT_EQ(login_status("127.0.0.5", "alice", kPassword), 429);
  // Moves the manual clock on without waiting, so that the failures above do not hold up the
  // logins that follow.
  clock_.advance(std::chrono::minutes(20));
  // Uses up the user's token limit. The next login has the right password too, but gets 403 and is
  // logged as a refused token, not as a failed login.
  for (int i = 0; i < kTokenLimitPerUser; ++i) EXPECT_EQ(login_status("127.0.0.6", "alice", kPassword), 200);
  EXPECT_EQ(login_status("127.0.0.6", "alice", kPassword), 403);

  auto lines = security_lines(log_.str());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "SECURITY: login failed client=127.0.0.4 user=\"alice\"",
                       "SECURITY: login failed client=127.0.0.4 user=\"mallory\"",
                       "SECURITY: login failed client=127.0.0.5 user=\"alice\"",
                       "SECURITY: login failed client=127.0.0.5 user=\"alice\"",
                       "SECURITY: login failed client=127.0.0.5 user=\"alice\"",
                       "SECURITY: login failed client=127.0.0.5 user=\"alice\"",
                       "SECURITY: login failed client=127.0.0.5 user=\"alice\"",
                       "SECURITY: login throttled client=127.0.0.5 user=\"alice\"",
                       "SECURITY: token refused client=127.0.0.6 user=\"alice\" reason=\"token limit\"",
                   }));
  // Joining the filtered lines again must give the whole log, which shows that no line lacks the
  // prefix and that successful logins leave no entry.
  EXPECT_EQ(log_.str(), [&] {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }()) << "the security log holds nothing else";
  // Must stop the test on a mismatch, since front() and back() below need a token to be there.
  ASSERT_EQ(tokens_.size(), static_cast<std::size_t>(kTokenLimitPerUser));
  // "guess-" is the common start of all the wrong passwords, so one search covers them all.
  for (const auto& secret : {std::string(kPassword), std::string("guess-"), tokens_.front(), tokens_.back()})
    EXPECT_THAT(log_.str(), Not(HasSubstr(secret)));
}

TEST(SecurityLogCommandTest, AccountCommandsLogEachChangeWithTheSystemUserAndNoPassword) {
  TempBaseDir dir;
  auto base = " --base-dir " + dir.path().string();
  // The name of the effective user, which the program is expected to log as by=.
  auto me = user_name(::geteuid());
  struct Case {
    std::string args;
    std::string input;
    std::string line;  // "": nothing logged
  };
  // The order matters, as the rows share one base directory: carol is created, changed and
  // deleted, so the second deletion finds no account and logs nothing. The password 12345 for dave
  // leaves no entry either.
  const Case cases[] = {
      {"createuser carol" + base, "Carol-Pass-4711", "SECURITY: account created client=command-line user=\"carol\""},
      {"createuser dave" + base, "12345", ""},
      {"changepassword carol" + base, "Carol-Pass-4712", "SECURITY: password changed client=command-line user=\"carol\""},
      {"listusers" + base, "", ""},
      {"deleteuser carol" + base, "", "SECURITY: account deleted client=command-line user=\"carol\""},
      {"deleteuser carol" + base, "", ""},
  };
  for (const auto& c : cases) {
    auto [status, out] = run_service_program(c.args, c.input);
    auto lines = security_lines(out);
    if (c.line.empty()) {
      EXPECT_THAT(lines, ::testing::IsEmpty()) << c.args;
    } else {
      EXPECT_EQ(status, 0) << c.args << "\n" << out;
      // The name goes through the log's own quoting, so the comparison holds for a system user
      // whose name needs escaping.
      EXPECT_EQ(lines, std::vector<std::string>{c.line + " by=" + quoted_log_text(me)}) << c.args;
    }
    // Every text contains the empty string, so without this guard the rows with no input would
    // fail.
    if (!c.input.empty()) {
      EXPECT_THAT(out, Not(HasSubstr(c.input))) << c.args;
    }
  }
}

}  // namespace
}  // namespace velmora::web::testing
