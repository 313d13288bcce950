/*
 * Renders the user management pages under /admin/ and handles their forms. The route handlers
 * share one AdminSite, which keeps no per-browser state: the CSRF nonce and the session travel in
 * cookies, and begin() turns them into a Visit at the start of each request. A handler then checks
 * the staff member, verifies the form token on a POST, changes the account and reports it to
 * ctx_.security, and finishes through done(), which attaches the pending cookies. Sessions are
 * signed JSON payloads that are checked against the account store again whenever a request
 * presents one.
 */
#include "web/velmora/admin.hpp"

#include <fmt/format.h>

#include <memory>

#include "web/velmora/crypto.hpp"
#include "web/velmora/messages.hpp"
#include "web/velmora/service.hpp"

namespace velmora::web {

// The MAC covers the purpose, a colon and the encoded payload, so a value signed for one purpose
// does not verify under another. The base64url alphabet has no dot, which leaves the dot free as
// the separator.
std::string sign_value(std::string_view secret, std::string_view purpose, std::string_view payload) {
  auto encoded = base64_encode(payload, true);
  auto mac = hmac_sha256(secret, std::string(purpose) + ":" + encoded);
  return encoded + "." + base64_encode(mac, true);
}

// Recomputes the MAC over the text before the last dot and decodes the payload only once the two
// MACs match. The comparison is between encoded texts, so both sides must use the same base64
// variant as sign_value. Gives nullopt when there is no dot or the MAC differs.
std::optional<std::string> unsign_value(std::string_view secret, std::string_view purpose, std::string_view value) {
  auto dot = value.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto encoded = value.substr(0, dot);
  auto mac = base64_encode(hmac_sha256(secret, std::string(purpose) + ":" + std::string(encoded)), true);
  if (!constant_time_equal(mac, value.substr(dot + 1))) return std::nullopt;
  return base64_decode(encoded, true);
}

// Walks the items between semicolons and returns the first whose name matches exactly. With "a=1;
// b=2" and name "b", the first item "a=1" ends at 3, the scan resumes at 4, and " b=2" loses its
// leading space before the comparison.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto end = header.find(';', pos);
    // The last item has no semicolon; pos then becomes size + 1, which ends the loop.
    if (end == std::string_view::npos) end = header.size();
    auto item = header.substr(pos, end - pos);
    pos = end + 1;
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // Splits at the first equals sign, so a value may itself contain more of them. An item without
    // one is skipped.
    auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
  }
  return std::nullopt;
}

namespace {

// Each purpose is mixed into its HMAC input, which keeps the three uses of the one secret key
// apart. Changing a text invalidates the values already handed out under it.
constexpr std::string_view kSessionPurpose = "velmora.admin.session";
constexpr std::string_view kCsrfPurpose = "velmora.admin.csrf";
constexpr std::string_view kPasswordPurpose = "velmora.admin.password";
constexpr std::string_view kTokenAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

class AdminSite {
 public:
  explicit AdminSite(const ServiceContext& ctx) : ctx_(ctx) {}

  // Per-request state: the browser's CSRF nonce and the logged-in staff member.
  struct Visit {
    // A reference, so a Visit must not outlive the request it was made for.
    Request& request;
    std::string nonce;
    // True when this request brought no usable nonce cookie, so no form the browser holds can
    // match it.
    bool new_nonce = false;
    std::optional<User> staff;
    // Set-Cookie headers waiting for done() to move them into the response.
    HeaderList cookies;
  };

  // Must run first in a handler, since the token check and the page builders rely on the nonce
  // chosen here. A nonce cookie that is missing or not exactly 32 characters long is replaced, and
  // the new one is queued for the response.
  Visit begin(Request& request) {
    Visit v{request, {}, false, std::nullopt, {}};
    auto cookies = request.header("Cookie");
    if (auto nonce = cookie_value(cookies, kCsrfCookie); nonce && nonce->size() == 32) {
      v.nonce = *nonce;
    } else {
      v.nonce = random_string(32, kTokenAlphabet);
      v.new_nonce = true;
      v.cookies.emplace_back("Set-Cookie",
                             fmt::format("{}={}; Path=/admin/; HttpOnly; SameSite=Lax", kCsrfCookie, v.nonce));
    }
    // staff stays empty for a missing, expired or otherwise refused session; the handlers decide
    // whether that means a redirect.
    if (auto session = cookie_value(cookies, kSessionCookie)) v.staff = session_user(*session);
    return v;
  }

