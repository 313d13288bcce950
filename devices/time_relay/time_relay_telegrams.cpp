/*
 * Defines the relay's telegrams with their code tables, the CRC-8 and the XML form of the
 * parameter set. The base class holds the values common to both layouts, and each subclass hands
 * it the tables of its firmware. The base class also does the shared XML work in both directions;
 * the 4.x subclass extends each direction by T4. The mode is checked against the layout's own
 * table before it is set.
 */
#include "devices/time_relay/time_relay_telegrams.hpp"

#include <fmt/format.h>

#include "common/errors.hpp"
#include "common/narrow.hpp"

namespace velmora::devices {

// Numbers the four contact combinations consecutively. Command 151 reports in this numbering
// whatever the firmware.
const CodeTable HW_VARIANTS_20{
    {0, "Relay"},
    {1, "Semiconductor (15/+18: NO, 25/+28: NO)"},
    {2, "Semiconductor (15/+18: NO, 25/+28: NC)"},
    {3, "Semiconductor (15/+18: NC, 25/+28: NO)"},
    {4, "Semiconductor (15/+18: NC, 25/+28: NC)"},
};

// Here the contacts are bits: 1 marks a semiconductor, 2 makes the second contact NC and 4 the
// first. So 5 = 4 + 1 is NC/NO, which is code 3 in the 2.0 table, while 3 means NO/NC here.
const CodeTable HW_VARIANTS_40{
    {0, "Relay"},
    {1, "Semiconductor (15/+18: NO, 25/+28: NO)"},
    {3, "Semiconductor (15/+18: NO, 25/+28: NC)"},
    {5, "Semiconductor (15/+18: NC, 25/+28: NO)"},
    {7, "Semiconductor (15/+18: NC, 25/+28: NC)"},
};

// The union of the nonzero codes of both tables. A semiconductor code added to a table must be
// added here too, or it would count as a relay.
const std::vector<std::int64_t> SEMICONDUCTOR_VALUES{1, 2, 3, 4, 5, 7};

namespace {

// The position is the mode code, so reordering or inserting texts would change the meaning of
// codes in devices and files.
const std::vector<std::string> kModeTexts{
    "Off delay time [with retriggering]",
    "On delay time [with retriggering]",
    "Fleeting make contact",
    "Fleeting break contact",
    "Debounced Impulse switch with off delay time",
    "Clock generator [starting with impulse]",
    "Clock generator [starting with time-out",
    "Instant contact",
    "On/off delay time [with retriggering]",
    "Edge-detection [rising edge]",
    "Edge-detection [falling edge]",
    "Edge-detection [rising/falling edge]",
};

// Every mode as code n and n + 64 (bit 6), in the order n, n + 64.
CodeTable modes(bool with_watchdog) {
  CodeTable table;
  // The twelve texts take the codes 0 to 11, so the watchdog is 12, or 76 with bit 6 set.
  if (with_watchdog) {
    table.emplace_back(12, "Watchdog");
    table.emplace_back(76, "Watchdog");
  }
  for (std::size_t i = 0; i < kModeTexts.size(); ++i) {
    // Index 3, for example, yields the codes 3 and 67 with the same text.
    table.emplace_back(static_cast<std::int64_t>(i), kModeTexts[i]);
    table.emplace_back(static_cast<std::int64_t>(i) + 64, kModeTexts[i]);
  }
  return table;
}

}  // namespace

// Must stay below kModeTexts: globals of a source file are initialised in order, and modes() reads
// that list.
const CodeTable MODES_20 = modes(false);
const CodeTable MODES_40 = modes(true);

// ---- TimeRelayTelegram -----------------------------------------------------------------------

TimeRelayTelegram::TimeRelayTelegram(std::string class_name, const CodeTable& variants, const CodeTable& modes)
    : CrcTelegram(std::move(class_name), 145, 144, "ZR"),
      output_type(add<HWVariantVariable>("output_type", hart::In::Both, std::int64_t{0}, std::nullopt, std::nullopt,
                                         variants, SEMICONDUCTOR_VALUES)),
      mode(add<hart::EnumVariable>("mode", hart::In::Both, std::int64_t{0}, std::nullopt, std::nullopt, modes)),
      variants_(&variants),
      modes_(&modes) {}

// Works from the lowest bit up, so the polynomial appears reversed: 0xE9 is 11101001, and read
// backwards 10010111, or 0x97. A single byte 0x00 takes the start value 0xFF through 0xE8, 0x74,
// 0x3A, 0x1D, 0x99, 0xDB and 0xFA to 0x7D.
std::uint8_t TimeRelayTelegram::calc_trdata_crc8(ByteView bytes) {
  std::uint8_t crc = 0xFF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Only the CRC byte itself is left out. In the 28-byte layout the bytes of t_4 behind it, 24
    // to 27, do count.
    if (i == CRC_OFFSET) continue;
    std::uint8_t byte = bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = ((crc ^ byte) & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x97) : static_cast<std::uint8_t>(crc >> 1);
      byte >>= 1;
    }
  }
  return crc;
}

