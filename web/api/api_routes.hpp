// The REST endpoints under "api/". Every route here needs a live bearer token.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "web/api/help.hpp"
#include "web/velmora/http.hpp"

namespace velmora::web {
struct ServiceContext;
}

namespace velmora::web::api {

// Adds the routes under "api/" in their matching order. Endpoints are written as
//   router.add({"api/tools/<tool>/devices/", {"GET"}, Access::BearerToken, handler, "Device List"});
// and report failures by throwing: KeyError for anything not found, the numbered backend
// errors and the device layer's failure kinds as they are; custom_exception_handler turns
// each into the common error body.
void register_api_routes(Router& router, const ServiceContext& context);

// The endpoints that talk to a device over a serial port (ports, read, write, measurements,
// reset) and those that take or give a configuration file (load, save).
// Their field lists carry the help flags of `help`.
void register_device_routes(Router& router, const ServiceContext& context,
                            const std::shared_ptr<const ToolTable>& tools, const std::shared_ptr<const HelpLibrary>& help);

// Runs `work` on a serial port (its resolved path, and the flag that ends an exchange when the
// service stops) once the port is the request's, in the queue of the device routes.
using PortWork = std::function<Response(const std::string& path, const std::atomic<bool>* stop)>;
using OnPort = std::function<void(const Finish& finish, const std::string& port, PortWork work)>;

// The identification of the device on one port (identify_route.cpp).
void register_identify_route(Router& router, OnPort on_port);

// The configuration history's routes under "api/history/" (they read the history only).
void register_history_routes(Router& router, const ServiceContext& context, const std::shared_ptr<const ToolTable>& tools,
                             const std::shared_ptr<const HelpLibrary>& help);

}  // namespace velmora::web::api