  // POST requests must carry the form token that belongs to the browser's nonce cookie.
  std::multimap<std::string, std::string> checked_form(Visit& v) {
    // Call this before any change is made: it throws CsrfFailure instead of returning when the
    // token is missing or wrong. The expected token is recomputed from the nonce, so nothing has
    // to be stored between showing a form and receiving it.
    auto form = v.request.form();
    auto it = form.find(std::string(kCsrfField));
    if (v.new_nonce || it == form.end() || !constant_time_equal(it->second, csrf_token(v.nonce)))
      throw CsrfFailure{};
    return form;
  }
  // Carries no data; the route wrapper in register_admin_routes catches it and answers with
  // csrf_refusal().
  struct CsrfFailure {};

  // A GET shows the form, or goes straight to the user list when a session is already valid. A
  // POST needs the nonce cookie from an earlier page, so the form has to be fetched before it is
  // sent.
  Response login(Request& request) {
    auto v = begin(request);
    if (request.http.method != "POST") {
      if (v.staff) return done(v, Response::redirect("/admin/"));
      return done(v, login_page(v, {}, ""));
    }
    auto form = checked_form(v);
    auto username = field(form, "username");
    auto user = ctx_.logins.check(username, field(form, "password"), request.http.remote_address);
    // A wrong password, an inactive account and a non-staff account all get the same message, so
    // the answer does not tell which applied. The user name is filled in again, the password is
    // not.
    if (!user || !user->is_active || !user->is_staff)
      return done(v, login_page(v, {request.tr(msg::kAdminLoginFailed)}, username));
    ctx_.accounts.record_login(user->id);
    auto response = Response::redirect("/admin/");
    response.headers.emplace_back("Set-Cookie", session_cookie(user->id));
    return done(v, std::move(response));
  }

  // Needs a valid form token but no valid session, so it also works after the session has expired.
  Response logout(Request& request) {
    auto v = begin(request);
    checked_form(v);
    auto response = Response::redirect("/admin/login/");
    // Max-Age=0 makes the browser drop the cookie. The name and path must equal those in
    // session_cookie(), or the browser would treat this as a different cookie and keep the old
    // one.
    response.headers.emplace_back("Set-Cookie",
                                  fmt::format("{}=; Path=/admin/; Max-Age=0; HttpOnly; SameSite=Lax", kSessionCookie));
    return done(v, std::move(response));
  }

  Response index(Request& request) {
    auto v = begin(request);
    if (!v.staff) return done(v, Response::redirect("/admin/login/"));
    return done(v, list_page(v, ""));
  }

  // Shows the form again with the messages, the name and the staff tick kept, until the account is
  // created. The role is not passed on, so new accounts get create_user's default,
  // Role::kEngineer.
  Response add_user(Request& request) {
    auto v = begin(request);
    if (!v.staff) return done(v, Response::redirect("/admin/login/"));
    if (request.http.method != "POST") return done(v, add_page(v, {}, "", false));
    auto form = checked_form(v);
    auto username = field(form, "username");
    auto password = field(form, "password1");
    // Browsers send a checkbox only when it is ticked, so the presence of the field is the answer
    // and its value is ignored.
    bool staff = form.count("is_staff") > 0;
    std::vector<std::string> errors;
    const auto& cat = ctx_.translator.catalogue(request.lang);
    if (auto problem = username_problem(username, cat)) errors.push_back(*problem);
    if (password != field(form, "password2")) errors.push_back(request.tr(msg::kPasswordMismatch));
    // Runs only when the name is allowed and both entries agree. The assignment replaces the list,
    // which is empty at this point, so no message is lost.
    if (errors.empty()) errors = password_problems(username, password, cat);
    if (errors.empty()) {
      try {
        // The name can still be refused here, for example because it is taken; the AccountError
        // text then joins the errors shown in the form. The change is reported only after the
        // creation has succeeded.
        ctx_.accounts.create_user(username, password, staff, cat);
        ctx_.security.account_changed(AccountChange::Created, request.http.remote_address, username,
                                      v.staff->username);
      } catch (const AccountError& e) {
        errors.emplace_back(e.what());
      }
    }
    if (!errors.empty()) return done(v, add_page(v, errors, username, staff));
    return done(v, list_page(v, format_named(request.tr(msg::kAdminUserAdded), {{"username", username}})));
  }