int TimeRelayTelegram::get_channel(std::int64_t overload) {
  if (overload <= 40) return 0;
  if (overload >= 45 && overload <= 80) return 1;
  if (overload >= 85 && overload <= 120) return 2;
  return 3;
}

void TimeRelayTelegram::build_device_data_xml(XmlElement device_data, const std::array<std::string, 4>& notes) {
  auto [set, operational] =
      append_parameter_set(device_data, major_version.as_int(), minor_version.as_int(), mode.as_int());
  append_time_element(operational, "T1", t_1.get_time(), notes[0]);
  append_time_element(operational, "T2", t_2.get_time(), notes[1]);
  append_time_element(operational, "T3", t_3.get_time(), notes[2]);
  XmlElement general = set.append_child("General");
  general.append_child("ProductVariant").set_attribute("outputType", std::to_string(output_type.as_int()));
  general.append_child("DiagnosticOutput").set_attribute("signalling", std::to_string(signalling.as_int()));
  general.append_child("DiagnosticDelay").set_attribute("startup", std::to_string(startup.as_int()));
  XmlElement voltage = general.append_child("SupplyVoltageMonitoring");
  voltage.set_attribute("on", std::to_string(voltmon_on.as_int()));
  voltage.set_attribute("threshold", std::to_string(threshold.as_int()));
  // Writer and reader share the attribute name "hyteresis"; changing it on one side alone would
  // make files unreadable.
  voltage.set_attribute("hyteresis", std::to_string(hysteresis.as_int()));
  XmlElement current = general.append_child("CurrentMonitoring");
  // Derived from overload for the file. Extraction ignores this attribute and reads overload
  // itself.
  current.set_attribute("channel", std::to_string(get_channel(overload.as_int())));
  current.set_attribute("underload", std::to_string(underload.as_int()));
  current.set_attribute("overload", std::to_string(overload.as_int()));
  device_data.append_child("ChecksumParameterSet").set_text(std::to_string(crc.as_int()));
}

