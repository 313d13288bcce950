/*
 * Moves a device's parameters between a configuration file, the telegram objects and the device
 * itself. Reading goes from the link into the telegrams and then through a model's param_to_xml
 * into the file; writing takes the opposite way through xml_to_param. Both upload variants choose
 * their telegrams first and share one write loop, which records what the device accepted. That
 * record then decides which telegrams download_written reads back.
 */
#include "devices/device.hpp"

#include <atomic>
#include <iostream>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/util.hpp"
#include "hart/standard_telegrams.hpp"

namespace velmora::devices {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWrongLevel = "Wrong execution level.";
constexpr const char* kTempFileName = "temp_korvel_config_file.xml";

}  // namespace

// ---- Device ----------------------------------------------------------------------------------

Device::Device(const DeviceInfo& info, std::optional<fs::path> conf_path) : conf_path(std::move(conf_path)), info_(info) {}

std::optional<fs::path> Device::XSD_FILE_PATH() const {
  // A model without a schema gets no path, which makes load_config and save_xml skip validation.
  if (info_.xsd.empty()) return std::nullopt;
  return root_directory() / info_.xsd;
}

void Device::load_config() {
  if (!conf_path) throw FileNotFoundError("No configuration file given.");
  // Validation comes before parsing, so a file that breaks the schema throws before any telegram
  // value changes.
  if (auto xsd = XSD_FILE_PATH()) validate_xml(*conf_path, *xsd);
  XmlDocument tree = parse_xml();
  xml_to_param(tree);
}

XmlDocument Device::parse_xml() {
  if (!conf_path) throw FileNotFoundError("No configuration file given.");
  return XmlDocument::parse_file(*conf_path);
}

void Device::validate_xml(const fs::path& xml_path, const fs::path& xsd_path) {
  XmlSchema::cached(xsd_path)->validate_file(xml_path);
}

void Device::save_xml(const std::optional<fs::path>& output_path) {
  fs::path target;
  // An empty path counts like a missing one and falls back to conf_path.
  if (output_path && !output_path->empty()) {
    target = *output_path;
  } else if (conf_path) {
    target = *conf_path;
  } else {
    throw FileNotFoundError("No output path given.");
  }
  XmlDocument doc = param_to_xml();
  std::string text = prettify_an_xml(doc.root());
  // Checked in a directory of its own first: a file that fails never comes near the target.
  TemporaryDirectory temp;
  fs::path temp_file = temp.path() / kTempFileName;
  write_file_atomically(temp_file, text);
  // The schema sees the same text that goes to the target below. If it throws, the target keeps
  // its old content and the temporary directory is cleaned up on the way out.
  if (auto xsd = XSD_FILE_PATH()) XmlSchema::cached(*xsd)->validate_file(temp_file);
  write_file_atomically(target, text);
}

void Device::read() {
  download();
  save_xml(conf_path);
}

void Device::write() {
  load_config();
  upload();
}

// The base versions only throw; a model overrides the steps it supports.
XmlDocument Device::param_to_xml() { throw NotImplementedError(kWrongLevel); }
void Device::xml_to_param(const XmlDocument&) { throw NotImplementedError(kWrongLevel); }
void Device::download() { throw NotImplementedError(kWrongLevel); }
void Device::upload() { throw NotImplementedError(kWrongLevel); }
MeasuredData Device::get_measured_data(bool) { throw NotImplementedError(kWrongLevel); }

// ---- HartDevice ------------------------------------------------------------------------------

namespace {
// Atomic because the switch is shared by the whole process and may be read while another thread
// sets it.
std::atomic<bool> no_link_notice{true};
}  // namespace

void HartDevice::set_no_link_notice(bool shown) { no_link_notice = shown; }

HartDevice::HartDevice(const DeviceInfo& info, std::unique_ptr<HartProtocol> hartprot, std::optional<fs::path> conf_path)
    : Device(info, std::move(conf_path)), hartprot_(std::move(hartprot)) {
  // Tests the member, since the parameter of nearly the same name has been moved from and is null
  // by now.
  if (!hartprot_ && no_link_notice) {
    std::cout << "INFO: No hartprot-object is set for device: " << info.identifier
              << ", can not send and receive data." << std::endl;
  }
}

std::unique_ptr<HartProtocol> HartDevice::link_for(const std::optional<std::string>& port) {
  if (!port) return nullptr;
  return std::make_unique<HartProtocol>(*port);
}

HartProtocol& HartDevice::link() const {
  if (!hartprot_) throw ArgumentError(101, "Comport parameter is wrong.");
  return *hartprot_;
}

void HartDevice::download() {
  auto& protocol = link();
  auto address = ADDRESS();
  for (auto& [name, telegram] : telegram_dict)
    if (telegram->COMMAND_CODE_READ) protocol.read_telegram(*telegram, address);
}

