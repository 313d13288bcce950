#include "web/api/api_routes.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include "web/api/dictionaries.hpp"
#include "web/api/field_input.hpp"
#include "web/api/help.hpp"
#include "web/api/listings.hpp"
#include "web/api/openapi.hpp"
#include "web/api/route_support.hpp"
#include "web/velmora/service.hpp"

namespace velmora::web::api {

namespace {

// Shown only in debug mode: the KORU converter is not offered to users yet.
constexpr std::string_view kDebugOnlyDevice = "koru_ta";

// Defaults that the default field list shows instead of the telegrams' own: a tone that is
// on, an output range up to 20, and the current input of the models with a selectable unit.
struct DefaultValue {
  std::vector<std::string_view> devices;
  std::string_view telegram;
  std::string_view attribute;
  Value value;
};

const std::vector<DefaultValue>& default_values() {
  static const std::vector<std::string_view> family{"sigo_aals", "sigo_aa",  "sigo_aasp", "sigo_als", "sigo_alsa",
                                                    "sigo_ta",   "sigo_tls", "sigo_tlsa", "koru_ta"};
  static const std::vector<DefaultValue> table{
      {{"pst"}, "PiezoBuzzerTelegram144and145", "f_1", Value(std::int64_t{200})},
      {family, "SigoTelegramAnalogOutputRangeInfo", "analog_output_upper_range_val", Value(20.0)},
      {family, "SigoTelegramAnalogOutputRangeInfo1", "analog_output_upper_range_val", Value(20.0)},
      {family, "SigoTelegramAnalogOutputRangeInfo2", "analog_output_upper_range_val", Value(20.0)},
      {{"sigo_aals", "sigo_aasp", "sigo_alsa"}, "SigoTelegram141InputOperationMode", "unit_code", Value(std::int64_t{39})},
  };
  return table;
}

void show_default_values(devices::HartDevice& device, std::string_view device_name) {
  for (const auto& row : default_values()) {
    if (std::find(row.devices.begin(), row.devices.end(), device_name) == row.devices.end()) continue;
    // Set directly: these are the listing's own values, not a user's, and skip the checks.
    if (const auto* telegram = device.telegram_dict.find(std::string(row.telegram)))
      (*telegram)->field(row.attribute).variable().set_unchecked(row.value);
  }
}

// The default field list of a device depends only on data loaded at start and on the
// device's help table: it is built once for each help table and then served as it is.
class DefaultFieldLists {
 public:
  template <class Build>
  std::string body(std::int64_t tool, std::string_view device_name, const std::shared_ptr<const HelpTable>& help,
                   Build&& build) {
    std::pair<std::int64_t, std::string> key{tool, std::string(device_name)};
    {
      std::lock_guard lock(mutex_);
      auto it = lists_.find(key);
      if (it != lists_.end() && it->second.help == help) return it->second.body;
    }
    auto body = build();
    std::lock_guard lock(mutex_);
    lists_[std::move(key)] = List{help, body};
    return body;
  }

 private:
  struct List {
    std::shared_ptr<const HelpTable> help;
    std::string body;
  };
  std::mutex mutex_;
  std::map<std::pair<std::int64_t, std::string>, List> lists_;
};

}  // namespace

void register_api_routes(Router& router, const ServiceContext& context) {
  std::shared_ptr<const ToolTable> tools = ToolTable::load(context.settings.dictionaries_dir());
  bool debug = context.settings.debug;
  auto help = std::make_shared<const HelpLibrary>(context.settings.help_dir(), tools);

  // The root listing of the API: no resources are registered under it.
  router.add({"api/", {"GET"}, Access::BearerToken, [](Request&) { return Response::json(Json::object()); }, "Api Root"});

  router.add({"api/tools/", {"GET"}, Access::BearerToken,
              [tools](Request&) {
                Json list = Json::array();
                for (const auto& t : tools->tools()) list.push_back(to_json(t.tool));
                return Response::json(list);
              },
              "Tools"});

  router.add({"api/tools/<int:tool>/devices/", {"GET"}, Access::BearerToken,
              [tools, debug](Request& request) {
                Json list = Json::array();
                for (const auto& d : tools->get_tool_devices(tool_number(request)))
                  if (debug || d.name != kDebugOnlyDevice) list.push_back(to_json(Device{d.name}));
                return Response::json(list);
              },
              "Devices"});

  router.add({"api/tools/<int:tool>/devices/<device>/", {"GET", "POST"}, Access::BearerToken,
              [tools, help, defaults = std::make_shared<DefaultFieldLists>()](Request& request) {
                auto tool = tool_number(request);
                const auto& name = request.params.at("device");
                if (request.http.method == "POST") {
                  // Nothing here talks to a device: the object has no link.
                  const auto& dictionaries = tools->get_tool_dicts(tool);
                  auto device = tools->get_device(name, tool);
                  if (auto errors = post_fields_to_device(*device, dictionaries, request.json(), translator_of(request)))
                    return Response::json(*errors, 400);
                  return fields_response(get_fields_of_device(*device, dictionaries, *help->table_for_listing(tool, name)));
                }
                tools->find_device(name, tool);
                auto table = help->table_for_listing(tool, name);
                return Response{200, defaults->body(tool, name, table, [&] {
                                  auto device = tools->get_device(name, tool);
                                  show_default_values(*device, name);
                                  return to_json_text(get_fields_of_device(*device, tools->get_tool_dicts(tool), *table));
                                }),
                                "application/json", {}};
              },
              "Fields"});

  router.add({"api/tools/<int:tool>/devices/<device>/reset/", {"GET"}, Access::BearerToken,
              [tools](Request& request) {
                auto device = tools->get_device(request.params.at("device"), tool_number(request));
                Json names = Json::array();
                for (const auto& [name, telegram] : device->reset_telegram_dict) names.push_back(name);
                return Response::json(names);
              },
              "Discover Reset"});

  register_device_routes(router, context, tools, help);
  register_history_routes(router, context, tools, help);
  register_help_routes(router, help);
  if (debug) register_openapi_routes(router, context);
}

}  // namespace velmora::web::api
