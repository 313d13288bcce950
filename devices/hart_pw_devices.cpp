/*
 * Loads a device configuration either from the model's own XML or from a PACTware project, with
 * the file's extension choosing the route. load_config screens the path, then sends a project
 * through parse_xml into the model's old_xml_to_param, and any other file through the id check
 * into Device::load_config. The harvest functions are the reading side for old_xml_to_param: they
 * search the converted tree by group, id and name. They keep no state between calls, so the models
 * may pick parameters in whatever order suits them.
 */
#include "devices/hart_pw_devices.hpp"

#include "common/errors.hpp"
#include "common/files.hpp"
#include "pactware_converter/formatter.hpp"

namespace velmora::devices {

namespace fs = std::filesystem;

const CodeTable HartPwDevices::UNIT_CODES = {
    {32, "°C"}, {33, "F"}, {37, "Ohm"}, {39, "mA/A"}, {57, "%"}, {58, "V"},
};

HartPwDevices::HartPwDevices(const DeviceInfo& info, std::unique_ptr<HartProtocol> hartprot,
                             std::optional<fs::path> conf_path)
    : HartDevice(info, std::move(hartprot), std::move(conf_path)) {}

std::string HartPwDevices::get_unit_code_and_str(std::int64_t unit_code, const CodeTable& unit_codes) {
  // The table is scanned in order and the first equal code wins: 58 gives "58 (V)", while 99 runs
  // through the whole table and gives an empty text instead of an error.
  for (const auto& [code, text] : unit_codes)
    if (code == unit_code) return std::to_string(code) + " (" + text + ")";
  return "";
}

std::string HartPwDevices::_get_unit_code_and_str(std::int64_t unit_code) const {
  return get_unit_code_and_str(unit_code, unit_codes());
}

bool HartPwDevices::is_pactware_project(const fs::path& path) {
  // Only the last extension counts: "Plant.PW5" is a project, "plant.pw5.xml" is not, and a name
  // without an extension is treated as plain XML. The file's content is not looked at.
  std::string extension = to_lower(path.extension().string());
  return extension == ".pw5" || extension == ".pw4";
}

void HartPwDevices::check_device_id_xml() {
  XmlDocument tree = parse_xml();
  // A missing id becomes the text "None", so it takes the same warning path as a wrong one.
  std::string id = tree.root().attribute("id").value_or("None");
  if (id != DEVICE_TYPE())
    eprint("WARNING: Device-ID from XML \"" + id + "\" differs from Type of selected device: \"" + DEVICE_TYPE() +
           "\". XML-file is intended for different device, even though it may work to write it.");
}

void HartPwDevices::load_config() {
  // A path that can never be a file to load (a device node, a FIFO, a file beyond the size
  // of any project) is the I/O error it is, not a conversion failure; nothing is opened.
  if (conf_path)
    refuse_unusable_input(*conf_path, is_pactware_project(*conf_path) ? kMaxProjectFileBytes : kMaxXmlFileBytes);
  // A project returns early and so skips the id check and the base class's load. The model's type
  // goes into the converter through parse_xml instead.
  if (conf_path && is_pactware_project(*conf_path)) {
    XmlDocument tree = parse_xml();
    old_xml_to_param(tree);
    return;
  }
  check_device_id_xml();
  Device::load_config();
}

XmlDocument HartPwDevices::parse_xml() {
  // Both routes stay inside the try so that callers see one error type. The original text is kept
  // as the reason, since the wrapping drops the original type.
  try {
    if (conf_path && is_pactware_project(*conf_path)) return pactware::pactware_convert(*conf_path, DEVICE_TYPE());
    return Device::parse_xml();
  } catch (const std::exception& e) {
    throw FileError(305, std::string("Reading of pw4/pw5-file failed. Reason: ") + e.what());
  }
}

namespace {

std::optional<std::string> wanted_of(const XmlElement& parameter, const std::string& wanted) {
  return parameter.attribute(wanted);
}

bool is_wanted_attribute(const std::string& wanted) {
  return wanted == "value" || wanted == "unit" || wanted == "string";
}

[[noreturn]] void not_found(const std::string& parameter_name) {
  throw ValueError("Couldn't find the value for " + parameter_name + " in pactware-xml-structure file.");
}

// The first parameter below a group of that name with this "id" and "name"; a null element
// when there is none.
XmlElement single_parameter(const std::string& group_name, const std::string& parameter_id,
                            const std::string& parameter_name, const XmlDocument& tree) {
  if (!tree.root()) return {};
  // A group that matches by name but lacks the parameter does not end the search; a later group of
  // the same name is still tried. Only direct children of the group are compared, so a parameter
  // nested deeper needs its own parent's name as the group.
  for (const XmlElement& group : tree.root().descendants_and_self()) {
    if (group.attribute("name") != group_name) continue;
    for (const XmlElement& parameter : group.children())
      if (parameter.attribute("id") == parameter_id && parameter.attribute("name") == parameter_name)
        return parameter;
  }
  return {};
}

}  // namespace

std::optional<std::string> HartPwDevices::harvest_single_val(const std::string& group_name,
                                                             const std::string& parameter_id,
                                                             const std::string& parameter_name,
                                                             const XmlDocument& tree,
                                                             const std::string& wanted_attribute) {
  // Any other wanted attribute never matches.
  if (!is_wanted_attribute(wanted_attribute)) not_found(parameter_name);
  XmlElement parameter = single_parameter(group_name, parameter_id, parameter_name, tree);
  if (!parameter) not_found(parameter_name);
  // An absent parameter has thrown by now, so an empty result here means one thing: the parameter
  // exists but does not carry the wanted attribute.
  return wanted_of(parameter, wanted_attribute);
}

bool HartPwDevices::has_single_parameter(const std::string& group_name, const std::string& parameter_id,
                                         const std::string& parameter_name, const XmlDocument& tree) {
  // Shares the lookup with harvest_single_val but answers false where that one throws, so a model
  // can test for an optional parameter first.
  return static_cast<bool>(single_parameter(group_name, parameter_id, parameter_name, tree));
}

std::optional<std::string> HartPwDevices::harvest_relay_val(const std::string& channel_name,
                                                            const std::string& group_name,
                                                            const std::string& parameter_name,
                                                            const XmlDocument& tree,
                                                            const std::string& wanted_attribute) {
  if (!is_wanted_attribute(wanted_attribute) || !tree.root()) not_found(parameter_name);
  // Matches three direct levels, such as "Relay 1", then "PARA_RELAY", then the parameter. The
  // channel level keeps apart relays whose groups and parameters bear the same names.
  for (const XmlElement& channel : tree.root().descendants_and_self()) {
    if (channel.attribute("name") != channel_name) continue;
    for (const XmlElement& group : channel.children()) {
      if (group.attribute("name") != group_name) continue;
      for (const XmlElement& parameter : group.children())
        if (parameter.attribute("name") == parameter_name) return wanted_of(parameter, wanted_attribute);
    }
  }
  not_found(parameter_name);
}

// A model that accepts projects must override this; otherwise load_config converts the project and
// then ends in this error.
void HartPwDevices::old_xml_to_param(const XmlDocument&) { throw NotImplementedError("Wrong execution level."); }

}  // namespace velmora::devices
