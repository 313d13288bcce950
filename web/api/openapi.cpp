/*
 * Builds the OpenAPI document by walking the router's REST routes and joining each method with its
 * entry in description.json, then serves it beside a viewer page. build_openapi calls operation_of
 * for each method, which gathers parameters, request body, responses and security and reads sample
 * files as it meets them. The helpers report a bad description by throwing, and the handler of the
 * document route turns that into a 500. That handler keeps a pointer to the router, so the router
 * must stay in place for as long as the handler can be called.
 */
#include "web/api/openapi.hpp"

#include <cctype>
#include <iostream>

#include "common/files.hpp"
#include "common/util.hpp"
#include "web/api/api_messages.hpp"
#include "web/velmora/messages.hpp"
#include "web/velmora/service.hpp"

namespace velmora::web::api {

namespace fs = std::filesystem;

namespace {

// Limits handed to read_input_file: 4 << 20 is 4,194,304 bytes for the description, samples and
// page, 16 << 20 is 16,777,216 for a viewer file.
constexpr std::uintmax_t kMaxDescriptionBytes = std::uintmax_t{4} << 20;
constexpr std::uintmax_t kMaxViewerFileBytes = std::uintmax_t{16} << 20;

// The files of the viewer the documentation page loads, with their content types.
struct ViewerFile {
  std::string_view name;
  std::string_view content_type;
};
constexpr ViewerFile kViewerFiles[] = {
    {"swagger-ui.css", "text/css; charset=utf-8"},
    {"swagger-ui-bundle.js", "text/javascript; charset=utf-8"},
};

Json read_json_file(const fs::path& file) { return Json::parse(read_input_file(file, kMaxDescriptionBytes)); }

// A named schema of the description, or a schema written out.
Json schema_of(const Json& schema) {
  // "Error" becomes {"$ref": "#/components/schemas/Error"}; the name must be a key of "schemas" in
  // the description, which nothing here checks.
  if (schema.is_string()) return Json{{"$ref", "#/components/schemas/" + schema.get<std::string>()}};
  return schema;
}

// The body of a sample file: JSON as data, anything else (XML, HTML) as text.
Json sample(const fs::path& folder, const std::string& name) {
  // The name comes from the description, so it is checked before it is joined to the folder.
  require_plain_name(name, "The sample file");
  auto text = read_input_file(folder / "samples" / name, kMaxDescriptionBytes);
  if (name.ends_with(".json")) return Json::parse(text);
  return text;
}

std::string status_description(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "NO CONTENT";
    case 400: return "BAD REQUEST";
    case 404: return "NOT FOUND";
    case 409: return "CONFLICT";
    case 503: return "SERVICE UNAVAILABLE";
    // Statuses without a case, such as the 401, 403, 413 and 429 that operation_of adds, end here.
    default: return "ERROR";
  }
}

Json error_response(int status, const std::string& message) {
  Json content = Json::object();
  content["schema"] = schema_of("Error");
  // The example is the body error_body makes for this very status and message, so a reader sees
  // both filled in.
  content["example"] = error_body(status, message);
  Json out = Json::object();
  out["description"] = status_description(status);
  out["content"] = Json{{"application/json", content}};
  return out;
}

Json response(int status, const Json& described, const fs::path& folder) {
  // A plain string is the short form of an error: "404": "No such tool" yields the Error schema
  // with that text in its example.
  if (described.is_string()) return error_response(status, described.get<std::string>());
  Json out = Json::object();
  out["description"] = described.value("description", status_description(status));
  if (described.contains("headers")) out["headers"] = described["headers"];
  // Without a schema the response has no "content" at all, which suits an answer without a body
  // such as 204.
  if (!described.contains("schema")) return out;
  Json media = Json::object();
  media["schema"] = schema_of(described["schema"]);
  if (described.contains("sample")) media["example"] = sample(folder, described["sample"].get<std::string>());
  // Comes after the sample on purpose: when both are given, the example written in the description
  // replaces the one from the file.
  if (described.contains("example")) media["example"] = described["example"];
  Json content = Json::object();
  if (described.contains("content_types")) {
    // With several content types each one gets the schema alone; the example is carried only by
    // the single-type form below.
    for (const auto& type : described["content_types"]) content[type.get<std::string>()] = Json{{"schema", media["schema"]}};
  } else {
    content[described.value("content_type", "application/json")] = media;
  }
  out["content"] = content;
  return out;
}

Json request_body(const Json& described, const fs::path& folder) {
  Json media = Json::object();
  std::string type = "application/json";
  if (described.contains("multipart")) {
    type = "multipart/form-data";
    auto field = described["multipart"].get<std::string>();
    // For "multipart": "file" this describes an object with one required property "file", a binary
    // string.
    media["schema"] = Json{{"type", "object"},
                           {"required", Json::array({field})},
                           {"properties", Json{{field, Json{{"type", "string"}, {"format", "binary"}}}}}};
  } else {
    // Outside the multipart form a schema is mandatory: at() throws when it is absent, and the
    // whole document fails with it.
    media["schema"] = schema_of(described.at("schema"));
    if (described.contains("sample")) media["example"] = sample(folder, described["sample"].get<std::string>());
  }
  return Json{{"required", true}, {"content", Json{{type, media}}}};
}

// A path parameter as the route pattern declares it, with the "int:" prefix already taken off the
// name.
struct PathParameter {
  std::string name;
  bool integer = false;
};

std::vector<PathParameter> path_parameters(std::string_view pattern) {
  std::vector<PathParameter> out;
  // Each round searches from just behind the last "<". In "api/tools/<int:tool>/devices/" the text
  // between the brackets is "int:tool", which gives the name "tool" and integer = true.
  for (std::size_t open = pattern.find('<'); open != std::string_view::npos; open = pattern.find('<', open + 1)) {
    auto close = pattern.find('>', open);
    auto name = std::string(pattern.substr(open + 1, close - open - 1));
    bool integer = name.rfind("int:", 0) == 0;
    out.push_back({integer ? name.substr(4) : name, integer});
  }
  return out;
}

// The described parameters of an operation: references into the common table, with the
// keys an operation changes ({"ref": "device", "example": "sigo_aals"}).
std::vector<Json> described_parameters(const Json& operation, const Json& common) {
  std::vector<Json> out;
  const Json listed = operation.value("parameters", Json::array());
  for (const auto& entry : listed) {
    auto ref = entry.is_string() ? entry.get<std::string>() : entry.at("ref").get<std::string>();
    // A copy, so that the changes an operation makes below do not reach other operations using the
    // same table entry. An unknown reference throws.
    Json parameter = common.at(ref);
    // The table key serves as the name by default; this runs before the overrides, so an operation
    // can still set another "name".
    if (!parameter.contains("name")) parameter["name"] = ref;
    if (entry.is_object())
      for (const auto& [key, value] : entry.items())
        if (key != "ref") parameter[key] = value;
    out.push_back(std::move(parameter));
  }
  return out;
}

// The passed schema is only the fallback: a "schema" in the description wins, even over the type
// taken from the route segment.
Json parameter_object(const Json& described, const std::string& in, bool required, Json schema) {
  Json out = Json::object();
  out["name"] = described.at("name");
  out["in"] = in;
  out["required"] = required;
  if (described.contains("description")) out["description"] = described["description"];
  out["schema"] = described.value("schema", std::move(schema));
  if (described.contains("example")) out["example"] = described["example"];
  return out;
}

Json parameters_of(const Route& route, const Json& operation, const Json& common) {
  auto described = described_parameters(operation, common);
  Json out = Json::array();
  // Path parameters in the order of the path, typed by their route segment.
  for (const auto& p : path_parameters(route.pattern)) {
    Json schema = Json{{"type", p.integer ? "integer" : "string"}};
    // Both name and place must match, so a query parameter that shares its name with a path
    // segment is not taken for it.
    auto it = std::find_if(described.begin(), described.end(),
                           [&](const Json& d) { return d["name"] == p.name && d.value("in", "") == "path"; });
    // A segment nobody described is still listed, with name and type only. Path parameters are
    // always required, whatever the description says.
    out.push_back(it == described.end() ? parameter_object(Json{{"name", p.name}}, "path", true, schema)
                                        : parameter_object(*it, "path", true, schema));
  }
  for (const auto& d : described) {
    auto in = d.value("in", "");
    if (in == "path") {
      auto names = path_parameters(route.pattern);
      // Catches a description that no longer fits its route, for example after a segment was
      // renamed; dropping the entry silently would lose its text.
      if (std::none_of(names.begin(), names.end(), [&](const auto& p) { return d["name"] == p.name; }))
        throw std::runtime_error(route.pattern + " has no path parameter " + d["name"].get<std::string>());
      continue;
    }
    // What is not in the path is optional unless described as required, and a string unless it
    // brings its own schema.
    out.push_back(parameter_object(d, in, d.value("required", false), Json{{"type", "string"}}));
  }
  return out;
}

// "GET" and "Help Identifiers" -> "getHelpIdentifiers"
std::string operation_id(const std::string& method, const std::string& route_name) {
  auto id = to_lower(method);
  for (char c : route_name)
    if (std::isalnum(static_cast<unsigned char>(c))) id += c;
  return id;
}

Json operation_of(const Route& route, const std::string& method, const Json& description, const fs::path& folder) {
  const auto& operations = description.at("operations");
  auto key = method + " " + route.pattern;
  // The key must be tested first, because operator[] on a const Json may not be used with a
  // missing key. A route without an entry goes on with an empty object and is still documented.
  const Json described = operations.contains(key) ? operations[key] : Json::object();
  Json op = Json::object();
  op["operationId"] = operation_id(method, route.name);
  for (const char* text : {"summary", "description"})
    if (described.contains(text)) op[text] = described[text];
  if (described.contains("tags")) op["tags"] = described["tags"];
  op["parameters"] = parameters_of(route, described, description.at("parameters"));
  if (described.contains("requestBody")) op["requestBody"] = request_body(described["requestBody"], folder);

  Json responses = Json::object();
  // Undescribed operations get a bare 200 "OK". The value is held in a named variable because
  // items() refers to it throughout the loop.
  const Json documented = described.value("responses", Json{{"200", Json::object()}});
  // Keys must be numbers: std::stoi throws on a word such as "default".
  for (const auto& [status, value] : documented.items()) responses[status] = response(std::stoi(status), value, folder);
  switch (route.access) {
    case Access::Public:
      // An empty list says that the operation needs no credentials. The scheme names used in the
      // other cases must match the keys of "securitySchemes" in build_openapi.
      op["security"] = Json::array();
      break;
    case Access::BearerToken:
      op["security"] = Json::array({Json{{"tokenAuth", Json::array()}}});
      // A 401 in the description takes precedence over the general one.
      if (!responses.contains("401"))
        responses["401"] = error_response(401, std::string(web::msg::kNotAuthenticated));
      break;
    case Access::BasicLogin:
      op["security"] = Json::array({Json{{"basicAuth", Json::array()}}});
      if (!responses.contains("401"))
        responses["401"] = error_response(401, std::string(web::msg::kInvalidCredentials));
      break;
  }
  // What any route of its kind may answer besides: a request that changes state from a page of
  // another site (403), a body over its limit (413), a busy port (409), a throttled login (429),
  // a service that is stopping (503).
  auto add = [&](int status, std::string_view message) {
    auto key = std::to_string(status);
    // Described responses are kept as they are. Json keeps insertion order, so the calls below
    // also set the order in which the added statuses appear.
    if (!responses.contains(key)) responses[key] = error_response(status, std::string(message));
  };
  bool changes_state = method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
  // On a login route the 403 example carries the token limit message instead of the general one.
  if (changes_state) add(403, route.access == Access::BasicLogin ? web::msg::kTokenLimit : web::msg::kResourceNotFound);
  if (route.async_handler) add(409, msg::kPortBusy);
  if (changes_state) add(413, web::msg::kBodyTooLarge);
  if (route.access == Access::BasicLogin) add(429, web::msg::kTooManyRequests);
  add(503, web::msg::kServiceStopping);
  op["responses"] = std::move(responses);
  return op;
}

}  // namespace

