// The configuration history: every configuration a device held, and who saw or changed it when.
//
// One small interface with one implementation per database engine (SQLite beside the service,
// a plant database elsewhere). The front ends only ever talk to `HistoryStore`; everything an
// engine must agree on (texts of the actions, the key of a configuration, the change list and
// the comparison of two configurations) is defined here once, so two engines holding the same
// events answer alike.
//
// A device is known by its HART unique ID (manufacturer, device type and device ID of command
// 0) together with its model. A configuration is stored once by its content: the model's XML
// file (exactly what "Save file" gives) and its fields in display form, keyed by the SHA-256 of
// the XML text. Every event carries an ID of its own (UUID text) made by the station that saw
// it, so delivering an event twice, to this engine or another one, changes nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::web::history {

// Any failure of a store: the database cannot be opened, a statement fails, a stored row is
// unreadable. Callers record on a best-effort basis and turn this into a warning.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The HART unique ID: manufacturer code and device type code of command 0 (one byte each) and
// its 24-bit device ID.
struct UniqueId {
  std::uint8_t manufacturer = 0;
  std::uint8_t device_type = 0;
  std::uint32_t dev_id = 0;  // 24 bits

  // "CA-0B-00012F": manufacturer, device type and device ID in upper-case hexadecimal.
  std::string text() const;
  // The inverse of text(); nullopt for anything else (used for path segments).
  static std::optional<UniqueId> parse(std::string_view text);

  friend bool operator==(const UniqueId&, const UniqueId&) = default;
};

// What happened to the device. The texts are shown to users and stored as they are.
enum class Action {
  kRead,              // "Read"
  kBeforeWrite,       // "Before write": the configuration found before a write
  kWritten,           // "Written": the configuration left after a write
  kRestored,          // "Restored": left after writing a version from the history
  kInterruptedWrite,  // "Interrupted write": a write that stopped half-way
  kChangedElsewhere,  // "Changed elsewhere": a read that found another tool's change
};
std::string_view action_text(Action action);
std::optional<Action> action_from_text(std::string_view text);

// One field of a configuration in display form, with what the form groups it by.
struct ConfigField {
  std::string telegram_identifier;
  std::string attribute_name;
  std::string value;  // the display value as text ("" for none)
  std::string unit;   // "" for none
  int group_id = 0;
  int group_ranking = 0;
  int group_parent = -1;
  int subgroup_ranking = 0;

  friend bool operator==(const ConfigField&, const ConfigField&) = default;
};

// One stored configuration.
struct Configuration {
  std::string hash;   // configuration_hash(xml)
  std::string model;  // device identifier of the model, e.g. "SIGO_TA"
  std::string tag;    // the device's tag in this configuration
  std::string xml;    // the model's XML configuration file, byte for byte
  std::vector<ConfigField> fields;  // listing order
};

// Lower-case hexadecimal SHA-256 of the XML text: the key of a configuration.
std::string configuration_hash(std::string_view xml);

// One changed field between an older and a newer configuration.
struct FieldChange {
  std::string telegram_identifier;
  std::string attribute_name;
  std::string before;  // display value in the older one ("" when the field was absent)
  std::string after;   // display value in the newer one ("" when the field is absent now)

  friend bool operator==(const FieldChange&, const FieldChange&) = default;
};

// The fields whose value differs, in the order of `newer` (fields only in `older` follow in
// its order). A field is named by telegram identifier and attribute name.
std::vector<FieldChange> changed_fields(const std::vector<ConfigField>& older,
                                        const std::vector<ConfigField>& newer);

// One event as recorded.
struct Event {
  std::string event_id;  // UUID text, unique across all stations
  std::chrono::system_clock::time_point time;  // UTC, stored with millisecond precision
  UniqueId device;
  std::string model;
  std::string account;  // the user name that did it
  std::string station;  // station name (host name unless configured otherwise)
  std::string port;     // serial port name
  Action action = Action::kRead;
  std::optional<int> config_change_counter;  // command 0's configuration change counter
  std::string configuration_hash;            // the configuration the event refers to
  std::string tag;                           // that configuration's tag
  std::vector<FieldChange> changes;          // against the device's previous configuration
  // Interrupted write only: telegram names that went in and those that did not, in map order.
  std::vector<std::string> written;
  std::vector<std::string> not_written;
};