  // The staff check comes before the id look-up, so a visitor without a session is redirected
  // whether or not the id exists. An unknown id gives 404 even before the form token is checked.
  Response change_password(Request& request) {
    auto v = begin(request);
    if (!v.staff) return done(v, Response::redirect("/admin/login/"));
    auto user = user_from_path(request);
    if (request.http.method != "POST") return done(v, password_page(v, *user, {}));
    auto form = checked_form(v);
    auto password = field(form, "password1");
    std::vector<std::string> errors;
    if (password != field(form, "password2")) errors.push_back(request.tr(msg::kPasswordMismatch));
    if (errors.empty()) errors = password_problems(user->username, password, ctx_.translator.catalogue(request.lang));
    if (!errors.empty()) return done(v, password_page(v, *user, errors));
    // This changes the stored hash that password_binding() reads, so session cookies issued before
    // it for this user no longer match.
    ctx_.accounts.set_password(user->username, password);
    ctx_.security.account_changed(AccountChange::PasswordChanged, request.http.remote_address, user->username,
                                  v.staff->username);
    auto response = list_page(v, format_named(request.tr(msg::kAdminPasswordChanged), {{"username", user->username}}));
    // A session is bound to the password it was opened with; keep one's own session alive.
    if (user->id == v.staff->id) response.headers.emplace_back("Set-Cookie", session_cookie(user->id));
    return done(v, std::move(response));
  }

  // A GET only asks for confirmation; the deletion needs a POST with a valid token. The user was
  // copied out of the store beforehand, so the name is still there for the report and the message.
  Response delete_user(Request& request) {
    auto v = begin(request);
    if (!v.staff) return done(v, Response::redirect("/admin/login/"));
    auto user = user_from_path(request);
    if (request.http.method != "POST") return done(v, delete_page(v, *user));
    checked_form(v);
    ctx_.accounts.delete_user(user->username);
    ctx_.security.account_changed(AccountChange::Deleted, request.http.remote_address, user->username,
                                  v.staff->username);
    // Whoever deletes their own account has no valid session left, so they go to the login page
    // instead of the list.
    if (user->id == v.staff->id) return done(v, Response::redirect("/admin/login/"));
    return done(v, list_page(v, format_named(request.tr(msg::kAdminUserDeleted), {{"username", user->username}})));
  }

  // Built without done(), so a nonce made for the refused request is not sent; the next page that
  // goes through done() issues one.
  Response csrf_refusal(Request& request) {
    return status_page(403, msg::kTitleForbidden, msg::kAdminCsrfFailed, request.header("Accept"), request.lang,
                       request.translator());
  }

 private:
  // A missing field reads as an empty string, and of repeated fields the first one counts.
  static std::string field(const std::multimap<std::string, std::string>& form, const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  }

  // A keyed digest of the nonce: knowing the cookie's nonce alone is not enough to compute the
  // form token, as the secret key is needed too.
  std::string csrf_token(std::string_view nonce) const {
    return base64_encode(hmac_sha256(ctx_.settings.secret_key, std::string(kCsrfPurpose) + ":" + std::string(nonce)),
                         true);
  }

  // Derives a short fingerprint of the stored password hash, so the cookie carries neither the
  // hash nor the password. The 22 base64 characters kept hold 22 * 6 = 132 bits of the digest.
  // session_user() must compute it the same way, so a change here ends the open sessions.
  std::string password_binding(std::int64_t user_id) const {
    auto hash = ctx_.accounts.password_hash(user_id).value_or("");
    return base64_encode(hmac_sha256(ctx_.settings.secret_key, std::string(kPasswordPurpose) + ":" + hash), true)
        .substr(0, 22);
  }