// Copies the pattern behind a leading slash and rewrites each bracketed segment, dropping "int:"
// because the type is stated in the parameter's schema. Setting i to the closing bracket lets the
// loop's increment step past it.
std::string openapi_path(std::string_view pattern) {
  std::string out = "/";
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '<') {
      out += pattern[i];
      continue;
    }
    auto close = pattern.find('>', i);
    auto name = pattern.substr(i + 1, close - i - 1);
    if (name.rfind("int:", 0) == 0) name.remove_prefix(4);
    out += "{" + std::string(name) + "}";
    i = close;
  }
  return out;
}

Json build_openapi(const Router& router, const fs::path& folder) {
  auto description = read_json_file(folder / "description.json");
  Json paths = Json::object();
  // HTML pages (administration, the documentation page) are not part of the API.
  for (const Route* route : router.routes()) {
    if (!route->rest) continue;
    // Patterns that differ only in "int:" give the same path and share one item. The reference is
    // used only until the next path is added, since ordered_json stores members in a vector that
    // may move them.
    Json& item = paths[openapi_path(route->pattern)];
    // OpenAPI wants method names in lower case, while the keys of the description use the route's
    // own spelling.
    for (const auto& method : route->methods) item[to_lower(method)] = operation_of(*route, method, description, folder);
  }
  Json doc = Json::object();
  doc["openapi"] = "3.0.3";
  // These parts are copied unchanged from the description; at() throws if one is absent.
  doc["info"] = description.at("info");
  doc["tags"] = description.at("tags");
  doc["paths"] = std::move(paths);
  Json components = Json::object();
  components["schemas"] = description.at("schemas");
  components["securitySchemes"] = Json{{"tokenAuth", Json{{"type", "http"}, {"scheme", "bearer"}}},
                                       {"basicAuth", Json{{"type", "http"}, {"scheme", "basic"}}}};
  doc["components"] = std::move(components);
  return doc;
}

