// The administration site of debug mode: staff login with a session cookie, forms protected
// against cross-site request forgery, user management.
#include <gmock/gmock.h>

#include <map>
#include <regex>

#include "tests/web/service_fixture.hpp"
#include "web/velmora/admin.hpp"

namespace velmora::web::testing {
namespace {

using ::testing::HasSubstr;

// A browser's view of the site: its cookies and the last form token it saw.
class Browser {
 public:
  // The browser holds no open connection. What carries over from one request to the next is the
  // cookie jar and the last token seen, so the order of get() and post() calls matters to the
  // server's checks.
  explicit Browser(int port) : port_(port) {}

  httplib::Result get(const std::string& path) { return keep(client().Get(path, headers())); }
  // The form is taken by value because the token is added to it. Params is a multimap, so emplace
  // would put a second token beside one the caller has already given; tests that send their own
  // token therefore pass false. Before a page with a form has been fetched, csrf_ is empty and an
  // empty field goes out.
  httplib::Result post(const std::string& path, httplib::Params form, bool with_token = true) {
    if (with_token) form.emplace(std::string(kCsrfField), csrf_);
    return keep(client().Post(path, headers(), form));
  }
  std::string cookie(const std::string& name) const {
    auto it = cookies_.find(name);
    // An absent cookie and one with an empty value both read as "", which is what the tests for a
    // missing session rely on.
    return it == cookies_.end() ? "" : it->second;
  }
  void set_cookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
  const std::string& csrf() const { return csrf_; }

 private:
  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }
  httplib::Headers headers() const {
    std::string jar;
    // The jar {a: 1, b: 2} becomes the single header value "a=1; b=2", in name order because the
    // map is sorted.
    for (const auto& [name, value] : cookies_) {
      if (!jar.empty()) jar += "; ";
      jar += name;
      jar += '=';
      jar += value;
    }
    httplib::Headers h{{"Accept", "text/html"}};
    if (!jar.empty()) h.emplace("Cookie", jar);
    return h;
  }
  httplib::Result keep(httplib::Result res) {
    // A failed connection has no response to read cookies from, so it is passed on as it is.
    // Callers that use -> on the result expect the request to have got through.
    if (!res) return res;
    // One response may set several cookies, each in a header of its own, so the whole range is
    // read and not just the first entry.
    for (auto [it, end] = res->headers.equal_range("Set-Cookie"); it != end; ++it) {
      std::smatch m;
      // Takes the name up to the first equals sign and the value up to the first semicolon: "a=1;
      // HttpOnly" gives a and 1. The attributes are not kept.
      if (!std::regex_search(it->second, m, std::regex("^([^=]+)=([^;]*)"))) continue;
      // A lifetime of zero is how a server deletes a cookie. Storing it instead would leave an
      // entry that is sent again with the next request.
      if (it->second.find("Max-Age=0") != std::string::npos) cookies_.erase(m[1]);
      else cookies_[m[1]] = m[2];
    }
    std::smatch m;
    // A page without a form leaves the earlier token in place, so a post can follow a page that
    // shows none.
    if (std::regex_search(res->body, m, std::regex("name=\"csrfmiddlewaretoken\" value=\"([^\"]+)\""))) csrf_ = m[1];
    return res;
  }

