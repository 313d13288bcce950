// Writer of PACTware projects (.pw4 and .pw5) from a description of their devices and
// parameters, with every layer the converter reads: the project container, the Base64 text,
// a binary header in front of UTF-16LE text, the FDT persistent document with the "_DTM_IDENT"
// string, and in it the "DtmDevice" element with channels, groups and parameters holding
// their displayed values.
//
// Tests, benchmarks and the device models' project cases build their projects with it; the
// command-line front end is velmora-pwgen.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::pwgen {

// One parameter as the device DTM stores it: <Variable name="ID"><Value><Display
// fdt:string="DISPLAY"/></Value></Variable>.
struct PwVariable {
  std::string id;
  std::string display;
  // Written instead of the generated element when set (elements of unusual shape).
  std::optional<std::string> raw_xml;
};

struct PwGroup {
  std::string id;
  std::vector<PwVariable> variables;
};

struct PwChannel {
  std::string id;
  std::vector<PwGroup> groups;
};

struct PwDevice {
  // The device type the converter is asked for ("SIGO_AA", "ZEPA-AB-I").
  std::string device_type;
  // .pw4: the node caption; empty: the device type with blanks for underscores and " #n".
  std::string caption;
  // .pw5: the text of the row that names the device type; empty: the device type.
  std::string type_text;
  std::vector<PwChannel> channels;
  // False: the data stream holds no "_DTM_IDENT" string (a device without parameter data).
  bool with_dtm_ident = true;
  // Parameters of the DTM's own that the enum database does not know, in an extra group;
  // they give the data stream a realistic size.
  std::size_t filler_parameters = 0;
};

struct PwProject {
  std::string name = "Velmora project";
  std::vector<PwDevice> devices;
};

// The device's parameter document: the text of the "_DTM_IDENT" string.
std::string parameter_document(const PwDevice& device);
// The device's data stream as Base64 text without line breaks (it begins with "k7IA").
std::string data_stream(const PwDevice& device);

// Write a project; an existing file is replaced. write_project dispatches on the extension
// (.pw4 / .pw5 in any letter case). Failures: std::runtime_error.
void write_pw5(const PwProject& project, const std::filesystem::path& file);
void write_pw4(const PwProject& project, const std::filesystem::path& file);
void write_project(const PwProject& project, const std::filesystem::path& file);

// A complete parameter set for a device type the models read from projects (ZEPA-AB-I, the
// SIGO types and KORU_TA), with plausible values; another type gets a few parameters the
// enum database does not know, like the DTMs of other makers.
PwDevice sample_device(const std::string& device_type);
// The device types with complete parameter sets.
std::vector<std::string> sample_device_types();

// A project whose described devices come last, behind `filler_devices` devices of other
// makers. With min_size_mb the fillers get enough DTM parameters for the project's data
// streams to reach that size; filler_parameters is the least number per device.
PwProject project_with_fillers(std::vector<PwDevice> described, std::size_t filler_devices, double min_size_mb = 0,
                               std::size_t filler_parameters = 0);

// Sets the displayed value of a parameter, adding channel, group and parameter as needed.
void set_value(PwDevice& device, const std::string& channel, const std::string& group, const std::string& parameter,
               const std::string& display);
// Removes a parameter if present.
void remove_parameter(PwDevice& device, const std::string& channel, const std::string& group,
                      const std::string& parameter);

// A project from its JSON description:
//   {"name": "...", "devices": [{"sample": "SIGO_AA" | "type": "SIGO_AA", "caption": "...",
//     "type_text": "...", "dtm_ident": true, "filler_parameters": 0,
//     "channels": [{"id": "CH_IN", "groups": [{"id": "PARA_IN",
//       "variables": [{"id": "BA", "value": "4"} | {"raw": "<Variable .../>"}]}]}],
//     "values": {"CH_IN/PARA_IN/BA": "4"}, "remove": ["CH_IN/PARA_IN/BE"]}]}
// "sample" starts from sample_device; "channels" are added behind its content, "values" set
// single parameters. Malformed descriptions: std::runtime_error.
PwProject project_from_json(const nlohmann::json& description);

}  // namespace velmora::pwgen
