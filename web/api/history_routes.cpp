// The configuration history's routes: the known devices, one device's events, one stored
// configuration as a field list and as its file, and the differences of two configurations.
// They only read the history; nothing here talks to a device.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include "common/files.hpp"
#include "web/api/api_messages.hpp"
#include "web/api/api_routes.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/history_recording.hpp"
#include "web/api/listings.hpp"
#include "web/api/route_support.hpp"
#include "web/velmora/history_export.hpp"
#include "web/velmora/service.hpp"

namespace velmora::web::api {

namespace {

namespace fs = std::filesystem;
using history::HistoryStore;

constexpr std::size_t kDefaultPageSize = 50;

// Called inside the handlers, per request, so the routes can be registered without a history and
// answer 503 until there is one.
history::HistoryStore& store_of(const ServiceContext& context) {
  if (!context.history) throw ApiError(503, msg::kHistoryUnavailable);
  return *context.history;
}

// "page" (from 1) and "page_size" (1 to kMaxPageSize) of the query.
history::PageRequest page_of(const Request& request, std::size_t& page, std::size_t& size) {
  // The entire text must be a number from 1 to `most`. "10x" leaves characters over, "-1" and an
  // empty text do not parse as unsigned, and "0" is refused explicitly; all of them answer 400.
  // Only an absent parameter takes the fallback.
  auto number = [&](const char* name, std::size_t fallback, std::size_t most) {
    auto text = request.query(name);
    if (!text) return fallback;
    std::size_t n = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (error != std::errc{} || end != text->data() + text->size() || n == 0 || n > most)
      throw ApiError(400, msg::kHistoryInvalidPage);
    return n;
  };
  // The bound of 2^40 keeps the multiplication below from wrapping: with a 64-bit size_t, the
  // product fits for page sizes under 2^24.
  page = number("page", 1, std::size_t{1} << 40);
  size = number("page_size", kDefaultPageSize, history::kMaxPageSize);
  // Page 3 with size 50 starts after (3 - 1) * 50 = 100 entries.
  return {(page - 1) * size, size};
}

std::string time_text(std::chrono::system_clock::time_point t) {
  // UTC with milliseconds, as stored: 2027-01-03T23:47:11.123Z.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  // The time is split into whole seconds and a remainder: 1007 ms gives second 1 and ".007", where
  // the padding to three digits keeps it from reading as 0.7 seconds.
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", fmt::gmtime(seconds), static_cast<int>(ms % 1000));
}

Json paged(std::size_t total, std::size_t page, std::size_t size, Json results) {
  Json out = Json::object();
  // The total over all pages, not the length of "results", so a client can work out how many pages
  // there are.
  out["count"] = total;
  out["page"] = page;
  out["page_size"] = size;
  out["results"] = std::move(results);
  return out;
}

Json to_json(const history::DeviceSummary& d) {
  Json out = Json::object();
  out["unique_id"] = d.device.text();
  out["model"] = d.model;
  out["last_tag"] = d.last_tag;
  out["last_seen"] = time_text(d.last_seen);
  out["configurations"] = d.configurations;
  out["events"] = d.events;
  return out;
}

Json to_json(const history::Event& e) {
  Json out = Json::object();
  out["event_id"] = e.event_id;
  out["time"] = time_text(e.time);
  out["unique_id"] = e.device.text();
  out["model"] = e.model;
  out["account"] = e.account;
  out["station"] = e.station;
  out["port"] = e.port;
  out["action"] = std::string(history::action_text(e.action));
  // The key is present even without a counter, then with null.
  out["config_change_counter"] = e.config_change_counter ? Json(*e.config_change_counter) : Json();
  // This is the hash that the configuration, file and compare routes take in their paths.
  out["configuration"] = e.configuration_hash;
  out["tag"] = e.tag;
  Json changes = Json::array();
  for (const auto& c : e.changes) {
    changes.push_back({{"telegram_identifier", c.telegram_identifier},
                       {"attribute_name", c.attribute_name},
                       {"before", c.before},
                       {"after", c.after}});
  }
  out["changes"] = std::move(changes);
  // Other actions leave both keys out, so a client must not expect them on, say, a read.
  if (e.action == history::Action::kInterruptedWrite) {
    out["written"] = e.written;
    out["not_written"] = e.not_written;
  }
  return out;
}

// A malformed ID gets the same 404 as a device the history does not have.
history::UniqueId unique_id_of(const Request& request) {
  auto id = history::UniqueId::parse(request.params.at("unique_id"));
  if (!id) throw ApiError(404, msg::kHistoryDeviceUnknown);
  return *id;
}

// Upper-case hex digits are refused, so a hash has just one accepted spelling.
bool is_hash(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

history::Configuration configuration_of(HistoryStore& store, const std::string& hash) {
  std::optional<history::Configuration> c;
  // The store is asked only for a well-formed hash; a malformed one falls through to the same 404
  // as an unknown one.
  if (is_hash(hash)) c = store.configuration(hash);
  if (!c) throw ApiError(404, msg::kHistoryConfigurationUnknown);
  // Returning *c alone would copy the configuration with its XML text and fields, since it is part
  // of the optional and not a local variable itself.
  return std::move(*c);
}

// The tool whose device table has the model (the lower-case identifier is the device name).
std::pair<std::int64_t, std::string> tool_and_name(const ToolTable& tools, const std::string& model) {
  std::string name = model;
  // The cast is needed because tolower() is undefined for negative values, which a plain char
  // above 0x7F may have.
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const auto& entry : tools.tools()) {
    for (const auto& device : entry.devices) {
      // The first tool in table order that lists the name wins.
      if (device.name == name) return {entry.tool.id, name};
    }
  }
  // A stored configuration whose model is not in the device table cannot be loaded into a form, so
  // it is answered as unknown.
  throw ApiError(404, msg::kHistoryConfigurationUnknown);
}

}  // namespace

void register_history_routes(Router& router, const ServiceContext& context, const std::shared_ptr<const ToolTable>& tools,
                             const std::shared_ptr<const HelpLibrary>& help) {
  // The handlers run after this function has returned and keep this bare pointer, so the context
  // must outlive the router. The tool table and help library are captured as shared pointers,
  // which keeps them alive by themselves.
  const ServiceContext* ctx = &context;

  router.add({"api/history/devices/", {"GET"}, Access::BearerToken,
              [ctx](Request& request) {
                auto& store = store_of(*ctx);
                std::size_t page = 0;
                std::size_t size = 0;
                // page_of also fills page and size, which the answer below repeats; paged()
                // therefore has to stay in a later statement than this call.
                const auto list = store.list_devices(page_of(request, page, size));
                Json results = Json::array();
                for (const auto& d : list.items) results.push_back(to_json(d));
                return Response::json(paged(list.total, page, size, std::move(results)));
              },
              "History Devices"});

  router.add({"api/history/devices/<unique_id>/events/", {"GET"}, Access::BearerToken,
              [ctx](Request& request) {
                auto& store = store_of(*ctx);
                const auto device = unique_id_of(request);
                std::size_t page = 0;
                std::size_t size = 0;
                const auto list = store.list_events(device, page_of(request, page, size));
                // The test is on the total and not on this page's items: a page past the end of a
                // known device's events answers 200 with empty results, while a device without
                // events gets 404.
                if (list.total == 0) throw ApiError(404, msg::kHistoryDeviceUnknown);
                Json results = Json::array();
                for (const auto& e : list.items) results.push_back(to_json(e));
                return Response::json(paged(list.total, page, size, std::move(results)));
              },
              "History Events"});

  // The configuration as the form shows it: its file loaded into the model, as the load route
  // would load it, so that every field carries its type, bounds and rules.
  router.add({"api/history/configurations/<hash>/", {"GET"}, Access::BearerToken,
              [ctx, tools, help](Request& request) {
                const auto c = configuration_of(store_of(*ctx), request.params.at("hash"));
                // The stored model decides which tool's dictionaries and help table the listing
                // uses further down; the request does not name a tool.
                const auto [tool, name] = tool_and_name(*tools, c.model);
                // The directory is declared before the device object and so is destroyed after it
                // when the handler ends or throws.
                TemporaryDirectory dir(ctx->settings.spool_dir());
                const auto file = dir.path() / "history.xml";
                write_file_atomically(file, c.xml);
                auto device = tools->get_device(name, tool, std::nullopt, file);
                // Has to run before the fields are listed, since the listing walks the telegrams
                // of this device object.
                device->load_config();
                // The file does not carry every value the form shows (a SIGO device's support
                // points, say): the values seen with the configuration go in where it does not.
                Json list = Json::parse(to_json_text(
                    get_fields_of_device(*device, tools->get_tool_dicts(tool), *help->table_for_listing(tool, name))));
                // Records without a matching stored field keep what the file gave them. A stored
                // empty value removes "value" from its record, even where the file had supplied
                // one.
                put_values(list, c.fields);
                return Response::json(list);
              },
              "History Configuration"});

  router.add({"api/history/configurations/<hash>/file/", {"GET"}, Access::BearerToken,
              [ctx](Request& request) {
                auto& store = store_of(*ctx);
                const auto c = configuration_of(store, request.params.at("hash"));
                // Named after the device and time it was last seen holding it, where known.
                std::string filename = history::file_name_part(c.model) + "-" + history::file_name_part(c.tag) + "-" +
                                       c.hash.substr(0, 12) + ".xml";
                if (auto event = request.query("event")) {
                  // The event is used only if it exists and refers to this very configuration.
                  // Otherwise the request still succeeds under the default name built from model,
                  // tag and the first 12 hash digits, so a wrong event never puts a foreign device
                  // or time into the name.
                  if (auto e = store.find_event(*event); e && e->configuration_hash == c.hash)
                    filename = history::history_file_name(c.model, c.tag, e->device, e->time);
                }
                Response response{200, c.xml, "application/octet-stream", {}};
                // The name is sent without quotes, so a change to how it is built must keep blanks
                // and semicolons out of it.
                response.headers.emplace_back("Content-Disposition", "attachment; filename=" + filename);
                return response;
              },
              "History Configuration File"});

  router.add({"api/history/compare/<first>/<second>/", {"GET"}, Access::BearerToken,
              [ctx](Request& request) {
                auto& store = store_of(*ctx);
                const auto first = configuration_of(store, request.params.at("first"));
                const auto second = configuration_of(store, request.params.at("second"));
                Json groups = Json::array();
                for (const auto& d : history::compare_configurations(first, second)) {
                  // Only neighbouring differences are joined, so the grouping depends on the order
                  // compare_configurations returns: group IDs 3, 3, 7 make two groups, while 3, 7,
                  // 3 would make three. The empty check comes first because back() needs an
                  // element.
                  if (groups.empty() || groups.back()["group_id"] != d.group_id) {
                    groups.push_back({{"group_id", d.group_id},
                                      {"group_ranking", d.group_ranking},
                                      {"group_parent", d.group_parent},
                                      {"fields", Json::array()}});
                  }
                  Json field = {{"telegram_identifier", d.telegram_identifier},
                                {"attribute_name", d.attribute_name},
                                {"subgroup_ranking", d.subgroup_ranking}};
                  // The key is left out for a field without a unit, not sent as an empty text.
                  if (!d.unit.empty()) field["unit"] = d.unit;
                  field["first"] = d.first;
                  field["second"] = d.second;
                  // back() is the right group in both cases: the one just added, or the one the
                  // previous difference went into.
                  groups.back()["fields"].push_back(std::move(field));
                }
                Json out = Json::object();
                // "first" and "second" follow the order of the path, here and in each field, so
                // swapping the two hashes in the request swaps the sides. The model is taken from
                // the first configuration.
                out["first"] = first.hash;
                out["second"] = second.hash;
                out["model"] = first.model;
                out["groups"] = std::move(groups);
                return Response::json(out);
              },
              "History Compare"});
}

}  // namespace velmora::web::api
