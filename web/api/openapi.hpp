// The API description (debug mode only): an OpenAPI 3 document of every REST route the service
// registered, and a page that shows it with the Swagger UI viewer.
//
// Which routes exist, their methods, path parameters and who may call them come from the
// router itself. What a person needs besides (descriptions, parameter texts, examples, tags,
// documented responses) is data in web/api/openapi/description.json, keyed by method and route
// pattern ("GET api/tools/<int:tool>/devices/"); the larger sample bodies are files in
// web/api/openapi/samples, read each time the document is built.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "web/velmora/http.hpp"

namespace velmora::web {
struct ServiceContext;
}

namespace velmora::web::api {

// "api/tools/<int:tool>/images/<identifier>" -> "/api/tools/{tool}/images/{identifier}"
std::string openapi_path(std::string_view pattern);

// The document for the routes of `router`, with the descriptions and samples of `folder`
// (web/api/openapi). A description or sample that is missing or malformed, or a described
// parameter the route does not have, throws.
Json build_openapi(const Router& router, const std::filesystem::path& folder);

// The folder of the viewer in the data folder: swagger-ui/, in a build tree a link to the npm
// package swagger-ui-dist that the build installs into node/tools/node_modules.
std::filesystem::path viewer_dir(const std::filesystem::path& data_dir);

// "api/openapi" and the documentation page "api/docs/" with the viewer's files below it.
// Both are open to any caller; the service registers them only in debug mode.
void register_openapi_routes(Router& router, const ServiceContext& context);

}  // namespace velmora::web::api