void HartDevice::upload() {
  // Cleared before validate(), so that an upload refused there leaves an empty report and not the
  // one of the upload before.
  write_report_ = {};
  written_keys_.clear();
  validate();
  std::vector<std::pair<std::string, std::shared_ptr<HartTelegram>>> planned;
  for (auto& [name, telegram] : telegram_dict)
    if (telegram->COMMAND_CODE_WRITE) planned.emplace_back(name, telegram);
  write_planned(planned);
}

void HartDevice::upload_changed(const WriteData& held) {
  write_report_ = {};
  written_keys_.clear();
  validate();
  std::vector<std::pair<std::string, std::shared_ptr<HartTelegram>>> planned;
  // The keys were just taken from this same map, so find() cannot come back empty here.
  for (const auto& key : changed_telegrams(held)) planned.emplace_back(key, *telegram_dict.find(key));
  write_planned(planned);
}

std::vector<std::string> HartDevice::changed_telegrams(const WriteData& held) {
  std::vector<std::string> keys;
  for (auto& [name, telegram] : telegram_dict) {
    if (!telegram->COMMAND_CODE_WRITE) continue;
    // The comparison is on serialised bytes, so a changed value that encodes to the same bytes is
    // not written again. A key that `held` lacks counts as changed.
    const auto* before = held.find(name);
    if (!before || *before != telegram->to_bytes()) keys.push_back(name);
  }
  return keys;
}

void HartDevice::download_written() {
  auto& protocol = link();
  auto address = ADDRESS();
  // written_keys_ also holds what a partly failed upload got through, so those telegrams can be
  // read back too.
  for (const auto& key : written_keys_) {
    auto* telegram = telegram_dict.find(key);
    if (telegram && (*telegram)->COMMAND_CODE_READ) protocol.read_telegram(**telegram, address);
  }
}

WriteData HartDevice::write_data() {
  WriteData data;
  for (auto& [name, telegram] : telegram_dict)
    if (telegram->COMMAND_CODE_WRITE) data.insert(name, telegram->to_bytes());
  return data;
}

void HartDevice::write_planned(const std::vector<std::pair<std::string, std::shared_ptr<HartTelegram>>>& planned) {
  // Every telegram starts as not written, and this has to happen before link() can throw.
  for (const auto& entry : planned) write_report_.not_written.push_back(entry.second->class_name());
  // Also a device without a link reports what was to be written.
  auto& protocol = link();
  auto address = ADDRESS();
  for (const auto& [key, telegram] : planned) {
    // The protocol's count of accepted writes is noted first, to tell a refused write from one
    // that failed after the device took it.
    auto accepted_before = protocol.writes_done();
    // The front of not_written is always the telegram being written, because both lists follow the
    // order of `planned`. Accepting moves it over and keeps written_keys_ in step with the report.
    auto accept = [this, &key = key] {
      written_keys_.push_back(key);
      write_report_.written.push_back(write_report_.not_written.front());
      write_report_.not_written.erase(write_report_.not_written.begin());
    };
    try {
      protocol.write_telegram(*telegram, address);
    } catch (...) {
      // With A, B and C planned and B throwing, a raised count gives written A, B and not written
      // C; an unchanged count gives written A and not written B, C. Either way the error goes on
      // to the caller and C is not sent.
      if (protocol.writes_done() > accepted_before) accept();
      throw;
    }
    accept();
  }
}

void HartDevice::reset(const std::string& name) {
  auto* telegram = reset_telegram_dict.find(name);
  // An unknown name is refused before the link is asked for. A reset leaves the write report as it
  // is.
  if (!telegram) throw ArgumentError(101, "Unknown reset telegram: " + name);
  link().write_telegram(**telegram, ADDRESS());
}

DeviceIdentity HartDevice::identity() {
  auto& protocol = link();
  const auto& cached = protocol.last_identity_reply();
  // A stored reply is good only while the write count is the one it was taken at, since a write
  // can raise the device's configuration change counter.
  if (!cached || cached->writes_done != protocol.writes_done()) {
    hart::HartResponse0 reply;
    protocol.read_telegram(reply, ADDRESS());
  }
  hart::HartResponse0 identity;
  // Decoded from the bytes the protocol keeps, so a reused reply and a fresh one take the same
  // path.
  identity.from_bytes(protocol.last_identity_reply()->data);
  return {static_cast<std::uint8_t>(identity.manufacturer_id.as_int()),
          static_cast<std::uint8_t>(identity.manufacturer_devtype.as_int()),
          static_cast<std::uint32_t>(identity.dev_id.as_int()),
          static_cast<std::uint16_t>(identity.config_change_cnt.as_int())};
}

std::string HartDevice::convert_string_to_max_length(const Value& value, std::size_t length) {
  std::string text = to_text(value);
  // "FAN" with length 8 gets five blanks; the test also keeps the unsigned subtraction from
  // wrapping around for longer texts.
  if (text.size() < length) text.append(length - text.size(), ' ');
  return text;
}

}  // namespace velmora::devices
