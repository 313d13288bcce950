// Device base classes: the configuration-file side every model shares (schema validation,
// parsing, pretty printing, saving through a validated temporary file) and the HART side
// (address, link, the ordered telegram map and the download, upload and reset cycles).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ordered_map.hpp"
#include "common/value.hpp"
#include "common/xml.hpp"
#include "hart/hart_protocol.hpp"
#include "hart/telegram.hpp"

namespace velmora::devices {

using hart::HartProtocol;
using hart::HartTelegram;
// Shared ownership: a model may keep telegrams of its own (the SIGO support points) that it
// takes out of the map for a write and puts back for the next read.
using TelegramDict = OrderedMap<std::shared_ptr<HartTelegram>>;

// The class constants of a device model.
struct DeviceInfo {
  std::string identifier;      // DEVICE_IDENTIFIER: command line and web paths
  std::string device_type;     // DEVICE_TYPE: written into and expected in the file
  std::uint8_t type_code = 0;  // HART device-type code, the second address byte
  std::string xsd;             // schema below the data root, empty for none
};

// What command 0 tells about a device: its unique ID (manufacturer, device type, device ID)
// and the configuration change counter, which the device counts up with every change made.
struct DeviceIdentity {
  std::uint8_t manufacturer_id = 0;
  std::uint8_t device_type = 0;
  std::uint32_t dev_id = 0;  // 24 bits
  std::uint16_t config_change_cnt = 0;
};

// What the last upload did: the telegram_name of each telegram it was to write, in map order.
// A telegram counts as written once the device answered its write command without an error
// status (an echo that differs still means the device took the command); the one that failed
// and every one after it are not written.
struct WriteReport {
  std::vector<std::string> written;
  std::vector<std::string> not_written;
};

// The write data of each telegram that has a write command, by telegram key, in map order.
using WriteData = OrderedMap<Bytes>;

// The measured values in display order, followed by the telegrams used to get them.
struct MeasuredData {
  OrderedMap<Value> values;
  std::vector<std::shared_ptr<HartTelegram>> telegrams;
};

class Device {
 public:
  explicit Device(const DeviceInfo& info, std::optional<std::filesystem::path> conf_path = std::nullopt);
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DeviceInfo& info() const { return info_; }
  const std::string& DEVICE_IDENTIFIER() const { return info_.identifier; }
  const std::string& DEVICE_TYPE() const { return info_.device_type; }
  std::optional<std::filesystem::path> XSD_FILE_PATH() const;

  // The configuration file (or project) to load from or save to.
  std::optional<std::filesystem::path> conf_path;

  // Validates (when the model has a schema), parses and takes over the file's values.
  virtual void load_config();
  // Parses conf_path: FileNotFoundError for a missing file, XmlSyntaxError for malformed XML.
  virtual XmlDocument parse_xml();
  // Any violation or malformed XML: SchemaError; a file that cannot be read: IoError.
  static void validate_xml(const std::filesystem::path& xml_path, const std::filesystem::path& xsd_path);
  static std::string prettify_an_xml(const XmlElement& root) { return velmora::prettify_an_xml(root); }
  // Writes the telegram values as the model's file: into a fresh temporary directory
  // (TemporaryDirectory), validated there, then written to the output path with
  // write_file_atomically (common/files.hpp). A file that fails never reaches the output path.
  virtual void save_xml(const std::optional<std::filesystem::path>& output_path = std::nullopt);
  // download, then save_xml to conf_path.
  void read();
  // load_config, then upload.
  void write();

  // Per model: the configuration document built from the telegram values.
  virtual XmlDocument param_to_xml();
  // Per model: sets the telegram values from a parsed configuration document.
  virtual void xml_to_param(const XmlDocument& tree);
  virtual void download();
  virtual void upload();
  // Per model: measured values and the telegrams used. A dry run sends nothing and returns
  // fresh telegrams with their initial values and no values.
  virtual MeasuredData get_measured_data(bool dry_run = false);

 private:
  const DeviceInfo& info_;
};

class HartDevice : public Device {
 public:
  static constexpr std::array<std::uint8_t, 5> HART_BROADCAST_ADDRESS{0, 0, 0, 0, 0};

  // A link over the named serial port, or none without a port.
  static std::unique_ptr<HartProtocol> link_for(const std::optional<std::string>& port);

  // Without a link the device can only convert files; it says so on the standard output
  // (unless the notice is switched off, below).
  HartDevice(const DeviceInfo& info, std::unique_ptr<HartProtocol> hartprot,
             std::optional<std::filesystem::path> conf_path = std::nullopt);

  // Whether a device made without a link says so ("INFO: No hartprot-object is set ..."), for
  // the whole process. On by default: it tells a command-line user why nothing is sent. The
  // service makes such devices for every listing and switches it off.
  static void set_no_link_notice(bool shown);

  // Manufacturer byte 202, the device-type code, then 0, 0, 0.
  std::array<std::uint8_t, 5> ADDRESS() const { return {202, info().type_code, 0, 0, 0}; }
  HartProtocol* hartprot() const { return hartprot_.get(); }

  // Download and upload order.
  TelegramDict telegram_dict;
  // Telegrams whose writing resets something in the device.
  TelegramDict reset_telegram_dict;

  // Called at the start of upload: compare what is about to be written with the device.
  virtual void validate() {}
  void download() override;
  // Writes every telegram that has a write command (a file is the whole configuration).
  void upload() override;
  // Writes only the telegrams whose write data differ from `held` (what the device was read to
  // hold), in map order; a telegram missing from `held` is written. validate() runs first and
  // sees the whole configuration. Nothing differing: nothing is sent.
  void upload_changed(const WriteData& held);
  // The keys of the telegrams that upload_changed(held) writes, in map order.
  std::vector<std::string> changed_telegrams(const WriteData& held);
  // Reads back the telegrams that the last upload wrote (those with a read command), in map
  // order.
  virtual void download_written();
  // The write data that the telegrams hold now.
  WriteData write_data();
  // The record of the last upload or upload_changed (empty before the first).
  const WriteReport& write_report() const { return write_report_; }
  void reset(const std::string& name);

  // The device's identity of HART command 0 as it is now: the reply this session already had,
  // unless a write went to the device after it; otherwise command 0 is read (one exchange).
  DeviceIdentity identity();

  // The value's text followed by blanks up to `length` characters; longer texts unchanged.
  static std::string convert_string_to_max_length(const Value& value, std::size_t length);

  template <typename T>
  T& telegram(const std::string& name) const {
    auto* t = telegram_dict.find(name);
    if (!t) throw std::out_of_range("no telegram " + name);
    return dynamic_cast<T&>(**t);
  }

 protected:
  // The link; a device without one fails with ArgumentError 101 "Comport parameter is wrong.".
  HartProtocol& link() const;
  template <typename T>
  T& add_telegram(const std::string& name) {
    auto& slot = telegram_dict.insert(name, std::make_shared<T>());
    return static_cast<T&>(*slot);
  }

 private:
  void write_planned(const std::vector<std::pair<std::string, std::shared_ptr<HartTelegram>>>& planned);

  std::unique_ptr<HartProtocol> hartprot_;
  WriteReport write_report_;
  std::vector<std::string> written_keys_;  // telegram keys of write_report_.written
};

}  // namespace velmora::devices