  // The payload holds the user id "u", the expiry "e" in seconds since the clock's epoch and the
  // password fingerprint "p". The lifetime appears twice: Max-Age, 12 * 3600 = 43200, tells the
  // browser when to drop the cookie, while "e" is signed and lets the server enforce the limit
  // itself.
  std::string session_cookie(std::int64_t user_id) const {
    auto expires = std::chrono::duration_cast<std::chrono::seconds>((ctx_.clock() + kSessionLifetime).time_since_epoch());
    Json payload = {{"u", user_id}, {"e", expires.count()}, {"p", password_binding(user_id)}};
    return fmt::format("{}={}; Path=/admin/; Max-Age={}; HttpOnly; SameSite=Lax", kSessionCookie,
                       sign_value(ctx_.settings.secret_key, kSessionPurpose, payload.dump()),
                       std::chrono::duration_cast<std::chrono::seconds>(kSessionLifetime).count());
  }

  // The staff member of a valid session: signature, expiry, the password it was opened with,
  // and the account still active and staff.
  std::optional<User> session_user(std::string_view cookie) const {
    auto payload = unsign_value(ctx_.settings.secret_key, kSessionPurpose, cookie);
    if (!payload) return std::nullopt;
    // The last argument turns off parse exceptions; malformed text gives a value that is not an
    // object and is refused below.
    auto data = Json::parse(*payload, nullptr, false);
    // The presence and type of each field are checked before it is read, because get() throws on a
    // value of the wrong type.
    if (!data.is_object() || !data.contains("u") || !data["u"].is_number_integer() || !data.contains("e") ||
        !data["e"].is_number_integer() || !data.contains("p") || !data["p"].is_string())
      return std::nullopt;
    auto now = std::chrono::duration_cast<std::chrono::seconds>(ctx_.clock().time_since_epoch()).count();
    // The expiry second itself still counts as valid: a session opened at 1000 has "e" = 44200,
    // passes at 44200 and is refused from 44201.
    if (data["e"].get<std::int64_t>() < now) return std::nullopt;
    auto user_id = data["u"].get<std::int64_t>();
    // The account is read afresh, so withdrawing staff status or deactivating the account takes
    // effect on the next request, without waiting for the expiry.
    auto user = ctx_.accounts.find(user_id);
    if (!user || !user->is_active || !user->is_staff) return std::nullopt;
    if (!constant_time_equal(data["p"].get<std::string>(), password_binding(user_id))) return std::nullopt;
    return user;
  }

  // Returns a filled optional or throws a 404 ApiError, which is why the callers dereference the
  // result without a test. The route wrapper does not catch ApiError, so it passes on to the
  // router's caller.
  std::optional<User> user_from_path(Request& request) {
    const auto& text = request.params.at("id");
    std::int64_t id = 0;
    // At most 18 digits are accepted: 999999999999999999 is below the 64-bit maximum of
    // 9223372036854775807, so stoll cannot overflow. Signs and spaces are refused, while leading
    // zeros pass, "007" meaning 7. The unsigned char parameter keeps isdigit from receiving a
    // negative value.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
      throw ApiError(404, msg::kResourceNotFound);
    id = std::stoll(text);
    auto user = ctx_.accounts.find(id);
    if (!user) throw ApiError(404, msg::kResourceNotFound);
    return user;
  }

  // Finishes a response, once per visit, since the queued cookies are moved out. no-store keeps
  // browsers and proxies from caching pages that hold account data and a form token.
  Response done(Visit& v, Response response) {
    for (auto& c : v.cookies) response.headers.push_back(std::move(c));
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
  }

  // Belongs inside every form that posts to a handler using checked_form(); without it the
  // submission is refused.
  std::string hidden_csrf(const Visit& v) const {
    return fmt::format(R"(<input type="hidden" name="{}" value="{}">)", kCsrfField, csrf_token(v.nonce));
  }

  // Takes plain text and escapes it here, so callers must not escape the messages first.
  std::string errors_html(const std::vector<std::string>& errors) const {
    if (errors.empty()) return "";
    std::string out = "<ul class=\"errorlist\">";
    for (const auto& e : errors) out += "<li>" + html_escape(e) + "</li>";
    return out + "</ul>\n";
  }