fs::path viewer_dir(const fs::path& data_dir) { return data_dir / "swagger-ui"; }

void register_openapi_routes(Router& router, const ServiceContext& context) {
  auto folder = context.settings.openapi_dir();
  auto viewer = viewer_dir(context.settings.data_dir);
  // The route list is read when a request arrives, not now, so routes registered after this call
  // appear in the document too.
  const Router* routes = &router;

  router.add({"api/openapi", {"GET"}, Access::Public,
              [routes, folder](Request&) {
                try {
                  return Response::json(build_openapi(*routes, folder));
                } catch (const std::exception& e) {
                  // The cause, often a mistake in the description, goes to the error log; the
                  // client gets only the general message.
                  std::cerr << "ERROR: API description: " << e.what() << std::endl;
                  throw ApiError(500, web::msg::kInternalServerError);
                }
              },
              "Openapi"});

  // The page and the viewer's files; without the viewer the page says how to install it.
  Route page{"api/docs/", {"GET"}, Access::Public,
             [folder, viewer](Request& request) {
               // With an error code is_directory does not throw, so a folder that cannot be
               // examined counts as absent. The test runs on each request, so a viewer installed
               // later is found without a restart.
               std::error_code ec;
               if (!fs::is_directory(viewer, ec))
                 return status_page(503, web::msg::kTitleServerError, msg::kViewerMissing,
                                    request.header("Accept").empty() ? "text/html" : request.header("Accept"),
                                    request.lang, request.translator());
               return Response::html(read_input_file(folder / "viewer.html", kMaxDescriptionBytes));
             },
             "Documentation"};
  // Keeps the page out of the document, as build_openapi skips routes that are not REST.
  page.rest = false;
  router.add(std::move(page));

  Route files{"api/docs/<file>", {"GET"}, Access::Public,
              [viewer](Request& request) {
                const auto& name = request.params.at("file");
                // The requested name is only compared with the table; the path is built from the
                // table's own entry, so no other file of the folder can be requested.
                for (const auto& file : kViewerFiles) {
                  if (file.name != name) continue;
                  std::error_code ec;
                  // A listed file that is not on disk leaves the loop and gets the same 404 as an
                  // unknown name.
                  if (!fs::is_regular_file(viewer / file.name, ec)) break;
                  return Response{200, read_input_file(viewer / file.name, kMaxViewerFileBytes), std::string(file.content_type), {}};
                }
                throw ApiError(404, web::msg::kResourceNotFound);
              },
              "Documentation Files"};
  files.rest = false;
  router.add(std::move(files));
}

}  // namespace velmora::web::api