  int port_;
  std::map<std::string, std::string> cookies_;
  std::string csrf_;
};

class AdminTest : public ServiceTest {
 protected:
  void SetUp() override {
    // True selects debug mode. Without it the admin pages answer 404, as the test on the plain
    // ServiceTest below shows.
    start(true);
    add_user("admin", "Adm1n-Secret-Pass", true);
    // The last argument is the staff flag. This account has a valid password but no staff rights,
    // and it is also the one that tests change and delete.
    add_user("worker", "W0rker-Secret-Pass", false);
  }
  // A browser logged in as the staff member.
  Browser logged_in() {
    Browser b(port());
    // The login form has to be fetched first: it brings the cookie and the matching token, without
    // which the post is refused with 403.
    b.get("/admin/login/");
    auto res = b.post("/admin/login/", {{"username", "admin"}, {"password", "Adm1n-Secret-Pass"}});
    EXPECT_EQ(res->status, 302);
    b.get("/admin/");
    return b;
  }
  // Dereferences the lookup without a check, so the account must exist. Tests that delete the user
  // have to fetch the id beforehand.
  std::string user_id(const std::string& name) { return std::to_string(service().accounts().find(name)->id); }
};

TEST_F(ServiceTest, AdministrationSiteExistsOnlyInDebugMode) {
  auto res = client().Get("/admin/login/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_F(AdminTest, StaffLogInWithASignedSessionCookie) {
  Browser b(port());
  auto anonymous = b.get("/admin/");
  // The client does not follow redirects by default, so the 302 and its target can be seen here.
  EXPECT_EQ(anonymous->status, 302);
  EXPECT_EQ(anonymous->get_header_value("Location"), "/admin/login/");

  auto form = b.get("/admin/login/");
  EXPECT_EQ(form->status, 200);
  EXPECT_FALSE(b.csrf().empty());
  EXPECT_FALSE(b.cookie(std::string(kCsrfCookie)).empty());

  auto res = b.post("/admin/login/", {{"username", "admin"}, {"password", "Adm1n-Secret-Pass"}});
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/admin/");
  // This reads the first Set-Cookie header, so both attributes below are checked on the same
  // cookie.
  auto set_cookie = res->get_header_value("Set-Cookie");
  EXPECT_THAT(set_cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(set_cookie, HasSubstr("SameSite=Lax"));

  auto list = b.get("/admin/");
  EXPECT_EQ(list->status, 200);
  EXPECT_THAT(list->body, HasSubstr("<td>worker</td>"));
  EXPECT_EQ(list->get_header_value("X-Frame-Options"), "DENY");
}

TEST_F(AdminTest, LoginIsRefusedForWrongPasswordsAndNonStaff) {
  // The second pair has the right password for its account, so only the missing staff flag can
  // cause the refusal. Both cases must show the same text.
  for (auto [name, password] : {std::pair{"admin", "wrong"}, std::pair{"worker", "W0rker-Secret-Pass"}}) {
    Browser b(port());
    b.get("/admin/login/");
    auto res = b.post("/admin/login/", {{"username", name}, {"password", password}});
    // A refused login shows the form again with 200; a successful one redirects with 302.
    EXPECT_EQ(res->status, 200) << name;
    EXPECT_THAT(res->body, HasSubstr("Please enter the correct username and password for a staff account.")) << name;
    EXPECT_TRUE(b.cookie(std::string(kSessionCookie)).empty()) << name;
  }
}

TEST_F(AdminTest, FormsWithoutTheRightTokenAreRefused) {
  Browser b(port());
  b.get("/admin/login/");
  // Name and password are correct and the cookie is present, so the 403 comes from the absent
  // token alone.
  auto missing = b.post("/admin/login/", {{"username", "admin"}, {"password", "Adm1n-Secret-Pass"}}, false);
  EXPECT_EQ(missing->status, 403);
  EXPECT_THAT(missing->body, HasSubstr("CSRF verification failed. Request aborted."));
  auto wrong = b.post("/admin/login/",
                      {{"username", "admin"}, {"password", "Adm1n-Secret-Pass"}, {std::string(kCsrfField), "forged"}},
                      false);
  EXPECT_EQ(wrong->status, 403);

  // A token that belongs to another browser's cookie does not fit this one.
  Browser other(port());
  other.get("/admin/login/");
  // The token is a genuine one issued by the server, but it was paired with the cookie of the
  // other browser.
  auto foreign = b.post("/admin/login/", {{"username", "admin"},
                                          {"password", "Adm1n-Secret-Pass"},
                                          {std::string(kCsrfField), other.csrf()}},
                        false);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_TRUE(b.cookie(std::string(kSessionCookie)).empty());

  auto session = logged_in();
  // Being logged in is not enough: the session cookie goes along, yet the deletion must fail and
  // the account must remain.
  auto forged_delete = session.post("/admin/users/" + user_id("worker") + "/delete/", {}, false);
  EXPECT_EQ(forged_delete->status, 403);
  EXPECT_TRUE(service().accounts().find("worker"));
}

TEST_F(AdminTest, TamperedOrExpiredSessionsAreNotAccepted) {
  auto b = logged_in();
  auto session = b.cookie(std::string(kSessionCookie));
  ASSERT_FALSE(session.empty());
  auto tampered = session;
  // Swaps the first character for one that is sure to differ: an 'e' becomes 'f', anything else
  // becomes 'e'.
  tampered[0] = tampered[0] == 'e' ? 'f' : 'e';
  b.set_cookie(std::string(kSessionCookie), tampered);
  EXPECT_EQ(b.get("/admin/")->status, 302);

  // The untouched cookie must work again, which shows that the altered character caused the
  // redirect.
  b.set_cookie(std::string(kSessionCookie), session);
  EXPECT_EQ(b.get("/admin/")->status, 200);
  // The test clock is moved one second past the lifetime, so expiry is reached without waiting.
  clock_.advance(kSessionLifetime + std::chrono::seconds(1));
  EXPECT_EQ(b.get("/admin/")->status, 302);
}

TEST_F(AdminTest, StaffCreateUsersThatPassThePasswordChecks) {
  auto b = logged_in();
  b.get("/admin/users/add/");
  auto weak = b.post("/admin/users/add/", {{"username", "carol"}, {"password1", "carol123"}, {"password2", "carol123"}});
  EXPECT_EQ(weak->status, 200);
  EXPECT_THAT(weak->body, HasSubstr("The password is too similar to the username."));
  EXPECT_FALSE(service().accounts().find("carol"));

  // The first password is the one accepted further down, so the mismatch is the only thing wrong
  // here. The apostrophe is expected in its HTML-escaped form.
  auto mismatch = b.post("/admin/users/add/",
                         {{"username", "carol"}, {"password1", "C4rol-Secret-Pass"}, {"password2", "other"}});
  EXPECT_THAT(mismatch->body, HasSubstr("The two password fields didn&#x27;t match."));

  auto ok = b.post("/admin/users/add/", {{"username", "carol"},
                                         {"password1", "C4rol-Secret-Pass"},
                                         {"password2", "C4rol-Secret-Pass"},
                                         {"is_staff", "on"}});
  EXPECT_EQ(ok->status, 200);
  EXPECT_THAT(ok->body, HasSubstr("The user &quot;carol&quot; was added."));
  auto carol = service().accounts().find("carol");
  ASSERT_TRUE(carol);
  EXPECT_TRUE(carol->is_staff);
  // Beyond the stored record, this checks that the new account can obtain a token with its
  // password.
  EXPECT_FALSE(token_for("carol", "C4rol-Secret-Pass").empty());
}

TEST_F(AdminTest, StaffChangePasswordsAndDeleteUsers) {
  auto b = logged_in();
  // Read while the worker still exists, because the last step needs the id of the deleted account.
  auto id = user_id("worker");
  b.get("/admin/users/" + id + "/password/");
  auto changed = b.post("/admin/users/" + id + "/password/",
                        {{"password1", "N3w-Worker-Pass"}, {"password2", "N3w-Worker-Pass"}});
  EXPECT_EQ(changed->status, 200);
  EXPECT_TRUE(service().accounts().check_credentials("worker", "N3w-Worker-Pass"));

  b.get("/admin/users/" + id + "/delete/");
  // The form is empty but for the token that post() adds.
  auto deleted = b.post("/admin/users/" + id + "/delete/", {});
  EXPECT_EQ(deleted->status, 200);
  EXPECT_FALSE(service().accounts().find("worker"));
  EXPECT_EQ(b.get("/admin/users/" + id + "/delete/")->status, 404);
}

TEST_F(AdminTest, ChangingAPasswordEndsTheSessionsOpenedWithTheOldOne) {
  auto b = logged_in();
  // The password changes behind the browser's back. Its cookie is the same and the clock has not
  // moved, so the redirect can only come from the change.
  service().accounts().set_password("admin", "Chang3d-Elsewhere");
  EXPECT_EQ(b.get("/admin/")->status, 302);
}

TEST_F(AdminTest, PagesFollowTheBrowserLanguage) {
  // Sent without a Browser, so no cookie can influence the language. The regional tag de-DE has to
  // lead to the plain "de" catalogue.
  auto res = client().Get("/admin/login/", {{"Accept-Language", "de-DE"}});
  ASSERT_TRUE(res);
  EXPECT_THAT(res->body, HasSubstr("Velmora-Verwaltung"));
  EXPECT_THAT(res->body, HasSubstr("<html lang=\"de\">"));
}

}  // namespace
}  // namespace velmora::web::testing
