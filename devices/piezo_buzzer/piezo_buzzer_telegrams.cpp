/*
 * Translates the buzzer's parameter telegram to and from the DeviceData element, and derives the
 * codes that go with it: time units, frequency ranges and the CRC-8. build_device_data_xml and
 * extract_device_data_xml mirror each other in element names and note order, so they have to
 * change together. The range codes are written for the file but not read back, because they follow
 * from the frequency. The telegrams at the end add only their command numbers to the fields their
 * classes declare.
 */
#include "devices/piezo_buzzer/piezo_buzzer_telegrams.hpp"

#include <fmt/format.h>

#include "common/errors.hpp"
#include "devices/file_values.hpp"

namespace velmora::devices {

namespace {

// Entry i: the eight bit steps of the CRC (reflected polynomial 0x97) from crc = i with a zero
// data byte.
constexpr std::array<std::uint8_t, 256> make_crc_table() {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    auto crc = static_cast<std::uint8_t>(i);
    // The low bit decides whether the polynomial is applied after the shift. For i = 1 the steps
    // are 0x97, 0xDC, 0x6E, 0x37, 0x8C, 0x46, 0x23, 0x86.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x97) : crc >> 1;
    table[static_cast<std::size_t>(i)] = crc;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kCrcTable = make_crc_table();
// Pins the first entries at compile time, so a changed polynomial or shift direction stops the
// build. Entry 3 is entry 1 xor entry 2: 0x86 ^ 0x23 = 0xA5.
static_assert(kCrcTable[0] == 0x00 && kCrcTable[1] == 0x86 && kCrcTable[2] == 0x23 && kCrcTable[3] == 0xA5);

void read_frequency(hart::Uint16& frequency, const XmlElement& element) {
  // The file's unit is derived from the frequency; loading ignores it.
  frequency.set(Value(parse_decimal(required_attribute(element, "val"))));
}

void append_frequency(XmlElement parent, const char* name, const hart::Uint16& frequency, const std::string& note) {
  XmlElement e = parent.append_child(name);
  e.set_attribute("val", std::to_string(frequency.as_int()));
  e.set_attribute("unit", std::to_string(PiezoBuzzerTelegram144and145::calculate_range(frequency.get())));
  e.set_attribute("note", note);
}

}  // namespace

std::pair<std::int64_t, std::int64_t> TimeValuePB::_convert_from_ms(std::int64_t ms) const {
  // The first two ranges keep milliseconds and the last two convert to whole seconds: 1500 gives
  // (1500, 1), 12000 gives (12, 2) and 86400000 gives (86400, 3). Times in the gaps between
  // ranges, such as 995, fall through to (0, -1), as does 0.
  if (ms >= 50 && ms <= 990) return {ms, 0};
  if (ms >= 1000 && ms <= 9900) return {ms, 1};
  if (ms >= 10'000 && ms <= 99'000) return {ms / 1000, 2};
  if (ms >= 100'000 && ms <= UPPER_BOUND) return {ms / 1000, 3};
  return {0, -1};
}

// Members initialise in declaration order, so mode is added first even though it is set up here
// and the others in the header. Moving a declaration there changes the order in which the fields
// are added.
PiezoBuzzerTelegram144and145::PiezoBuzzerTelegram144and145(const CodeTable& modes)
    : CrcTelegram("PiezoBuzzerTelegram144and145", 145, 144, "PST"),
      mode(add<hart::EnumVariable>("mode", hart::In::Both, std::int64_t{0}, std::nullopt, std::nullopt, modes)) {}

std::uint8_t PiezoBuzzerTelegram144and145::calc_pbdata_crc8(ByteView bytes) {
  // Without this, size() - 1 would wrap around for an empty view.
  if (bytes.empty()) return 0;
  std::uint8_t crc = 0xFF;
  // Each byte is folded into the running value, which then selects the table entry. A first byte
  // of 0xFE gives index 0xFF ^ 0xFE = 1 and so 0x86. A single byte is taken as the CRC itself and
  // leaves the start value 0xFF.
  for (std::uint8_t byte : bytes.first(bytes.size() - 1)) crc = kCrcTable[crc ^ byte];
  return crc;
}

std::int64_t PiezoBuzzerTelegram144and145::calculate_range(const Value& frequency) {
  double hz = 0;
  if (const auto* text = std::get_if<std::string>(&frequency)) {
    // Text is accepted in decimal form, so "440" is judged like the number 440. A parse failure
    // becomes a DataError, the same type as a frequency out of range.
    try {
      hz = static_cast<double>(parse_decimal(*text));
    } catch (const ValueError&) {
      throw DataError(401, fmt::format("A value-check has failed. Reason: Frequency \"{}\" is of type str and not "
                                       "convertable to int.",
                                       *text));
    }
  } else if (const auto* i = std::get_if<std::int64_t>(&frequency)) {
    hz = static_cast<double>(*i);
  } else if (const auto* d = std::get_if<double>(&frequency)) {
    hz = *d;
  } else if (const auto* b = std::get_if<bool>(&frequency)) {
    // False counts as the tone being off; true becomes 1 Hz, which no range holds, and is refused.
    hz = *b ? 1 : 0;
  }
  struct Range {
    double low, high;
    std::int64_t code;
  };
  // Tested in this order: the tone off comes last.
  static constexpr Range kRanges[] = {{200, 495, 0}, {500, 990, 1}, {1000, 1950, 2}, {2000, 4000, 3}, {0, 0, -1}};
  // Both bounds are inclusive and the ranges do not touch: 495 gives 0 and 500 gives 1, but 497
  // matches nothing and throws, although it lies between 200 and 4000.
  for (const auto& r : kRanges)
    if (hz >= r.low && hz <= r.high) return r.code;
  std::string shown = is_text(frequency) ? std::get<std::string>(frequency) : to_text(frequency);
  throw DataError(401, fmt::format("A value-check has failed. Reason: Frequency \"{}\" is out of allowed range 200 - "
                                   "4000 Hz.",
                                   shown));
}

std::pair<std::int64_t, std::int64_t> PiezoBuzzerTelegram144and145::t_3_as_written() {
  auto time = t_3.get_time();
  // A pair of (0, -1) leaves as (0, 4). The unit is stored in t_3 as well as returned, so the call
  // alters the telegram object.
  if (time.first == 0) {
    t_3.remember_unit(TimeValuePB::UNIT_SWITCHED_OFF);
    time.second = TimeValuePB::UNIT_SWITCHED_OFF;
  }
  return time;
}

void PiezoBuzzerTelegram144and145::build_device_data_xml(XmlElement device_data,
                                                         const std::array<std::string, 5>& notes) {
  auto [set, operational] =
      append_parameter_set(device_data, major_version.as_int(), minor_version.as_int(), mode.as_int());
  append_time_element(operational, "T1", t_1.get_time(), notes[0]);
  append_time_element(operational, "T2", t_2.get_time(), notes[1]);
  // Uses the same function as the file checksum, so the unit written for t_3 agrees with the one
  // summed there.
  append_time_element(operational, "T3", t_3_as_written(), notes[2]);
  append_frequency(operational, "F1", f_1, notes[3]);
  append_frequency(operational, "F2", f_2, notes[4]);
  set.append_child("General").append_child("Volume").set_attribute("val", std::to_string(volume.as_int()));
  // Writes the crc field as it stands; nothing is recalculated at this point.
  device_data.append_child("ChecksumParameterSet").set_text(std::to_string(crc.as_int()));
}

std::array<std::string, 5> PiezoBuzzerTelegram144and145::extract_device_data_xml(const XmlElement& device_data) {
  XmlElement set = child_path(device_data, {"ParameterSet"});
  major_version.set(Value(parse_decimal(required_attribute(set, "majorVersion"))));
  minor_version.set(Value(parse_decimal(required_attribute(set, "minorVersion"))));

  XmlElement operational = child_path(set, {"Operational"});
  std::string mode_text = required_attribute(operational, "mode");
  // Covers both a mode that is not a number and one that the field refuses with a ValueError. The
  // message quotes the file's own text.
  try {
    mode.set(Value(parse_decimal(mode_text)));
  } catch (const ValueError&) {
    throw DataError(401, fmt::format("A value-check has failed. Reason: PST mode {} not supported by target-device.",
                                     mode_text));
  }
  std::array<std::string, 5> notes;
  const char* names[] = {"T1", "T2", "T3", "F1", "F2"};
  TimeValuePB* times[] = {&t_1, &t_2, &t_3};
  // The index ties names, targets and notes together: 0 to 2 are the times, 3 is f_1 and 4 is f_2.
  // Reordering one array means reordering the others and the callers' notes.
  for (std::size_t i = 0; i < notes.size(); ++i) {
    XmlElement element = child_path(operational, {names[i]});
    if (i < 3) {
      times[i]->set_from_element(element);
    } else {
      read_frequency(i == 3 ? f_1 : f_2, element);
    }
    notes[i] = required_attribute(element, "note");
  }
  volume.set(Value(parse_decimal(required_attribute(child_path(set, {"General", "Volume"}), "val"))));
  crc.set(Value(parse_decimal(child_path(device_data, {"ChecksumParameterSet"}).text())));
  return notes;
}

// ---- Further telegrams of the command set ------------------------------------------------------

PiezoBuzzerTelegramWriteOutput154::PiezoBuzzerTelegramWriteOutput154()
    : hart::HartTelegram("PiezoBuzzerTelegramWriteOutput154", std::nullopt, 154) {}

// The read command comes first and the write command second; nullopt marks a direction this
// telegram does not have.
PiezoBuzzerTelegramReadInput155::PiezoBuzzerTelegramReadInput155()
    : hart::HartTelegram("PiezoBuzzerTelegramReadInput155", 155, std::nullopt) {}

PiezoBuzzerTelegramAssemblySerial156and157::PiezoBuzzerTelegramAssemblySerial156and157()
    : hart::HartTelegram("PiezoBuzzerTelegramAssemblySerial156and157", 157, 156) {}

}  // namespace velmora::devices
