// The time relay (ZR): a timer module with relay or semiconductor outputs, twelve timing
// functions and, from firmware 4, a watchdog. Two firmware generations with different
// parameter telegram layouts.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "devices/device.hpp"
#include "devices/time_relay/time_relay_telegrams.hpp"

namespace velmora::devices {

class TimeRelay : public HartDevice {
 public:
  static const DeviceInfo INFO;
  static constexpr const char* DEFAULT_GLOBAL_NOTE = "Author: Date: Remark: ";

  // With a port the connected relay decides the layout (firmware 4 or later: 4.0, else 2.0)
  // and its hardware variant is read; without one, `version` decides.
  TimeRelay(const std::optional<std::string>& port, std::optional<std::filesystem::path> conf_path = std::nullopt,
            double version = 4.0);
  // Over a given link (none: without a port).
  TimeRelay(std::unique_ptr<HartProtocol> link, std::optional<std::filesystem::path> conf_path = std::nullopt,
            double version = 4.0);

  // The parameter telegram in the layout in use.
  TimeRelayTelegram& parameters() const { return telegram<TimeRelayTelegram>("TimeRelayTelegram"); }

  // The firmware revision: 2.0 for every 2.x and 3.x firmware, major.minor of command 150
  // from firmware 4; 5.0 and later is refused (DataError 403).
  double get_fw_revision();
  std::int64_t get_tr_hw_variant();
  // Refuses (FileError 304) a relay variant against a semiconductor one or the other way.
  void check_tr_hw_variant(const HWVariantVariable& variant);
  void validate() override;
  MeasuredData get_measured_data(bool dry_run = false) override;

  XmlDocument param_to_xml() override;
  void xml_to_param(const XmlDocument& tree) override;
  // The file checksum: an unbounded sum in the original tool, so a WideInt here; no file value
  // can make it overflow.
  WideInt calc_checksum_konf(std::int64_t t1_val, std::int64_t t2_val, std::int64_t t3_val, std::int64_t t4_val,
                             std::int64_t t1_unit, std::int64_t t2_unit, std::int64_t t3_unit, std::int64_t t4_unit,
                             double version) const;

  // 2.0 or 4.0 (every 4.x firmware).
  double version = 4.0;
  std::optional<std::int64_t> hw_variant;
  std::string t_1_note, t_2_note, t_3_note, t_4_note;
  std::string global_note = DEFAULT_GLOBAL_NOTE;

 private:
  void use_layout(double layout_version);
};

}  // namespace velmora::devices
