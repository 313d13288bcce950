// Small pieces every device endpoint shares: the field list as an answer, the request's
// translator (the tool number of the path is tool_number of api_routes.hpp).
#pragma once

#include <string>
#include <vector>

#include "web/api/api_routes.hpp"
#include "web/api/records.hpp"
#include "web/velmora/http.hpp"

namespace velmora::web::api {

inline Response fields_response(const std::vector<ParameterField>& fields) {
  return Response{200, to_json_text(fields), "application/json", {}};
}

inline Translate translator_of(const Request& request) {
  return [&request](std::string_view id) { return request.tr(id); };
}

}  // namespace velmora::web::api
