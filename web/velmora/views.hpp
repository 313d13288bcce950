// The top-level endpoints: login, logout, version and the translation texts.
#pragma once

#include "web/velmora/http.hpp"

namespace velmora::web {

struct ServiceContext;

// POST login/ (HTTP Basic), POST logout/ and POST logoutall/ (bearer token).
void register_login_routes(Router& router, const ServiceContext& context);
// GET version/, locale/discover, locale/ and locale/<namespace>/<locale> (anyone).
void register_public_routes(Router& router, const ServiceContext& context);

// Body of the translation routes' refusals: {"<kind>": "<message>"}.
inline constexpr std::string_view kResourceNotFoundKey = "ResourceNotFoundError";
inline constexpr std::string_view kResourceNotReadableKey = "ResourceNotReadableError";

}  // namespace velmora::web
