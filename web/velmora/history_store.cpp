// What every history engine shares: texts, keys, the change list and the comparison.
#include "web/velmora/history_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <tuple>
#include <utility>

#include "web/velmora/crypto.hpp"

namespace velmora::web::history {

namespace {

// The SQLite store writes these texts into its rows and reads them back through
// action_from_text(). Changing one makes the rows that hold the old text unreadable. The array
// size must grow with a new action.
constexpr std::array<std::pair<Action, std::string_view>, 6> kActionTexts{{
    {Action::kRead, "Read"},
    {Action::kBeforeWrite, "Before write"},
    {Action::kWritten, "Written"},
    {Action::kRestored, "Restored"},
    {Action::kInterruptedWrite, "Interrupted write"},
    {Action::kChangedElsewhere, "Changed elsewhere"},
}};

// Accepts exactly the given number of digits and only upper case, as UniqueId::text() writes them.
// The check comes first because from_chars would also take lower case, and one device could then
// have two spellings.
std::optional<std::uint32_t> parse_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return std::nullopt;
  for (char c : text) {
    const bool upper_hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (!upper_hex) return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

using FieldKey = std::pair<std::string, std::string>;
FieldKey key_of(const ConfigField& field) {
  return {field.telegram_identifier, field.attribute_name};
}

}  // namespace

// Only the low 24 bits of dev_id are kept, which holds the text at 12 characters: 0x1A, 0x05 and
// 0x01234567 give "1A-05-234567".
std::string UniqueId::text() const {
  return fmt::format("{:02X}-{:02X}-{:06X}", manufacturer, device_type, dev_id & 0xFFFFFFu);
}

std::optional<UniqueId> UniqueId::parse(std::string_view text) {
  if (text.size() != 12 || text[2] != '-' || text[5] != '-') return std::nullopt;
  const auto manufacturer = parse_hex(text.substr(0, 2), 2);
  const auto device_type = parse_hex(text.substr(3, 2), 2);
  const auto dev_id = parse_hex(text.substr(6), 6);
  if (!manufacturer || !device_type || !dev_id) return std::nullopt;
  return UniqueId{static_cast<std::uint8_t>(*manufacturer),
                  static_cast<std::uint8_t>(*device_type), *dev_id};
}

std::string_view action_text(Action action) {
  for (const auto& [a, text] : kActionTexts) {
    if (a == action) return text;
  }
  return "Read";
}

std::optional<Action> action_from_text(std::string_view text) {
  for (const auto& [a, t] : kActionTexts) {
    if (t == text) return a;
  }
  return std::nullopt;
}

// Taken over the exact bytes, so XML that differs only in white space counts as another
// configuration.
std::string configuration_hash(std::string_view xml) { return sha256_hex(xml); }

std::string new_event_id() {
  std::string bytes = random_bytes(16);
  // Version 4 (random), variant 10.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0Fu) | 0x40u);
  // Both steps keep the random low bits and set the high ones: a byte 6 of 0xAB becomes 0x4B, a
  // byte 8 of 0xFF becomes 0xBF.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3Fu) | 0x80u);
  const std::string hex = to_hex(bytes);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

// Lists new and changed fields in the order of newer, then those that are gone in the order of
// older. From A=1, B=2 to B=3, C=4 it gives B from 2 to 3, C from empty to 4, and A from 1 to
// empty. When a key occurs twice on one side, its first field counts.
std::vector<FieldChange> changed_fields(const std::vector<ConfigField>& older,
                                        const std::vector<ConfigField>& newer) {
  std::map<FieldKey, const ConfigField*> old_by_key;
  for (const auto& field : older) old_by_key.emplace(key_of(field), &field);
  std::map<FieldKey, bool> seen;
  std::vector<FieldChange> changes;
  for (const auto& field : newer) {
    const FieldKey key = key_of(field);
    if (!seen.emplace(key, true).second) continue;
    const auto found = old_by_key.find(key);
    const std::string before = found == old_by_key.end() ? std::string{} : found->second->value;
    // The first test is needed for a new field whose value is empty: before is empty too, so
    // comparing values alone would miss it.
    if (found == old_by_key.end() || before != field.value) {
      changes.push_back({field.telegram_identifier, field.attribute_name, before, field.value});
    }
  }
  for (const auto& field : older) {
    const FieldKey key = key_of(field);
    if (!seen.emplace(key, true).second) continue;
    changes.push_back({field.telegram_identifier, field.attribute_name, field.value, ""});
  }
  return changes;
}

std::vector<FieldDifference> compare_configurations(const Configuration& first,
                                                    const Configuration& second) {
  std::map<FieldKey, const ConfigField*> second_by_key;
  for (const auto& field : second.fields) second_by_key.emplace(key_of(field), &field);
  struct Row {
    FieldDifference difference;
    // The place at which the row was added, used as the last sort key so that rows of the same
    // group and subgroup keep the order of the configurations.
    std::size_t position;
  };
  std::vector<Row> rows;
  std::map<FieldKey, bool> seen;
  auto add = [&](const ConfigField& shape, std::string a, std::string b) {
    rows.push_back({{shape.telegram_identifier, shape.attribute_name, shape.unit, shape.group_id,
                     shape.group_ranking, shape.group_parent, shape.subgroup_ranking,
                     std::move(a), std::move(b)},
                    rows.size()});
  };
  // Fields in both configurations take unit and grouping from the first one; only a difference in
  // value makes a row, not one in unit or group.
  for (const auto& field : first.fields) {
    const FieldKey key = key_of(field);
    if (!seen.emplace(key, true).second) continue;
    const auto found = second_by_key.find(key);
    if (found == second_by_key.end()) {
      add(field, field.value, "");
    } else if (found->second->value != field.value) {
      add(field, field.value, found->second->value);
    }
  }
  for (const auto& field : second.fields) {
    if (!seen.emplace(key_of(field), true).second) continue;
    add(field, "", field.value);
  }
  // Group ranking decides before group ID. Rows with ranking 2, 1 and 1, the last two in one group
  // and subgroup, come out as second, third, first.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const auto& x = a.difference;
    const auto& y = b.difference;
    return std::tie(x.group_ranking, x.group_id, x.subgroup_ranking, a.position) <
           std::tie(y.group_ranking, y.group_id, y.subgroup_ranking, b.position);
  });
  std::vector<FieldDifference> out;
  out.reserve(rows.size());
  for (auto& row : rows) out.push_back(std::move(row.difference));
  return out;
}

// Each record() stands alone here, so an exception leaves the events before it stored. An engine
// that promises all or none has to override this.
std::size_t HistoryStore::record_all(const std::vector<std::pair<Event, Configuration>>& events) {
  std::size_t added = 0;
  for (const auto& [event, configuration] : events) added += record(event, configuration) ? 1 : 0;
  return added;
}

std::optional<std::vector<FieldDifference>> HistoryStore::compare(const std::string& first_hash,
                                                                  const std::string& second_hash) {
  const auto first = configuration(first_hash);
  if (!first) return std::nullopt;
  // Equal hashes need only one read and give an empty list. No value at all means that one of the
  // hashes is not stored, which callers must keep apart from "no differences".
  const auto second = first_hash == second_hash ? first : configuration(second_hash);
  if (!second) return std::nullopt;
  return compare_configurations(*first, *second);
}

}  // namespace velmora::web::history
