// The SIGO family: eight analog signal converters and threshold switches and the KORU
// temperature converter. The family is written once; each model is a configuration of it
// (SigoModel), given in its own file (sigo_ta.cpp, ..., koru_ta.cpp).
//
// What every model shares: the six telegrams it starts with, the DIP-switch test as soon as
// the object is bound to a port, the common part of the file (root and device
// identification) and of converted projects, the measured data, and the write-time handling
// of support points and coefficients. What a model says: its identity, its code tables, the
// telegrams it appends, the bounds it changes, its file body, how it reads a converted
// project, which check runs before a write and which status form it measures.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/hart_pw_devices.hpp"
#include "devices/sigo/sigo_operation_modes.hpp"
#include "devices/sigo/sigo_support_points.hpp"
#include "devices/sigo/sigo_tables.hpp"
#include "devices/sigo/sigo_telegrams.hpp"

namespace velmora::devices::sigo {

// A telegram a model appends behind the family's six, under its identifier.
struct TelegramEntry {
  enum Kind {
    OutputRange,         // 63/65 of output `number`
    FailureBehavior,     // 130/131 with the model's output modes
    FailureBehavior141,  // 141 of output `number` with the model's output modes
    LimitSwitch,         // 138/139 of relay `number`
    OperationMode141,    // 141 with the model's mode, support-point, coefficient and unit tables
    OperationMode136,    // 136/137 with the model's mode and support-point tables
  };
  std::string id;
  Kind kind;
  int number = 0;
};

// A bound of one field that the model changes after construction.
struct BoundChange {
  std::string telegram;
  std::string field;
  std::optional<double> lower;
  std::optional<double> upper;
};

// An output element of the file and the telegrams that fill it, in order.
struct OutputElement {
  std::string name;
  std::vector<std::string> telegrams;
};

// The check before a write.
enum class Validation {
  // Leave the kind of characteristic the mode does not use out of the write.
  AdaptSupportPointsAndCoefficients,
  // In a support-point mode, the support-point check.
  CheckSupportPoints,
  // Support points and coefficients must not both be set.
  CheckParallelExistence,
};

struct SigoModel {
  DeviceInfo info;

  // ---- Code tables (the family's unless the model gives its own) ----
  const CodeTable& operation_modes = OPERATION_MODES;
  const Codes& support_point_codes = SUPPORT_POINT_VALUES;
  const Codes& coefficient_codes = COEFFICIENT_VALUES;
  const CodeTable& output_modes = OUTPUT_MODES;
  const CodeTable& unit_codes = HartPwDevices::UNIT_CODES;

  // ---- Telegrams, in reading and writing order behind the family's six ----
  std::vector<TelegramEntry> telegrams{};
  // Behind them come the ten support points and, with coefficients, the five coefficients.
  bool coefficients = false;
  std::vector<BoundChange> bounds{};

  // ---- File body: "Input" (mode and sensor limits, "SupportPoints", with coefficients
  // "PolynomialCoefficients"), "Relays", then the output elements ----
  // The sensor limits stand before the mode attributes on "Input" (only when writing).
  bool limits_before_mode = false;
  std::vector<std::string> relays{};
  std::vector<OutputElement> outputs{};

  // ---- Converted projects: the steps after the common part, in order. A step names a
  // telegram, or CHARACTERISTIC: the support points (in a model with coefficients only in a
  // support-point mode) and the coefficients (only in a coefficient mode). ----
  std::vector<std::string> project_steps{};
  ModeInProject mode_in_project = ModeInProject::SensorFields;

  Validation validation = Validation::CheckSupportPoints;
  // 13 or 7 values of command 140.
  int status_values = 13;
};

inline constexpr const char* CHARACTERISTIC = "characteristic";

class SigoDevices : public HartPwDevices {
 public:
  // With a port the DIP switches are read at once: any switch on is DataError 402.
  SigoDevices(const SigoModel& model, const std::optional<std::string>& port,
              std::optional<std::filesystem::path> conf_path = std::nullopt);
  // Over a given link (none: without a port).
  SigoDevices(const SigoModel& model, std::unique_ptr<HartProtocol> link,
              std::optional<std::filesystem::path> conf_path = std::nullopt);

