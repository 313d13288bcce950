/*
 * Builds a history event from a device object and the field list of a read, and puts stored values
 * back into a field list. A capture renders the device as XML, hashes that text and keeps the
 * fields as plain text; storing then compares the hash and change counter with the device's last
 * event, picks the action, commits and prunes. The order matters: the last event has to be fetched
 * before the new one is written. Exceptions from capturing or storing are turned into warning
 * texts by the noexcept methods, and those texts end up in one response header.
 */
#include "web/api/history_recording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <utility>

#include "common/xml.hpp"
#include "devices/device.hpp"
#include "web/velmora/http.hpp"
#include "web/velmora/settings.hpp"

namespace velmora::web::api {

namespace {

// Strings lose their JSON quotes and other values keep their JSON spelling: 4.5 becomes "4.5",
// true becomes "true". Null and an empty string both give "", so the two cannot be told apart
// afterwards; put_values parses this form back.
std::string text_of(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// A floating-point number such as 2.0 is not an integer here and gives the fallback, as a missing
// key or a string does.
int int_of(const Json& field, const char* key, int fallback) {
  auto it = field.find(key);
  if (it == field.end() || !it->is_number_integer()) return fallback;
  return it->get<int>();
}

// A header value: printable ASCII only (the warning names a path or a database message).
std::string header_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
  }
  return out;
}

// Every telegram value of a device, put back as it was when this goes: building a model's file
// may change values (the SIGO family clears the support points its operation mode does not
// use), and the device object may still be written after it.
class KeptValues {
 public:
  explicit KeptValues(devices::HartDevice& device) {
    for (const auto& [key, telegram] : device.telegram_dict) {
      for (const auto& field : telegram->fields()) {
        if (field.is_bit()) continue;  // its bit set is kept whole
        try {
          // When to_bytes() throws, nothing is appended, so the destructor leaves that variable
          // alone.
          kept_.emplace_back(&field.variable(), field.variable().to_bytes());
        } catch (const std::exception&) {
          // A value without a byte form (not set) is not changed by the file either.
        }
      }
    }
  }
  // Each variable has its own try block, so one that refuses its bytes does not stop the rest. No
  // exception may leave here: a destructor is noexcept by default, and this one also runs while a
  // failure of param_to_xml() unwinds.
  ~KeptValues() {
    hart::DecodeAsFound as_found;  // put back as it was, also a value outside its range
    for (auto& [variable, bytes] : kept_) {
      try {
        variable->from_bytes(bytes);
      } catch (...) {
      }
    }
  }
  KeptValues(const KeptValues&) = delete;
  KeptValues& operator=(const KeptValues&) = delete;

 private:
  // The pointers refer to variables inside the device's telegrams, so those telegrams must not be
  // replaced or freed while this object lives.
  std::vector<std::pair<hart::HartVariable*, Bytes>> kept_;
};

}  // namespace

// Keeps the order of the list. Anything but an array gives no fields, an entry that is not an
// object is skipped, and a missing text key becomes "".
std::vector<history::ConfigField> config_fields(const Json& field_list) {
  std::vector<history::ConfigField> fields;
  if (!field_list.is_array()) return fields;
  fields.reserve(field_list.size());
  for (const auto& f : field_list) {
    if (!f.is_object()) continue;
    history::ConfigField field;
    field.telegram_identifier = text_of(f.value("telegram_identifier", Json()));
    field.attribute_name = text_of(f.value("attribute_name", Json()));
    field.value = text_of(f.value("value", Json()));
    field.unit = text_of(f.value("unit", Json()));
    field.group_id = int_of(f, "group_id", 0);
    field.group_ranking = int_of(f, "group_ranking", 0);
    // The fallback is -1 and not 0, so a record without this key differs from one that names group
    // 0.
    field.group_parent = int_of(f, "group_parent", -1);
    field.subgroup_ranking = int_of(f, "subgroup_ranking", 0);
    fields.push_back(std::move(field));
  }
  return fields;
}