// A fresh random (version 4) UUID as text: 8-4-4-4-12 lower-case hexadecimal digits.
std::string new_event_id();

// A page of a list: `offset` items skipped, at most `limit` returned (limit is capped by the
// engine at kMaxPageSize); `total` is the number of items in the whole list.
inline constexpr std::size_t kMaxPageSize = 500;
struct PageRequest {
  std::size_t offset = 0;
  std::size_t limit = 50;
};
template <typename T>
struct Page {
  std::vector<T> items;
  std::size_t total = 0;
};

// A known device, for the device list (ordered by last seen, newest first).
struct DeviceSummary {
  UniqueId device;
  std::string model;
  std::string last_tag;
  std::chrono::system_clock::time_point last_seen;
  std::size_t configurations = 0;  // distinct configurations the device held
  std::size_t events = 0;
};

// A configuration a device held, for export and retention (ordered by last seen, oldest first).
struct HeldConfiguration {
  std::string configuration_hash;
  std::string model;
  std::string tag;
  std::chrono::system_clock::time_point first_seen;
  std::chrono::system_clock::time_point last_seen;
};

// One field that differs between two configurations, with both display values and the
// form's grouping; a field missing on one side has an empty value there.
struct FieldDifference {
  std::string telegram_identifier;
  std::string attribute_name;
  std::string unit;
  int group_id = 0;
  int group_ranking = 0;
  int group_parent = -1;
  int subgroup_ranking = 0;
  std::string first;
  std::string second;

  friend bool operator==(const FieldDifference&, const FieldDifference&) = default;
};

// The differences of two configurations, ordered as the form shows them: by group ranking,
// group, ranking inside the group, then the first configuration's field order.
std::vector<FieldDifference> compare_configurations(const Configuration& first,
                                                    const Configuration& second);

// Size and contents, for the service's history command.
struct Statistics {
  std::uintmax_t bytes = 0;  // on disk (or in the database)
  std::size_t devices = 0;
  std::size_t configurations = 0;
  std::size_t events = 0;
};

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // Records one event together with the configuration it refers to (stored once by its hash;
  // `configuration.hash` must equal configuration_hash(configuration.xml) and
  // event.configuration_hash). The event is durable when this returns. An event whose ID is
  // already stored changes nothing: returns false; true when it was added.
  virtual bool record(const Event& event, const Configuration& configuration) = 0;
  // Records several events as record() does, in order; an engine may commit them together
  // (for a backlog or an import). Returns how many were added.
  virtual std::size_t record_all(const std::vector<std::pair<Event, Configuration>>& events);

  // Known devices, last seen first.
  virtual Page<DeviceSummary> list_devices(PageRequest page) = 0;
  // One device's events, newest first (equal times: the later recorded first).
  virtual Page<Event> list_events(const UniqueId& device, PageRequest page) = 0;
  // One event by its ID.
  virtual std::optional<Event> find_event(const std::string& event_id) = 0;
  // The device's newest event, if any (what the device was last known to hold).
  virtual std::optional<Event> last_event(const UniqueId& device) = 0;
  // A stored configuration by its hash.
  virtual std::optional<Configuration> configuration(const std::string& hash) = 0;
  // The distinct configurations a device held, oldest first.
  virtual std::vector<HeldConfiguration> configurations(const UniqueId& device) = 0;

  // Keeps the newest `keep` configurations of a device (by last seen): older ones lose their
  // events, and a configuration no device refers to any more is removed. Returns the number of
  // configurations the device no longer holds.
  virtual std::size_t prune(const UniqueId& device, std::size_t keep) = 0;

  virtual Statistics statistics() = 0;

  // The differences between two stored configurations; nullopt when either is unknown.
  virtual std::optional<std::vector<FieldDifference>> compare(const std::string& first_hash,
                                                              const std::string& second_hash);
};

}  // namespace velmora::web::history
