// GET api/ports/identify/?port=NAME: which device answers on a port. Commands 0, 13 and 16
// only, at the broadcast address, in the port's queue like every device request, so that an
// identification never writes anything and never interleaves with a read or a write.
#include <string>

#include "common/errors.hpp"
#include "devices/identify.hpp"
#include "hart/hart_protocol.hpp"
#include "web/api/api_routes.hpp"

namespace velmora::web::api {

namespace {

// A tag is filled with blanks up to its eight characters.
std::string trimmed(std::string text) {
  auto end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// The answer: "answers" false when nothing answers on the port; otherwise the unique ID and
// the change counter, and for a model of the device table its identifier and tag
// ("identifier" null: a device of a type the service does not know).
Json identity_json(const std::string& port, const devices::PortIdentity& identity) {
  Json body{{"port", port}, {"answers", true}};
  body["identifier"] = identity.identifier ? Json(*identity.identifier) : Json(nullptr);
  if (identity.tag) body["tag"] = trimmed(*identity.tag);
  body["manufacturer"] = identity.manufacturer;
  body["device_type"] = identity.device_type;
  body["dev_id"] = identity.dev_id;
  body["config_change_cnt"] = identity.config_change_cnt;
  return body;
}

}  // namespace

void register_identify_route(Router& router, OnPort on_port) {
  Route route{"api/ports/identify/", {"GET"}, Access::BearerToken, {}, "Identify"};
  route.async_handler = [on_port = std::move(on_port)](const std::shared_ptr<Request>& request, const Finish& finish) {
    auto port = request->query("port");
    if (!port || port->empty()) {
      finish([]() -> Response { throw ArgumentError(101, "Comport parameter is wrong."); });
      return;
    }
    on_port(finish, *port, [name = *port](const std::string& path, const std::atomic<bool>* stop) {
      hart::HartProtocol link(path);
      link.set_stop_flag(stop);
      try {
        return Response::json(identity_json(name, devices::identify_device(link)));
      } catch (const TimeoutError&) {
        // Silence on command 0: no device on this port (or none powered).
        return Response::json(Json{{"port", name}, {"answers", false}});
      }
    });
  };
  router.add(std::move(route));
}

}  // namespace velmora::web::api