// Records are matched by telegram identifier and attribute name together. The map holds pointers
// into `fields`, which stays unchanged during the call.
void put_values(Json& field_list, const std::vector<history::ConfigField>& fields) {
  std::map<std::pair<std::string, std::string>, const history::ConfigField*> by_key;
  // emplace keeps the first field when two share the same pair.
  for (const auto& f : fields) by_key.emplace(std::pair{f.telegram_identifier, f.attribute_name}, &f);
  for (auto& record : field_list) {
    const auto found = by_key.find({text_of(record.value("telegram_identifier", Json())),
                                    text_of(record.value("attribute_name", Json()))});
    if (found == by_key.end()) continue;
    const std::string& value = found->second->value;
    Json typed;
    const std::string type = text_of(record.value("var_type", Json()));
    // An empty text stands for no value: typed stays null, and the rebuilt record then has no
    // "value" key at all, even if it had one before.
    if (value.empty()) {
      typed = Json();
    } else if (type == "string" || type == "hartdate") {
      // Kept as text without parsing, since a string value "123" would otherwise come back as the
      // number 123.
      typed = value;
    } else {
      // Numbers and booleans were kept in their JSON form.
      typed = Json::parse(value, nullptr, false);
      if (typed.is_discarded()) typed = value;
    }
    // "value" keeps its place behind "attribute_name", as every field list has it.
    Json rebuilt = Json::object();
    for (auto& [key, item] : record.items()) {
      if (key == "value") continue;
      rebuilt[key] = std::move(item);
      if (key == "attribute_name" && !typed.is_null()) rebuilt["value"] = typed;
    }
    record = std::move(rebuilt);
  }
}

HistoryRecorder::HistoryRecorder(history::HistoryStore* store, std::string unavailable, std::string station,
                                 std::optional<std::size_t> keep, Clock clock)
    : store_(store),
      unavailable_(std::move(unavailable)),
      station_(std::move(station)),
      keep_(keep),
      clock_(std::move(clock)) {}

SeenConfiguration HistoryRecorder::capture(devices::HartDevice& device, const Json& field_list) const {
  SeenConfiguration seen;
  const auto identity = device.identity();
  seen.device = {identity.manufacturer_id, identity.device_type, identity.dev_id};
  seen.config_change_counter = identity.config_change_cnt;
  auto& c = seen.configuration;
  c.model = device.DEVICE_IDENTIFIER();
  {
    // What save_xml writes for these values, byte for byte and checked against the model's
    // schema the same way, without the two flushed files of a save.
    KeptValues kept(device);
    // KeptValues has to exist before this call, because building the document may change values.
    // Its block ends before the hash is taken, so the device has its values back by then, also
    // when something in the block throws.
    XmlDocument doc = device.param_to_xml();
    c.xml = devices::Device::prettify_an_xml(doc.root());
    // The finished text is parsed again, so the check covers exactly what is hashed and stored. A
    // model without a schema path skips it.
    if (auto xsd = device.XSD_FILE_PATH()) XmlSchema::cached(*xsd)->validate(XmlDocument::parse_string(c.xml));
  }
  c.hash = history::configuration_hash(c.xml);
  c.fields = config_fields(field_list);
  // The first field named "tag" wins, whichever telegram it belongs to; without one the tag is
  // left as it was.
  for (const auto& f : c.fields) {
    if (f.attribute_name == "tag") {
      c.tag = f.value;
      break;
    }
  }
  return seen;
}

std::optional<SeenConfiguration> HistoryRecorder::try_capture(devices::HartDevice& device, const Json& field_list,
                                                              std::vector<std::string>& warnings) const noexcept {
  // Returns none without a warning when recording is off on purpose, so an empty result alone does
  // not mean a failure.
  if (!enabled()) return std::nullopt;
  try {
    return capture(device, field_list);
  } catch (const std::exception& e) {
    for (auto& w : failed(e.what())) warnings.push_back(std::move(w));
  } catch (...) {
    for (auto& w : failed("unknown failure")) warnings.push_back(std::move(w));
  }
  return std::nullopt;
}

