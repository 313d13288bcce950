// Recording device operations in the configuration history.
//
// A device route hands over what it saw (the device object after a read, the field list it is
// about to answer with); the recorder turns it into a configuration (the model's XML file, the
// fields in display form), works out the action and the change list against what the device
// was last known to hold, and commits the event before the route answers. Recording never
// fails a device operation: a failure is logged and comes back as a warning for the client.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "web/api/records.hpp"
#include "web/velmora/clock.hpp"
#include "web/velmora/history_store.hpp"
#include "web/velmora/http.hpp"

namespace velmora::devices {
class HartDevice;
}

namespace velmora::web::api {

// What a device held at one moment, ready to be recorded.
struct SeenConfiguration {
  history::UniqueId device;
  std::optional<int> config_change_counter;
  history::Configuration configuration;
};

// Who did it, where.
struct RecordOrigin {
  std::string account;
  std::string port;
};

// The fields of a field list (as a route answers with it) in display form, hidden ones too:
// they are part of what the device holds.
std::vector<history::ConfigField> config_fields(const Json& field_list);

// A field list (of the model's file loaded into the model) with the values of `fields` put in
// where a record names the same field: the form as it was when the configuration was seen.
void put_values(Json& field_list, const std::vector<history::ConfigField>& fields);

class HistoryRecorder {
 public:
  // `store` may be null (the history is off or could not be opened: `unavailable` says why, ""
  // when it is off on purpose and nothing is to be recorded).
  HistoryRecorder(history::HistoryStore* store, std::string unavailable, std::string station,
                  std::optional<std::size_t> keep, Clock clock);

  bool enabled() const { return store_ != nullptr || !unavailable_.empty(); }

  // The device's identity (command 0) and configuration as the device object holds it after a
  // read; `field_list` is that read's field list. Throws on failure (see record_read).
  SeenConfiguration capture(devices::HartDevice& device, const Json& field_list) const;
  // As capture(), without failing: none, and the warning in `warnings`, when it cannot be had.
  std::optional<SeenConfiguration> try_capture(devices::HartDevice& device, const Json& field_list,
                                               std::vector<std::string>& warnings) const noexcept;
  // Whether `hash` names a configuration in the history (a version a write restores).
  bool holds(const std::string& hash) const noexcept;

  // Records a read: "Changed elsewhere" when the configuration differs from the one the device
  // was last known to hold and its change counter has moved since, else "Read". Returns the
  // warnings for the client (none when it was recorded).
  std::vector<std::string> record_read(devices::HartDevice& device, const Json& field_list,
                                       const RecordOrigin& origin) noexcept;

  // Records one event of `action` for a configuration captured before; the change list is
  // taken against the device's last known configuration. Returns the warnings for the client.
  std::vector<std::string> record(history::Action action, const SeenConfiguration& seen, const RecordOrigin& origin,
                                  const std::vector<std::string>& written = {},
                                  const std::vector<std::string>& not_written = {}) noexcept;

 private:
  std::vector<std::string> failed(const std::string& why) const;
  std::vector<std::string> store_event(std::optional<history::Action> action, const SeenConfiguration& seen,
                                       const RecordOrigin& origin, const std::vector<std::string>& written,
                                       const std::vector<std::string>& not_written);

  history::HistoryStore* store_;
  std::string unavailable_;
  std::string station_;
  std::optional<std::size_t> keep_;
  Clock clock_;
};

// Adds the warnings to the answer's warnings header (a JSON array of texts; one with the
// warnings already there).
void add_history_warnings(Response& response, const std::vector<std::string>& warnings);

}  // namespace velmora::web::api
