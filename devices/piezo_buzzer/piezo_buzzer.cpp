/*
 * Keeps the buzzer's settings in one telegram and its notes in the device object, and moves both
 * to and from the XML configuration file. A checksum over values and notes ties the two together:
 * param_to_xml writes it last, and xml_to_param recomputes it once everything is loaded. Both use
 * calc_checksum_konf, so a change to its terms also changes which existing files load.
 */
#include "devices/piezo_buzzer/piezo_buzzer.hpp"

#include <fmt/format.h>

#include "common/errors.hpp"
#include "devices/file_values.hpp"

namespace velmora::devices {

const DeviceInfo PiezoBuzzer::INFO{"PST", "PiezoBuzzer", 176, "tst/pb_config_files/pb_template.xsd"};

const CodeTable PiezoBuzzer::MODES{
    {0, "Continuous Operation"},
    {1, "Pulse Operation"},
    {2, "Exchange Operation"},
};

PiezoBuzzer::PiezoBuzzer(const std::optional<std::string>& port, std::optional<std::filesystem::path> conf_path)
    : PiezoBuzzer(link_for(port), std::move(conf_path)) {}

PiezoBuzzer::PiezoBuzzer(std::unique_ptr<HartProtocol> link, std::optional<std::filesystem::path> conf_path)
    : HartDevice(INFO, std::move(link), std::move(conf_path)) {
  // parameters() finds the telegram under this same key, so it has to be inserted before anything
  // else uses the device.
  telegram_dict.insert(TELEGRAM, std::make_unique<PiezoBuzzerTelegram144and145>(MODES));
}

std::int64_t PiezoBuzzer::calc_checksum_konf() {
  auto& p = parameters();
  // Unlike the time relay's, every time term is the pair the telegram reads back as; the
  // global note counts with its length, the other notes with their characters.
  auto [t1_value, t1_unit] = p.t_1.get_time();
  auto [t2_value, t2_unit] = p.t_2.get_time();
  // This call can change t_3: a value of 0 makes it remember unit 4, and the sum then gains 0 + 4
  // for that time.
  auto [t3_value, t3_unit] = p.t_3_as_written();
  // Summed wide: the notes' code points add up beyond 64 bits only for absurd notes, and the
  // checksum is the sum's low 64 bits either way.
  WideInt sum = code_point_count(global_note);
  sum += p.major_version.as_int() + p.minor_version.as_int() + p.mode.as_int();
  // With a pair of (500, 0) and the note "A", this adds 500 + 0 + 65 = 565.
  sum += t1_value + t1_unit + code_point_sum(t_1_note);
  sum += t2_value + t2_unit + code_point_sum(t_2_note);
  sum += t3_value + code_point_sum(t_3_note);
  // A tone of 500 Hz adds 500 + 1, and one switched off adds 0 - 1. A frequency outside the
  // ranges, such as 100, throws DataError 401 here, so no checksum results.
  sum += p.f_1.as_int() + PiezoBuzzerTelegram144and145::calculate_range(p.f_1.get()) + code_point_sum(f_1_note);
  sum += p.f_2.as_int() + PiezoBuzzerTelegram144and145::calculate_range(p.f_2.get()) + code_point_sum(f_2_note);
  sum += p.volume.as_int() + p.crc.as_int();
  // The unit of t_3 comes last.
  return static_cast<std::int64_t>(sum + t3_unit);
}

XmlDocument PiezoBuzzer::param_to_xml() {
  XmlDocument doc = XmlDocument::with_root(INFO.device_type);
  XmlElement root = doc.root();
  root.set_attribute("version", version);
  root.append_child("GlobalData").append_child("GlobalNote").set_attribute("val", global_note);
  // The notes are passed by position, in the order in which xml_to_param takes them back.
  parameters().build_device_data_xml(root.append_child("DeviceData"), {t_1_note, t_2_note, t_3_note, f_1_note, f_2_note});
  root.append_child("ChecksumKonfData").set_text(std::to_string(calc_checksum_konf()));
  return doc;
}

void PiezoBuzzer::xml_to_param(const XmlDocument& tree) {
  XmlElement root = tree.root();
  global_note = required_attribute(child_path(root, {"GlobalData", "GlobalNote"}), "val");
  auto notes = parameters().extract_device_data_xml(child_path(root, {"DeviceData"}));
  t_1_note = notes[0];
  t_2_note = notes[1];
  t_3_note = notes[2];
  f_1_note = notes[3];
  f_2_note = notes[4];
  std::int64_t stored = parse_decimal(child_path(root, {"ChecksumKonfData"}).text());
  // Computed from the fields just filled, so it must follow the last assignment; any earlier and
  // it would mix old values with new ones.
  std::int64_t computed = calc_checksum_konf();
  if (computed != stored)
    throw TransmissionError(204, fmt::format("CRC check failed. Data corrupted. Calculated checksum: {}, checksum from "
                                             "xml: {}",
                                             computed, stored));
}

MeasuredData PiezoBuzzer::get_measured_data(bool) {
  throw NotImplementedError("Piezobuzzer does not provide any measurement-data.");
}

}  // namespace velmora::devices
