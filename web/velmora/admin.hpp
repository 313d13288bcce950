// The administration site (debug mode only): staff members manage user accounts in the
// browser. Staff log in with a session cookie signed with the service's secret; every form
// carries a token against cross-site request forgery.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "web/velmora/http.hpp"

namespace velmora::web {

struct ServiceContext;

inline constexpr std::string_view kSessionCookie = "velmora_session";
inline constexpr std::string_view kCsrfCookie = "velmora_csrftoken";
inline constexpr std::string_view kCsrfField = "csrfmiddlewaretoken";
inline constexpr std::chrono::hours kSessionLifetime{12};

void register_admin_routes(Router& router, const ServiceContext& context);

// Signed values: "<base64url payload>.<base64url HMAC-SHA256 over purpose and payload>".
std::string sign_value(std::string_view secret, std::string_view purpose, std::string_view payload);
std::optional<std::string> unsign_value(std::string_view secret, std::string_view purpose, std::string_view signed_value);

// The value of one cookie of a Cookie header.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);

}  // namespace velmora::web