// False covers an unknown hash, an absent store and a failed lookup alike.
bool HistoryRecorder::holds(const std::string& hash) const noexcept {
  try {
    return store_ && store_->configuration(hash).has_value();
  } catch (...) {
    return false;
  }
}

std::vector<std::string> HistoryRecorder::failed(const std::string& why) const {
  std::cerr << "velmora-service: the history could not record the event: " << why << std::endl;
  return {"The history could not record this: " + why};
}

std::vector<std::string> HistoryRecorder::record_read(devices::HartDevice& device, const Json& field_list,
                                                      const RecordOrigin& origin) noexcept {
  if (!enabled()) return {};
  try {
    const auto seen = capture(device, field_list);
    // No action is passed, which leaves the choice between a read and a change made elsewhere to
    // store_event.
    return store_event(std::nullopt, seen, origin, {}, {});
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("unknown failure");
  }
}

std::vector<std::string> HistoryRecorder::record(history::Action action, const SeenConfiguration& seen,
                                                 const RecordOrigin& origin, const std::vector<std::string>& written,
                                                 const std::vector<std::string>& not_written) noexcept {
  if (!enabled()) return {};
  try {
    return store_event(action, seen, origin, written, not_written);
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("unknown failure");
  }
}

std::vector<std::string> HistoryRecorder::store_event(std::optional<history::Action> action,
                                                      const SeenConfiguration& seen, const RecordOrigin& origin,
                                                      const std::vector<std::string>& written,
                                                      const std::vector<std::string>& not_written) {
  // Reached with a null store when a reason was given at construction: enabled() is true then, and
  // the reason becomes the client's warning.
  if (!store_) return failed(unavailable_);
  history::Event e;
  e.event_id = history::new_event_id();
  e.time = clock_();
  e.device = seen.device;
  e.model = seen.configuration.model;
  e.account = origin.account;
  e.station = station_;
  e.port = origin.port;
  e.config_change_counter = seen.config_change_counter;
  e.configuration_hash = seen.configuration.hash;
  e.tag = seen.configuration.tag;
  e.written = written;
  e.not_written = not_written;

  // Must come before record() below, or the new event would be compared with itself.
  const auto last = store_->last_event(seen.device);
  std::optional<history::Configuration> previous;
  // An equal hash leaves `previous` empty, which means no change list and, for a read, the plain
  // read action.
  if (last && last->configuration_hash != seen.configuration.hash) {
    previous = store_->configuration(last->configuration_hash);
  }
  if (previous) e.changes = history::changed_fields(previous->fields, seen.configuration.fields);
  if (action) {
    e.action = *action;
  } else {
    // Another tool (the command line, a handheld) changed the device since this station last
    // saw it: the configuration is another one and the device counted a change.
    const bool counter_moved = last && last->config_change_counter != seen.config_change_counter;
    // Both conditions are needed. Last event hash A with counter 12, now hash B with counter 13:
    // changed elsewhere. Hash B with counter 12 is a read, though its change list is still filled
    // in. A counter missing on one side only counts as moved.
    e.action = previous && counter_moved ? history::Action::kChangedElsewhere : history::Action::kRead;
  }
  store_->record(e, seen.configuration);
  // Pruning follows the commit, so the limit is applied with the new event already in the store.
  // Without keep_ nothing is pruned.
  if (keep_) store_->prune(seen.device, *keep_);
  return {};
}

void add_history_warnings(Response& response, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  Json all = Json::array();
  auto& headers = response.headers;
  const auto existing = std::find_if(headers.begin(), headers.end(), [](const auto& h) { return h.first == kWarningsHeader; });
  if (existing != headers.end()) {
    // A header that does not parse to an array is dropped and a new array started. The old entry
    // is erased once its text has been read, so the merged list goes out as a single header.
    all = Json::parse(existing->second, nullptr, false);
    if (!all.is_array()) all = Json::array();
    headers.erase(existing);
  }
  // Cleaning each text first also means that dump() never meets broken UTF-8 in it, on which it
  // would throw.
  for (const auto& w : warnings) all.push_back(header_text(w));
  headers.emplace_back(std::string(kWarningsHeader), all.dump());
}

}  // namespace velmora::web::api