void TimeRelayTelegram::extract_device_data_xml(const XmlDocument& tree, double file_version) {
  XmlElement device_data = child_path(tree.root(), {"DeviceData"});
  XmlElement set = child_path(device_data, {"ParameterSet"});
  major_version.set(Value(parse_decimal(required_attribute(set, "majorVersion"))));
  minor_version.set(Value(parse_decimal(required_attribute(set, "minorVersion"))));

  XmlElement operational = child_path(set, {"Operational"});
  std::int64_t mode_code = parse_decimal(required_attribute(operational, "mode"));
  bool known = false;
  // Searches the table of the layout in use, so the watchdog codes 12 and 76 are refused by a 2.0
  // telegram.
  for (const auto& [code, text] : modes())
    if (code == mode_code) known = true;
  if (!known) {
    // The text comes from the 4.x table, since the layout's own table has just failed to find the
    // code; a refused 12 can thus be named as the watchdog.
    auto text = convert_str_int(Value(mode_code), MODES_40);
    throw FileError(306, fmt::format("Reading of xml-file failed. Reason: A value-check has failed. ZR mode {} not "
                                     "supported by target-device.",
                                     to_text(text)));
  }
  mode.set(Value(mode_code));
  t_1.set_from_element(child_path(operational, {"T1"}));
  t_2.set_from_element(child_path(operational, {"T2"}));
  t_3.set_from_element(child_path(operational, {"T3"}));

  XmlElement general = child_path(set, {"General"});
  signalling.set(Value(parse_decimal(required_attribute(child_path(general, {"DiagnosticOutput"}), "signalling"))));
  startup.set(Value(parse_decimal(required_attribute(child_path(general, {"DiagnosticDelay"}), "startup"))));
  XmlElement voltage = child_path(general, {"SupplyVoltageMonitoring"});
  voltmon_on.set(Value(parse_decimal(required_attribute(voltage, "on"))));
  threshold.set(Value(parse_decimal(required_attribute(voltage, "threshold"))));
  hysteresis.set(Value(parse_decimal(required_attribute(voltage, "hyteresis"))));
  XmlElement current = child_path(general, {"CurrentMonitoring"});
  underload.set(Value(parse_decimal(required_attribute(current, "underload"))));
  overload.set(Value(parse_decimal(required_attribute(current, "overload"))));
  // Not verified here: writing recomputes the telegram CRC; the stored value only enters
  // the file checksum.
  crc.set(Value(parse_decimal(child_path(device_data, {"ChecksumParameterSet"}).text())));
  extract_layout_data_xml(tree, file_version);
  output_type.set(Value(parse_decimal(required_attribute(child_path(general, {"ProductVariant"}), "outputType"))));
}

// Adds no values of its own. t_4_ stays null, which is how callers recognise that this layout has
// no T4.
TimeRelayTelegram20::TimeRelayTelegram20() : TimeRelayTelegram("TimeRelayTelegram20", HW_VARIANTS_20, MODES_20) {}

TimeRelayTelegram40::TimeRelayTelegram40() : TimeRelayTelegram("TimeRelayTelegram40", HW_VARIANTS_40, MODES_40) {
  // Values lie in the telegram in the order they are added. The shared ones take 11 single bytes
  // and three times of 4 bytes, which puts the CRC at offset 23; adding t_4 in the body, after
  // them, places it at 24.
  t_4_ = &add<TimeValue>("t_4", hart::In::Both, 50, 0);
}

void TimeRelayTelegram40::build_device_data_xml(XmlElement device_data, const std::array<std::string, 4>& notes) {
  // The base call comes first because it creates the Operational element that T4 is appended to.
  TimeRelayTelegram::build_device_data_xml(device_data, notes);
  append_time_element(child_path(device_data, {"ParameterSet", "Operational"}), "T4", t_4_->get_time(), notes[3]);
}

void TimeRelayTelegram40::extract_layout_data_xml(const XmlDocument& tree, double file_version) {
  // A file older than 4.0 has no T4: t_4 keeps its current value.
  if (file_version >= 4.0) t_4_->set_from_element(child_path(tree.root(), {"DeviceData", "ParameterSet", "Operational", "T4"}));
}

// ---- Commands 151 and 155 --------------------------------------------------------------------

HartResponse151::HartResponse151()
    : hart::HartTelegram("HartResponse151", 151, std::nullopt),
      hw_variant(add<HWVariantVariable>("hw_variant", hart::In::Read, std::int64_t{0}, std::nullopt, std::nullopt,
                                        HW_VARIANTS_20, SEMICONDUCTOR_VALUES)) {}

// Has a read command only. The values are added by the member initialisers in declaration order,
// so reordering the members would change which bytes they read.
TimeRelayTelegram155::TimeRelayTelegram155() : hart::HartTelegram("TimeRelayTelegram155", 155, std::nullopt) {}

}  // namespace velmora::devices
