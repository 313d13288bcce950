#include "web/api/api_routes.hpp"

#include "web/velmora/service.hpp"

namespace velmora::web::api {

void register_api_routes(Router& router, const ServiceContext& /*context*/) {
  // The root listing of the API: no resources are registered under it.
  router.add({"api/", {"GET"}, Access::BearerToken, [](Request&) { return Response::json(Json::object()); }, "Api Root"});
}

}  // namespace velmora::web::api
