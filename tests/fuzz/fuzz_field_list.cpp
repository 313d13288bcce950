// Any request body posted as a field list to any device model: it is applied to a device
// object and listed again, or refused with a failure the service answers (a lookup, a request
// error, a value or device-layer failure).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "common/errors.hpp"
#include "common/util.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/field_input.hpp"
#include "web/api/listings.hpp"
#include "web/velmora/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  using namespace velmora::web;
  static const auto tools = [] {
    std::cout.setstate(std::ios::failbit);  // the no-link notices
    std::cerr.setstate(std::ios::failbit);
    return api::ToolTable::load(root_directory() / "dictionaries");
  }();
  auto body = api::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (body.is_discarded()) return 0;
  auto identity = [](std::string_view id) { return std::string(id); };
  const auto& dictionaries = tools->get_tool_dicts(100);
  // Every model of the tool, as the fields endpoint takes the body: applied, then listed.
  for (const auto& d : tools->get_tool_devices(100)) {
    auto device = tools->get_device(d.name, 100);
    try {
      if (!api::post_fields_to_device(*device, dictionaries, body, identity))
        api::get_fields_of_device(*device, dictionaries, {});
    } catch (const nlohmann::json::exception&) {
      std::abort();  // a submitted value used as a JSON type it does not have
    } catch (const std::exception&) {
      // Every other failure is answered by the service with its status and message.
    }
  }
  return 0;
}
