/*
 * Registers the handlers that begin and end log-in sessions and those that give out the version
 * and the translation texts. Each handler captures the service context by reference, so the
 * context must outlive the router that holds the handlers. Handlers that read request.user do so
 * without a null check and rely on their route's access level to have filled it in. The
 * translation routes read the folder anew on each request, and the names the listing routes take
 * from its files are the parts from which the last route rebuilds a file name.
 */
#include "web/velmora/views.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "web/velmora/messages.hpp"
#include "web/velmora/service.hpp"

namespace velmora::web {

namespace fs = std::filesystem;

namespace {

// The file names in the translations folder, in name order; hidden files are not listed.
std::vector<std::string> translation_files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing: the loop does not
  // start and the list stays empty, which names_or_404 turns into a 404. An error midway ends the
  // loop and keeps the names found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!name.empty() && name.front() != '.') names.push_back(std::move(name));
  }
  // Directory iteration has no specified order; sorting keeps the answers stable between requests.
  std::sort(names.begin(), names.end());
  return names;
}

Response resource_error(const Request& request, std::string_view kind, std::string_view message, int status) {
  Json body = Json::object();
  body[std::string(kind)] = request.tr(message);
  return Response::json(body, status);
}

Response names_or_404(const Request& request, const Json& names) {
  // An empty list means either no folder or no matching file; both answer 404 instead of 200 with
  // [].
  if (names.empty()) return resource_error(request, kResourceNotFoundKey, msg::kResourceDoesNotExist, 404);
  return Response::json(names);
}

// One path segment naming a translation file part: no separators, no parent references.
bool safe_part(std::string_view part) {
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // end before it. Two dots are refused anywhere, so "a..b" fails too.
  return !part.empty() && part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         part.find("..") == std::string_view::npos;
}

}  // namespace

void register_login_routes(Router& router, const ServiceContext& ctx) {
  router.add({"login/", {"POST"}, Access::BasicLogin,
              [&ctx](Request& request) {
                auto issued = ctx.tokens.issue(request.user->id);
                // A refusal is reported and thrown before record_login, so only a log-in that got
                // its token is recorded.
                if (!issued) {
                  ctx.security.token_refused(request.http.remote_address, request.user->username, "token limit");
                  throw ApiError(403, msg::kTokenLimit);
                }
                ctx.accounts.record_login(request.user->id);
                Json body = Json::object();
                body["expiry"] = format_timestamp(issued->expiry);
                body["token"] = issued->token;
                // What the page may offer: a viewer's page hides writing, restoring, resetting
                // and loading.
                body["role"] = std::string(role_name(request.user->role));
                return Response::json(body);
              },
              "Login"});
  router.add({"logout/", {"POST"}, Access::BearerToken,
              [&ctx](Request& request) {
                // Goes by the digest of the token that carried this request, so the user's other
                // sessions go on.
                ctx.tokens.revoke(request.token_digest);
                return Response::no_content();
              },
              "Logout"});
  // Sent by the page as its tab goes away (a beacon, which carries no header: the token is the
  // body). Closed, the token ends after a short grace; reloaded, the page uses it again before.
  router.add({"logout/closing/", {"POST"}, Access::Public,
              [&ctx](Request& request) {
                const auto& token = request.body();
                // Anyone can post here, so the body must look like a token, 64 lowercase hex
                // digits, before it reaches the token store. The answer is 204 either way.
                if (token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos)
                  ctx.tokens.expire_unless_used(token, kClosedTabGrace);
                return Response::no_content();
              },
              "Logout Closing"});
  router.add({"logoutall/", {"POST"}, Access::BearerToken,
              [&ctx](Request& request) {
                ctx.tokens.revoke_all(request.user->id);
                return Response::no_content();
              },
              "Logout All"});
}

void register_public_routes(Router& router, const ServiceContext& ctx) {
  router.add({"version/", {"GET"}, Access::Public,
              [&ctx](Request&) {
                Json body = Json::object();
                // Without a configured version the key is still sent, with null as its value.
                body["api_version"] = ctx.settings.version ? Json(*ctx.settings.version) : Json(nullptr);
                return Response::json(body);
              },
              "Version"});

  router.add({"locale/discover", {"GET"}, Access::Public,
              [&ctx](Request& request) {
                Json codes = Json::array();
                constexpr std::string_view prefix = "locales_", suffix = ".json";
                for (const auto& name : translation_files(ctx.settings.translations_dir())) {
                  // "locales_de.json" has 15 characters; less 8 for the prefix and 5 for the
                  // suffix, 2 remain: "de". The size test drops "locales_.json", which would give
                  // an empty code.
                  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
                      !name.ends_with(suffix))
                    continue;
                  codes.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
                }
                return names_or_404(request, codes);
              },
              "Discover Languages"});

  router.add({"locale/", {"GET"}, Access::Public,
              [&ctx](Request& request) {
                // The English files define which namespaces exist.
                Json names = Json::array();
                constexpr std::string_view suffix = "_en.json";
                for (const auto& name : translation_files(ctx.settings.translations_dir())) {
                  // "locales_en.json" yields the namespace "locales"; a bare "_en.json" is
                  // skipped, as its namespace would be empty.
                  if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
                  names.push_back(name.substr(0, name.size() - suffix.size()));
                }
                return names_or_404(request, names);
              },
              "Language Namespaces"});

  router.add({"locale/<namespace>/<locale>", {"GET"}, Access::Public,
              [&ctx](Request& request) {
                const auto& ns = request.params.at("namespace");
                const auto& locale = request.params.at("locale");
                // Both parts come from the URL, so they are checked before they become part of a
                // path.
                if (!safe_part(ns) || !safe_part(locale))
                  return resource_error(request, kResourceNotFoundKey, msg::kResourceDoesNotExist, 404);
                auto file = ctx.settings.translations_dir() / (ns + "_" + locale + ".json");
                std::error_code ec;
                if (!fs::is_regular_file(file, ec))
                  return resource_error(request, kResourceNotFoundKey, msg::kResourceDoesNotExist, 404);
                std::ifstream in(file, std::ios::binary);
                // With exceptions off, malformed JSON comes back as a discarded value, which is
                // answered with 500 below.
                Json content = Json::parse(in, nullptr, false);
                if (!in.good() && !in.eof()) content = Json::value_t::discarded;
                if (content.is_discarded())
                  return resource_error(request, kResourceNotReadableKey, msg::kResourceNotReadable, 500);
                auto out = Response::json(content);
                // The page loads these texts before its log-in form works. They are public and
                // the same for every caller, so that compressing them gives nothing away.
                if (accepts_gzip(request.http)) {
                  out.body = gzip_compress(out.body);
                  out.headers.emplace_back("Content-Encoding", "gzip");
                }
                // Set on the uncompressed answer as well, since a cache must not hand one client's
                // form to another with a different Accept-Encoding.
                out.headers.emplace_back("Vary", "Accept-Encoding");
                return out;
              },
              "Language"});
}

}  // namespace velmora::web
