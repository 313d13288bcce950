// The air blower (ZEPA_AB_I): a temperature-controlled fan controller with three temperature
// inputs, an alarm relay, a climate relay and a current-monitored fan output. It takes its own
// XML file or a PACTware project, measures, and resets its two time counters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "devices/air_blower/air_blower_telegrams.hpp"
#include "devices/hart_pw_devices.hpp"
#include "hart/standard_telegrams.hpp"

namespace velmora::devices {

class AirBlower : public HartPwDevices {
 public:
  static const DeviceInfo INFO;
  static constexpr int SENSORS = 3;

  // A port opens a link; nothing is read at construction.
  explicit AirBlower(const std::optional<std::string>& port, std::optional<std::filesystem::path> conf_path = std::nullopt);
  // Over a given link (or none).
  explicit AirBlower(std::unique_ptr<HartProtocol> link, std::optional<std::filesystem::path> conf_path = std::nullopt);

  AirBlowerTelegramMainParameters& main_parameters() const;
  AirBlowerTelegramblowerOutputCurrent& output_current() const;
  // Sensor number 0, 1 or 2.
  AirBlowerTelegramInputParameters& input_parameters(int sensor_number) const;
  hart::HartResponse0& identity() const;
  HartTelegram12& message() const;
  hart::HartResponse150& firmware() const;

  XmlDocument param_to_xml() override;
  // The identification (date, message, software revision) is only kept for writing the file
  // again; it is never sent.
  void xml_to_param(const XmlDocument& tree) override;
  void old_xml_to_param(const XmlDocument& tree) override;
  // Reads commands 3, 132, 133 and 134 and lists supply, temperatures, counters and alarms.
  MeasuredData get_measured_data(bool dry_run = false) override;
};

}  // namespace velmora::devices
