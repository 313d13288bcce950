/*
 * Moves a time relay's settings between device, object and XML file. The constructor chooses one
 * of two parameter telegrams and stores it under a single name, so parameters() serves both
 * layouts; with a link, the firmware revision decides instead of the argument. Times and codes
 * live in that telegram, the notes in this object, and calc_checksum_konf() sums over both when a
 * file is written or read. validate() then compares a connected device with the parameters.
 */
#include "devices/time_relay/time_relay.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/errors.hpp"
#include "common/narrow.hpp"
#include "common/unicode.hpp"
#include "common/util.hpp"
#include "hart/standard_telegrams.hpp"

namespace velmora::devices {

const DeviceInfo TimeRelay::INFO{"ZR", "TimeRelay", 6, "tst/tr_config_files/tr_template.xsd"};

namespace {

// Gives the named child of DeviceData/ParameterSet/Operational. The result can be tested for a
// missing element, as xml_to_param() does for T4.
XmlElement time_element(const XmlDocument& tree, const char* name) {
  return tree.root().child("DeviceData").child("ParameterSet").child("Operational").child(name);
}

}  // namespace

TimeRelay::TimeRelay(const std::optional<std::string>& port, std::optional<std::filesystem::path> conf_path,
                     double version_argument)
    : TimeRelay(link_for(port), std::move(conf_path), version_argument) {}

TimeRelay::TimeRelay(std::unique_ptr<HartProtocol> link, std::optional<std::filesystem::path> conf_path,
                     double version_argument)
    : HartDevice(INFO, std::move(link), std::move(conf_path)) {
  // The argument is reduced to one of two layouts: 3.5 becomes 2.0 and 4.2 becomes 4.0. This runs
  // before any device is asked, so an object without a link has a parameter telegram too.
  use_layout(version_argument >= 4.0 ? 4.0 : 2.0);
  if (hartprot()) {
    // The connected device overrides the choice above. A firmware of 5.0 or later throws from
    // here, so no object is created for it.
    use_layout(get_fw_revision() >= 4.0 ? 4.0 : 2.0);
    hw_variant = get_tr_hw_variant();
  }
}

// Sets version and telegram together so that they agree. The new telegram starts with its default
// values; nothing is carried over from an earlier one.
void TimeRelay::use_layout(double layout_version) {
  version = layout_version;
  if (layout_version >= 4.0) {
    telegram_dict.insert("TimeRelayTelegram", std::make_unique<TimeRelayTelegram40>());
  } else {
    telegram_dict.insert("TimeRelayTelegram", std::make_unique<TimeRelayTelegram20>());
  }
}

double TimeRelay::get_fw_revision() {
  hart::HartResponse0 identity;
  link().read_telegram(identity, ADDRESS());
  // The upper four bits are the major and the lower four the minor revision: 0x25 is 37, and 37 /
  // 16 = 2.3125. 0x50 gives exactly 5.0 and is refused.
  auto byte = identity.sw_rev.as_int();
  double r = static_cast<double>(byte) / 16.0;
  if (r >= 5.0)
    throw DataError(403, fmt::format("Version incompatible. TimeRelay version determined as {} which is not supported "
                                     "yet. Switch to a supported firmware <= 4.x .",
                                     format_float(r)));
  // From here on the byte only tells the generation; the revision itself is asked for with a
  // second telegram.
  if (r >= 4.0) {
    hart::HartResponse150 firmware;
    link().read_telegram(firmware, ADDRESS());
    return parse_number(fmt::format("{}.{}", firmware.version_major.as_int(), firmware.version_minor.as_int()));
  }
  // 0x3F gives 3.9375 and still returns 2.0, because 2.x and 3.x use the same layout.
  if (r >= 2.0) return 2.0;
  // Below 2.0 the two halves are joined as text, 0x13 becoming 1.3. The revision is returned with
  // a warning rather than refused, and the constructor then takes the 2.0 layout.
  double revision = parse_number(fmt::format("{}.{}", byte / 16, byte % 16));
  eprint(fmt::format("WARNING: Firmware-revision \"{}\" is out of normal range (2.0 until 4.x).", format_float(revision)));
  return revision;
}

// The code is in the numbering of HW_VARIANTS_20 even for 4.x firmware, so it must not be compared
// directly with output_type of the 4.x layout; check_tr_hw_variant() allows for that.
std::int64_t TimeRelay::get_tr_hw_variant() {
  HartResponse151 reply;
  link().read_telegram(reply, ADDRESS());
  return reply.hw_variant.as_int();
}

void TimeRelay::check_tr_hw_variant(const HWVariantVariable& variant) {
  HartResponse151 reply;
  link().read_telegram(reply, ADDRESS());
  const auto& device = reply.hw_variant;
  // The two tables number the semiconductor types differently: any two semiconductor
  // variants are compatible, whatever their contact types.
  if (device.is_semiconductor() && variant.is_semiconductor()) return;
  // At least one side is no semiconductor here. The relay is 0 in both tables, so plain equality
  // is enough: 0 against 0 passes, 0 against 7 throws.
  if (device.as_int() == variant.as_int()) return;
  throw FileError(304, fmt::format("Variants of connected device and device-obj are incompatible. Timerelay is \"{}\" "
                                   "and HW-Variant in obj (outputType) is \"{}\".",
                                   device.to_text(), variant.to_text()));
}

// Without a link there is nothing to compare and the check passes. Incompatible variants throw,
// whereas a version difference only prints a warning.
void TimeRelay::validate() {
  if (!hartprot()) return;
  check_tr_hw_variant(parameters().output_type);
  if (get_fw_revision() > version) {
    eprint("WARNING: version of connected device ist higher than version to write. Check if the correct device is "
           "connected or change your parameters.");
  } else if (get_fw_revision() < version) {
    eprint("WARNING: version of connected device is lower than version to write. Configuration is not fully "
           "applicable to the connected hw-device: t4-value can't be written, mode: watchdog isn't supported. Check "
           "if correct device is connected or change params.");
  }
}

MeasuredData TimeRelay::get_measured_data(bool dry_run) {
  MeasuredData result;
  auto inputs = std::make_shared<TimeRelayTelegram155>();
  // The result shares this telegram, so the read below also fills the one the caller receives.
  result.telegrams.push_back(inputs);
  // A dry run sends nothing: the caller gets the unread telegram and no values.
  if (dry_run) return result;
  link().read_telegram(*inputs, ADDRESS());
  result.values.insert("Diagnostic Input", inputs->diagnostic_input.get());
  result.values.insert("Control Input (100*V)", inputs->control_input.get());
  result.values.insert("Power Measurement Input (100*V)", inputs->power_measurement_input.get());
  HartResponse151 variant;
  link().read_telegram(variant, ADDRESS());
  // The Hall sensor inputs are reported for semiconductor variants only; a relay variant's result
  // lacks both keys.
  if (variant.hw_variant.is_semiconductor()) {
    result.values.insert("Hallsensor Input1 (100*V)", inputs->hallsensor_input1.get());
    result.values.insert("Hallsensor Input2 (100*V)", inputs->hallsensor_input2.get());
  }
  return result;
}

// The times are arguments, not taken from the telegram, because xml_to_param() must sum the
// figures exactly as the file has them. The remaining values and the notes come from this object
// and must be up to date before the call.
WideInt TimeRelay::calc_checksum_konf(std::int64_t t1_val, std::int64_t t2_val, std::int64_t t3_val,
                                      std::int64_t t4_val, std::int64_t t1_unit, std::int64_t t2_unit,
                                      std::int64_t t3_unit, std::int64_t t4_unit, double checksum_version) const {
  const auto& p = parameters();
  // The global note counts with its length, the other notes with their characters; the
  // voltage monitoring switch and the channel are not part of the sum.
  WideInt sum = unicode::length(global_note);
  sum += p.major_version.as_int() + p.minor_version.as_int() + p.mode.as_int();
  // Starting with a WideInt makes the whole addition wide. A time of 500 in unit 0 with the note
  // "A" adds 500 + 0 + 65 = 565.
  sum += WideInt{t1_val} + t1_unit + code_point_sum(t_1_note);
  sum += WideInt{t2_val} + t2_unit + code_point_sum(t_2_note);
  sum += WideInt{t3_val} + t3_unit + code_point_sum(t_3_note);
  sum += p.output_type.as_int() + p.signalling.as_int() + p.startup.as_int() + p.threshold.as_int() +
         p.hysteresis.as_int() + p.underload.as_int() + p.overload.as_int() + p.crc.as_int();
  // Older files have no T4, so its value, unit and note must stay out of their sum.
  if (checksum_version >= 4.0) sum += WideInt{t4_val} + t4_unit + code_point_sum(t_4_note);
  return sum;
}

XmlDocument TimeRelay::param_to_xml() {
  auto& p = parameters();
  XmlDocument doc = XmlDocument::with_root("TimeRelay");
  XmlElement root = doc.root();
  root.set_attribute("version", format_float(version));
  root.append_child("GlobalData").append_child("GlobalNote").set_attribute("val", global_note);
  p.build_device_data_xml(root.append_child("DeviceData"), {t_1_note, t_2_note, t_3_note, t_4_note});
  // These are the same value and unit pairs that went into the XML, so a reader summing the file's
  // figures arrives at the same checksum.
  auto [t1v, t1u] = p.t_1.get_time();
  auto [t2v, t2u] = p.t_2.get_time();
  auto [t3v, t3u] = p.t_3.get_time();
  // The 2.0 layout has no t_4. Zeros are passed in its place, and the sum ignores them below
  // version 4.0.
  std::pair<std::int64_t, std::int64_t> t4{0, 0};
  if (p.t_4()) t4 = p.t_4()->get_time();
  auto checksum = calc_checksum_konf(t1v, t2v, t3v, t4.first, t1u, t2u, t3u, t4.second, version);
  root.append_child("ChecksumKonfData").set_text(decimal_text(checksum));
  return doc;
}

void TimeRelay::xml_to_param(const XmlDocument& tree) {
  XmlElement root = tree.root();
  global_note = required_attribute(root.child("GlobalData").child("GlobalNote"), "val");
  double file_version = parse_number(required_attribute(root, "version"));
  t_1_note = required_attribute(time_element(tree, "T1"), "note");
  t_2_note = required_attribute(time_element(tree, "T2"), "note");
  t_3_note = required_attribute(time_element(tree, "T3"), "note");
  std::int64_t t4_val = 0, t4_unit = 0;
  if (file_version >= 4.0) {
    XmlElement t4 = time_element(tree, "T4");
    if (!t4)
      throw SchemaError("Element 'Operational': Missing child element(s). Expected is ( T4 ) in a file of version " +
                        format_float(file_version) + ".");
    t_4_note = required_attribute(t4, "note");
    // Kept for the checksum as read, since a connected 2.0 relay has no t_4 that could hold them.
    t4_val = parse_decimal(required_attribute(t4, "val"));
    t4_unit = parse_decimal(required_attribute(t4, "unit"));
    // Without a device the file decides, and the 4.x telegram can take T4 and the watchdog mode. A
    // connected device keeps its own layout, and a mode it lacks is refused during extraction.
    if (!hartprot()) telegram_dict.insert("TimeRelayTelegram", std::make_unique<TimeRelayTelegram40>());
  }
  // Has to follow the choice of telegram above and precede the checksum, which takes the mode,
  // output type and other codes from parameters().
  parameters().extract_device_data_xml(tree, file_version);

  XmlElement stored_element = root.child("ChecksumKonfData");
  if (!stored_element) throw ValueError("Element ChecksumKonfData is missing.");
  WideInt stored = parse_wide_decimal(stored_element.text());
  // Reads the times from the file again, because converting to milliseconds and back may change
  // the unit: 2000 in unit 0 can return as 2000 in unit 1, which would shift the sum by one.
  auto file_time = [&](const char* name, const char* attribute) {
    return parse_decimal(required_attribute(time_element(tree, name), attribute));
  };
  WideInt computed = calc_checksum_konf(file_time("T1", "val"), file_time("T2", "val"), file_time("T3", "val"), t4_val,
                                        file_time("T1", "unit"), file_time("T2", "unit"), file_time("T3", "unit"),
                                        t4_unit, file_version);
  // Differing versions only warn. Loading goes on, and the checksum still decides whether the file
  // is accepted.
  if (version > file_version) {
    eprint("WARNING: Device version is higher than XML-version. Check if the correct device is connected or change "
           "file.");
  } else if (version < file_version) {
    eprint("WARNING: Device version is lower than XML-version. Configuration-file is not fully applicable to the "
           "connected hw-device: t4-value can't be written, mode: watchdog isn't supported. Check if correct device "
           "is connected or change file.");
  }
  if (computed != stored)
    throw TransmissionError(204, fmt::format("CRC check failed. Data corrupted. Calculated checksum: {}, checksum from "
                                             "xml: {}",
                                             decimal_text(computed), decimal_text(stored)));
}

}  // namespace velmora::devices
