// Base of the device models that take either their own XML configuration file or a PACTware
// project (.pw4/.pw5): the air blower and the SIGO family. The file's extension decides the
// path of a load; projects go through the PACTware converter, and the models pick their
// parameters out of the converter's output with harvest_single_val and harvest_relay_val.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/util.hpp"
#include "common/xml.hpp"
#include "devices/device.hpp"

namespace velmora::devices {

class HartPwDevices : public HartDevice {
 public:
  // HART unit code -> text, for the unit entries of measured data (command 3).
  static const CodeTable UNIT_CODES;

  HartPwDevices(const DeviceInfo& info, std::unique_ptr<HartProtocol> hartprot,
                std::optional<std::filesystem::path> conf_path = std::nullopt);

  // The unit table of the model; models with a table of their own replace it.
  virtual const CodeTable& unit_codes() const { return UNIT_CODES; }
  // "58 (V)" for a code of the model's unit table, an empty text for any other code.
  std::string _get_unit_code_and_str(std::int64_t unit_code) const;
  static std::string get_unit_code_and_str(std::int64_t unit_code, const CodeTable& unit_codes);

  // Warns on the error stream when the file's root "id" is not the model's DEVICE_TYPE
  // (also when it is missing) and goes on. Parse failures are FileError 305.
  void check_device_id_xml();
  // .pw5/.pw4 (any letter case): the converted project into old_xml_to_param; any other file:
  // the id check, then schema validation, parsing and xml_to_param. A path that exists but is
  // not a regular file, or is larger than a project or XML file may be, is refused first with
  // an IoError (common/files.hpp).
  void load_config() override;
  // A project converted by the PACTware converter, or the plain parse of any other file.
  // Every failure on either path is FileError 305 "Reading of pw4/pw5-file failed. Reason: ..."
  // with the failure's own text.
  XmlDocument parse_xml() override;

  // The wanted attribute ("value", "unit" or "string"; none when the parameter lacks it) of
  // the first parameter in document order that is a direct child of an element whose "name"
  // is `group_name` and has this "id" and "name". Names compare exactly. Not found, or another
  // wanted attribute: ValueError "Couldn't find the value for {name} in pactware-xml-structure
  // file.".
  static std::optional<std::string> harvest_single_val(const std::string& group_name, const std::string& parameter_id,
                                                       const std::string& parameter_name, const XmlDocument& tree,
                                                       const std::string& wanted_attribute = "value");
  // Whether the project holds a parameter with this group, "id" and "name" at all, with or
  // without the attribute a harvest would want.
  static bool has_single_parameter(const std::string& group_name, const std::string& parameter_id,
                                   const std::string& parameter_name, const XmlDocument& tree);
  // The same along channel ("Relay 1"), group ("PARA_RELAY") and parameter name; the
  // parameter's "id" is not compared.
  static std::optional<std::string> harvest_relay_val(const std::string& channel_name, const std::string& group_name,
                                                      const std::string& parameter_name, const XmlDocument& tree,
                                                      const std::string& wanted_attribute = "value");

  // Per model: sets the telegram values from the converter's output.
  virtual void old_xml_to_param(const XmlDocument& tree);

  // Whether a path names a PACTware project (.pw4 or .pw5 in any letter case).
  static bool is_pactware_project(const std::filesystem::path& path);
};

}  // namespace velmora::devices