  // The frame around each page. title is plain text and is escaped here, but content is inserted
  // as it stands, so the caller must already have escaped the values in it.
  Response page(const Visit& v, std::string_view title, const std::string& content) const {
    const auto& r = v.request;
    std::string bar;
    // Logging out is a small form rather than a link because the route accepts only POST and needs
    // the token.
    if (v.staff) {
      bar = fmt::format(
          "<p>{} <a href=\"/admin/\">{}</a> <form method=\"post\" action=\"/admin/logout/\" style=\"display:inline\">"
          "{}<button type=\"submit\">{}</button></form></p>\n",
          html_escape(format_named(r.tr(msg::kAdminWelcome), {{"username", v.staff->username}})),
          html_escape(r.tr(msg::kAdminUsers)), hidden_csrf(v), html_escape(r.tr(msg::kAdminLogOut)));
    }
    auto site = r.tr(msg::kAdminTitle);
    return Response::html(fmt::format("<!doctype html>\n<html lang=\"{}\">\n<head><meta charset=\"utf-8\"><title>{} | {}"
                                      "</title></head>\n<body>\n<header><h1>{}</h1>\n{}</header>\n<main>\n<h2>{}</h2>\n{}"
                                      "</main>\n</body>\n</html>\n",
                                      r.lang, html_escape(title), html_escape(site), html_escape(site), bar,
                                      html_escape(title), content));
  }

  Response login_page(const Visit& v, const std::vector<std::string>& errors, const std::string& username) const {
    const auto& r = v.request;
    auto content = errors_html(errors) +
                   fmt::format("<form method=\"post\" action=\"/admin/login/\">{}\n"
                               "<p><label>{} <input name=\"username\" value=\"{}\" autofocus required></label></p>\n"
                               "<p><label>{} <input type=\"password\" name=\"password\" required></label></p>\n"
                               "<p><button type=\"submit\">{}</button></p>\n</form>\n",
                               hidden_csrf(v), html_escape(r.tr(msg::kAdminUsername)), html_escape(username),
                               html_escape(r.tr(msg::kAdminPassword)), html_escape(r.tr(msg::kAdminLogIn)));
    return page(v, r.tr(msg::kAdminLogIn), content);
  }

  // Also serves as the result page after a change. It reads the users when called, so it must be
  // built after the change to show the new state. message is plain text, and an empty one leaves
  // the paragraph out.
  Response list_page(const Visit& v, const std::string& message) const {
    const auto& r = v.request;
    auto yes_no = [&](bool b) { return html_escape(r.tr(b ? msg::kAdminYes : msg::kAdminNo)); };
    std::string rows;
    for (const auto& u : ctx_.accounts.list_users()) {
      rows += fmt::format(
          "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
          "<td><a href=\"/admin/users/{}/password/\">{}</a> <a href=\"/admin/users/{}/delete/\">{}</a></td></tr>\n",
          html_escape(u.username), yes_no(u.is_staff), yes_no(u.is_active), format_timestamp(u.date_joined),
          u.last_login ? format_timestamp(*u.last_login) : html_escape(r.tr(msg::kAdminNever)), u.id,
          html_escape(r.tr(msg::kAdminChangePassword)), u.id, html_escape(r.tr(msg::kAdminDelete)));
    }
    auto content = (message.empty() ? std::string() : "<p class=\"message\">" + html_escape(message) + "</p>\n") +
                   fmt::format("<p><a href=\"/admin/users/add/\">{}</a></p>\n<table>\n<tr><th>{}</th><th>{}</th>"
                               "<th>{}</th><th>{}</th><th>{}</th><th></th></tr>\n{}</table>\n",
                               html_escape(r.tr(msg::kAdminAddUser)), html_escape(r.tr(msg::kAdminUsername)),
                               html_escape(r.tr(msg::kAdminStaffStatus)), html_escape(r.tr(msg::kAdminActive)),
                               html_escape(r.tr(msg::kAdminDateJoined)), html_escape(r.tr(msg::kAdminLastLogin)), rows);
    return page(v, r.tr(msg::kAdminUsers), content);
  }

  // The names password1 and password2 are the ones add_user() and change_password() read back.
  // Neither field is ever filled in, so both must be typed again after an error.
  std::string password_fields(const Visit& v) const {
    const auto& r = v.request;
    return fmt::format("<p><label>{} <input type=\"password\" name=\"password1\" required></label></p>\n"
                       "<p><label>{} <input type=\"password\" name=\"password2\" required></label></p>\n",
                       html_escape(r.tr(msg::kAdminPassword)), html_escape(r.tr(msg::kAdminPasswordAgain)));
  }

