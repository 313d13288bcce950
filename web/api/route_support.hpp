// Small pieces every device endpoint shares: the tool number of the path, the field list as
// an answer, the request's translator.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "web/api/api_messages.hpp"
#include "web/api/records.hpp"
#include "web/velmora/accounts.hpp"
#include "web/velmora/http.hpp"

namespace velmora::web::api {

// The tool number of the path (digits only, by its route); too many digits name no tool.
inline std::int64_t tool_number(const Request& request) {
  const auto& text = request.params.at("tool");
  std::int64_t n = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : -1;
}

inline Response fields_response(const std::vector<ParameterField>& fields) {
  return Response{200, to_json_text(fields), "application/json", {}};
}

// Writing, restoring, resetting and loading change a device (or what is about to be written to
// it): refused with 403 to a viewer's account.
inline void require_engineer(const Request& request) {
  if (request.user && request.user->role == Role::kViewer) throw ApiError(403, msg::kViewerMayNotChange);
}

inline Translate translator_of(const Request& request) {
  return [&request](std::string_view id) { return request.tr(id); };
}

}  // namespace velmora::web::api
