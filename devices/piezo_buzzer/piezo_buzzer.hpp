// The piezo buzzer (PST): a signal transducer sounding one or two tones continuously, in
// pulses or alternating. One parameter telegram with a CRC-8, a configuration file with a
// file checksum, and no measured data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "devices/device.hpp"
#include "devices/piezo_buzzer/piezo_buzzer_telegrams.hpp"

namespace velmora::devices {

class PiezoBuzzer : public HartDevice {
 public:
  static const DeviceInfo INFO;
  // Operating modes: only pulses use t_1 and t_2, only the exchange uses f_2.
  static const CodeTable MODES;
  static constexpr const char* DEFAULT_GLOBAL_NOTE = "Author: Date: Remark:";
  static constexpr const char* TELEGRAM = "PiezoBuzzerTelegram144and145";

  // A port opens a link; nothing is read at construction.
  explicit PiezoBuzzer(const std::optional<std::string>& port,
                       std::optional<std::filesystem::path> conf_path = std::nullopt);
  // Over a given link (or none).
  explicit PiezoBuzzer(std::unique_ptr<HartProtocol> link, std::optional<std::filesystem::path> conf_path = std::nullopt);

  PiezoBuzzerTelegram144and145& parameters() const { return telegram<PiezoBuzzerTelegram144and145>(TELEGRAM); }

  XmlDocument param_to_xml() override;
  // Takes over a parsed file and refuses it (TransmissionError 204) when its file checksum
  // differs from the one computed from the values just loaded.
  void xml_to_param(const XmlDocument& tree) override;
  // The file checksum, computed as the buzzer's earlier configuration tool did, so that its
  // files load unchanged.
  std::int64_t calc_checksum_konf();
  // The buzzer measures nothing: always a not-implemented error.
  MeasuredData get_measured_data(bool dry_run = false) override;

  // Written to the file, never read.
  std::string version = "1.0";
  std::string t_1_note, t_2_note, t_3_note, f_1_note, f_2_note;
  std::string global_note = DEFAULT_GLOBAL_NOTE;
};

}  // namespace velmora::devices