  // username and staff are what was last submitted, or empty and false on the first visit.
  Response add_page(const Visit& v, const std::vector<std::string>& errors, const std::string& username,
                    bool staff) const {
    const auto& r = v.request;
    auto content = errors_html(errors) +
                   fmt::format("<form method=\"post\" action=\"/admin/users/add/\">{}\n"
                               "<p><label>{} <input name=\"username\" value=\"{}\" required></label></p>\n{}"
                               "<p><label><input type=\"checkbox\" name=\"is_staff\"{}> {}</label></p>\n"
                               "<p><button type=\"submit\">{}</button> <a href=\"/admin/\">{}</a></p>\n</form>\n",
                               hidden_csrf(v), html_escape(r.tr(msg::kAdminUsername)), html_escape(username),
                               password_fields(v), staff ? " checked" : "", html_escape(r.tr(msg::kAdminStaffStatus)),
                               html_escape(r.tr(msg::kAdminSave)), html_escape(r.tr(msg::kAdminCancel)));
    return page(v, r.tr(msg::kAdminAddUser), content);
  }

  // The form posts back to the same id, and the user is looked up again on that request.
  Response password_page(const Visit& v, const User& user, const std::vector<std::string>& errors) const {
    const auto& r = v.request;
    auto content = errors_html(errors) +
                   fmt::format("<p>{}</p>\n<form method=\"post\" action=\"/admin/users/{}/password/\">{}\n{}"
                               "<p><button type=\"submit\">{}</button> <a href=\"/admin/\">{}</a></p>\n</form>\n",
                               html_escape(user.username), user.id, hidden_csrf(v), password_fields(v),
                               html_escape(r.tr(msg::kAdminSave)), html_escape(r.tr(msg::kAdminCancel)));
    return page(v, r.tr(msg::kAdminChangePassword), content);
  }

  Response delete_page(const Visit& v, const User& user) const {
    const auto& r = v.request;
    auto content = fmt::format(
        "<p>{}</p>\n<form method=\"post\" action=\"/admin/users/{}/delete/\">{}\n"
        "<p><button type=\"submit\">{}</button> <a href=\"/admin/\">{}</a></p>\n</form>\n",
        html_escape(format_named(r.tr(msg::kAdminConfirmDelete), {{"username", user.username}})), user.id,
        hidden_csrf(v), html_escape(r.tr(msg::kAdminDelete)), html_escape(r.tr(msg::kAdminCancel)));
    return page(v, r.tr(msg::kAdminDelete), content);
  }

  // Held by reference: the context must outlive the routes, whose handlers keep this object alive.
  const ServiceContext& ctx_;
};

}  // namespace

// Each handler holds its own copy of the shared pointer, so the AdminSite lives as long as any
// route does, although the add helper ends with this function.
void register_admin_routes(Router& router, const ServiceContext& ctx) {
  auto site = std::make_shared<AdminSite>(ctx);
  auto add = [&](const char* pattern, std::vector<std::string> methods, Response (AdminSite::*fn)(Request&),
                 const char* name) {
    // Access::Public leaves the staff check to the AdminSite methods. A new page must therefore
    // test v.staff itself, as index() does.
    router.add({pattern, std::move(methods), Access::Public,
                [site, fn](Request& request) {
                  try {
                    return ((*site).*fn)(request);
                  } catch (const AdminSite::CsrfFailure&) {
                    return site->csrf_refusal(request);
                  }
                },
                name, false});
  };
  add("admin/", {"GET"}, &AdminSite::index, "Admin");
  add("admin/login/", {"GET", "POST"}, &AdminSite::login, "Admin Login");
  add("admin/logout/", {"POST"}, &AdminSite::logout, "Admin Logout");
  add("admin/users/add/", {"GET", "POST"}, &AdminSite::add_user, "Admin Add User");
  add("admin/users/<id>/password/", {"GET", "POST"}, &AdminSite::change_password, "Admin Change Password");
  add("admin/users/<id>/delete/", {"GET", "POST"}, &AdminSite::delete_user, "Admin Delete User");
}

}  // namespace velmora::web
