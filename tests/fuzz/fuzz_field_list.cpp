// Any request body posted as a field list: it is applied to a device object or refused with a
// failure the service answers (a lookup, a request error, a value or device-layer failure).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "common/errors.hpp"
#include "devices/time_relay/time_relay.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/field_input.hpp"
#include "web/velmora/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  using namespace velmora::web;
  static const auto tools = [] {
    std::cout.setstate(std::ios::failbit);  // the no-link notices
    std::cerr.setstate(std::ios::failbit);
    return api::ToolTable::load(std::filesystem::path(VELMORA_SOURCE_DIR) / "web" / "api" / "dictionaries");
  }();
  auto body = api::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (body.is_discarded()) return 0;
  devices::TimeRelay relay(std::nullopt);
  auto identity = [](std::string_view id) { return std::string(id); };
  try {
    api::post_fields_to_device(relay, tools->get_tool_dicts(100), body, identity);
  } catch (const nlohmann::json::exception&) {
    std::abort();  // a submitted value used as a JSON type it does not have
  } catch (const std::exception&) {
    // Every other failure is answered by the service with its status and message.
  }
  return 0;
}