  const SigoModel& model() const { return model_; }
  const CodeTable& unit_codes() const override { return model_.unit_codes; }
  // The operation mode of the model's mode telegram (136 or 141).
  OpModeVariable& operation_mode() const;
  const std::string& mode_telegram_id() const { return mode_telegram_id_; }

  // The support points (every model) and the coefficients (models with them).
  SigoTelegramSupportPoints sp10telegram;
  std::unique_ptr<SigoTelegramCoefficients> co5telegram;

  void check_for_active_dip_switches();

  XmlDocument param_to_xml() override;
  void xml_to_param(const XmlDocument& tree) override;
  void old_xml_to_param(const XmlDocument& tree) override;

  void validate() override;
  // Puts support points and coefficients left out of a write back into the map (where they
  // are missing, at its end), then reads.
  void download() override;
  void download_written() override;

  // Command 3: current and the four dynamic variables with their units.
  MeasuredData get_shared_measurements(bool dry_run);
  // The shared part and the device status (command 140) in the model's form.
  MeasuredData get_measured_data(bool dry_run = false) override;

  // FileError 306 when support point 0 and coefficient 0 are both set.
  void check_sp_co_parallel_existence();
  // Removes the telegrams of the characteristic kind that the mode does not use from the
  // map, blanking their values and checking the kind in use after each removal.
  void adapt_telegram_dict_sp_co_for_writing();

 private:
  void restore_sp_co_telegrams();
  // The values adapt_telegram_dict_sp_co_for_writing blanked in the telegrams it left out.
  std::vector<std::pair<hart::HartVariable*, Value>> blanked_values_;
  void build_identification_xml(XmlElement root);
  void extract_identification_xml(const XmlElement& root);
  void extract_identification_old_xml(const XmlDocument& tree);
  SigoXmlForm& xml_form(const std::string& telegram_id) const;
  std::vector<std::string> input_telegrams() const;

  const SigoModel& model_;
  std::string mode_telegram_id_;
};

// A model of the family; every model is one SigoModel.
template <const SigoModel& Model>
class SigoModelDevice : public SigoDevices {
 public:
  static const SigoModel& MODEL() { return Model; }
  explicit SigoModelDevice(const std::optional<std::string>& port = std::nullopt,
                           std::optional<std::filesystem::path> conf_path = std::nullopt)
      : SigoDevices(Model, port, std::move(conf_path)) {}
  explicit SigoModelDevice(std::unique_ptr<HartProtocol> link,
                           std::optional<std::filesystem::path> conf_path = std::nullopt)
      : SigoDevices(Model, std::move(link), std::move(conf_path)) {}
};

extern const SigoModel SIGO_TA;
extern const SigoModel SIGO_AA;
extern const SigoModel SIGO_TLS;
extern const SigoModel SIGO_ALS;
extern const SigoModel SIGO_AALS;
extern const SigoModel SIGO_AASP;
extern const SigoModel KORU_TA;
extern const SigoModel SIGO_ALSA;
extern const SigoModel SIGO_TLSA;

using SigoTa = SigoModelDevice<SIGO_TA>;
using SigoAa = SigoModelDevice<SIGO_AA>;
using SigoTls = SigoModelDevice<SIGO_TLS>;
using SigoAls = SigoModelDevice<SIGO_ALS>;
using SigoAals = SigoModelDevice<SIGO_AALS>;
using SigoAasp = SigoModelDevice<SIGO_AASP>;
using KoruTa = SigoModelDevice<KORU_TA>;
using SigoAlsa = SigoModelDevice<SIGO_ALSA>;
using SigoTlsa = SigoModelDevice<SIGO_TLSA>;

}  // namespace velmora::devices::sigo
