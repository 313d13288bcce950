// The device endpoints that use a serial port (read, write, measurements, reset), the port
// list, and loading and saving configuration files.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <typeinfo>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/unicode.hpp"
#include "web/api/api_messages.hpp"
#include "web/api/api_routes.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/field_input.hpp"
#include "web/api/help.hpp"
#include "web/api/multipart.hpp"
#include "web/api/ports.hpp"
#include "web/api/route_support.hpp"
#include "web/velmora/service.hpp"

namespace velmora::web::api {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotConnected = "The port is not connected to the specified device";

// Measurement reads of these devices that fail in their first download are answered as a
// device that is not there: their measurement telegrams would fail the same way.
constexpr std::string_view kNotConnectedOnMeasurement[] = {"zepa_ab_i", "pst"};

// Configuration files per device name: the extensions allowed (in lower case) and the message
// for any other. Every name not listed takes the last row.
struct FileTypes {
  std::string_view device;
  std::vector<std::string_view> extensions;
};
const std::vector<FileTypes>& file_types() {
  static const std::vector<FileTypes> table{
      {"zr", {".xml", ".rlx"}},
      {"pst", {".xml", ".bzx"}},
      {"", {".xml", ".pw4", ".pw5"}},
  };
  return table;
}
const FileTypes& file_types_of(std::string_view device) {
  for (const auto& row : file_types())
    if (row.device == device || row.device.empty()) return row;
  return file_types().back();
}

// The part of a file name from its last dot, in lower case; "" without a dot.
std::string extension_of(const std::string& filename) {
  auto dot = filename.rfind('.');
  if (dot == std::string::npos) return "";
  auto extension = filename.substr(dot);
  return unicode::is_valid(extension) ? unicode::lower(extension) : extension;
}

// The request's serial port: checked, resolved and taken for the request's device work. No
// "port" (or an empty one) leaves the device object without a link.
struct RequestPort {
  std::optional<std::string> path;
  std::optional<PortLocks::Hold> hold;
};

// The device object of a request on the request's port.
struct DeviceOnPort {
  std::int64_t tool = 0;
  std::string name;
  const DictionarySet* dictionaries = nullptr;
  RequestPort port;  // released after the device object has gone
  std::unique_ptr<devices::HartDevice> device;
};

class DevicePorts {
 public:
  DevicePorts(std::vector<std::string> configured, std::chrono::milliseconds wait)
      : resolver_(std::move(configured)), locks_(wait) {}

  // The tool and the device name are looked up first (their 404s come before any port
  // failure), then `before_port` runs, then the port is checked and taken and the device object
  // is built on it.
  DeviceOnPort device_on_port(const ToolTable& tools, const Request& request,
                              const std::function<void()>& before_port = {}) {
    DeviceOnPort on;
    on.tool = tool_number(request);
    on.name = request.params.at("device");
    on.dictionaries = &tools.get_tool_dicts(on.tool);
    tools.find_device(on.name, on.tool);
    if (before_port) before_port();
    take(request, on.port);
    on.device = tools.get_device(on.name, on.tool, on.port.path);
    return on;
  }

  void take(const Request& request, RequestPort& out) {
    auto port = request.query("port");
    if (!port || port->empty()) return;
    out.path = resolver_.resolve(*port);
    out.hold.emplace(locks_.acquire(*out.path));
  }
  const std::vector<std::string>& configured() const { return resolver_.configured(); }

 private:
  PortResolver resolver_;
  PortLocks locks_;
};

// The uploaded files of a multipart form under "file": the first one lands in `target`, the
// others are only counted and measured.
struct ReceivedUpload {
  std::vector<UploadedFile> files;
};

ReceivedUpload receive_upload(const Request& request, const fs::path& target) {
  ReceivedUpload upload;
  auto boundary = multipart_boundary(request.header("Content-Type"));
  if (!boundary) {
    // Not a multipart form (or one without a boundary): a form without files.
    auto type = request.header("Content-Type");
    if (type.substr(0, type.find(';')).find("multipart/") != std::string::npos)
      throw ApiError(400, msg::kMultipartParseError, {{"detail", "Invalid boundary in multipart"}});
    return upload;
  }
  std::ofstream out;
  UploadedFile* current = nullptr;
  bool write_current = false;
  MultipartReader reader(*boundary, {
      [&](const MultipartPart& part) {
        current = nullptr;
        write_current = false;
        if (part.name != "file" || !part.filename) return true;
        upload.files.push_back({*part.filename, 0});
        current = &upload.files.back();
        if (upload.files.size() == 1) {
          out.open(target, std::ios::binary | std::ios::trunc);
          write_current = static_cast<bool>(out);
          if (!write_current) throw IoError("Cannot store the uploaded file");
        }
        return true;
      },
      [&](const char* data, std::size_t size) {
        if (!current) return true;
        current->size += size;
        if (write_current) out.write(data, static_cast<std::streamsize>(size));
        return !write_current || static_cast<bool>(out);
      },
      [&] {
        if (write_current) {
          out.close();
          write_current = false;
          if (!out) return false;
        }
        current = nullptr;
        return true;
      },
  });
  bool read = request.stream_body([&](const char* data, std::size_t size) { return reader.feed(data, size); });
  if (!reader.error().empty()) throw ApiError(400, msg::kMultipartParseError, {{"detail", reader.error()}});
  if (!read) throw IoError("Cannot store the uploaded file");
  if (!reader.finish()) throw ApiError(400, msg::kMultipartParseError, {{"detail", reader.error()}});
  return upload;
}

// Day, month, year, hours, minutes, seconds of the local time, as saved file names carry them.
std::string local_time_text(TimePoint now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:%d_%m_%Y-%H_%M_%S}", tm);
}

std::string trimmed_lower(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return unicode::is_valid(name) ? unicode::lower(name) : std::string(name);
}

}  // namespace

void register_device_routes(Router& router, const ServiceContext& context,
                            const std::shared_ptr<const ToolTable>& tools, const std::shared_ptr<const HelpLibrary>& help) {
  auto ports = std::make_shared<DevicePorts>(context.settings.ports, context.port_wait);
  Clock clock = context.clock;

  router.add({"api/ports/", {"GET"}, Access::BearerToken,
              [ports](Request&) { return Response::json(to_json(list_ports(ports->configured()))); }, "Ports"});

  auto listing = [help](const DeviceOnPort& on) {
    return fields_response(
        get_fields_of_device(*on.device, *on.dictionaries, *help->table_for_listing(on.tool, on.name)));
  };

  router.add({"api/tools/<int:tool>/devices/<device>/read/", {"GET"}, Access::BearerToken,
              [tools, ports, listing](Request& request) {
                auto on = ports->device_on_port(*tools, request);
                on.device->download();
                return listing(on);
              },
              "Download"});

  router.add({"api/tools/<int:tool>/devices/<device>/write/", {"POST"}, Access::BearerToken,
              [tools, ports, listing](Request& request) {
                Json body;
                auto on = ports->device_on_port(*tools, request, [&] { body = request.json(); });
                if (auto errors = post_fields_to_device(*on.device, *on.dictionaries, body, translator_of(request)))
                  return Response::json(*errors, 400);
                // A failure here ends the request: what was written before it stays written
                // in the device, and nothing is read back.
                on.device->upload();
                on.device->download();
                return listing(on);
              },
              "Upload"});

  router.add({"api/tools/<int:tool>/devices/<device>/measurements/", {"GET"}, Access::BearerToken,
              [tools, ports, help](Request& request) {
                auto on = ports->device_on_port(*tools, request);
                try {
                  on.device->download();
                } catch (const std::exception&) {
                  for (auto quiet : kNotConnectedOnMeasurement)
                    if (on.name == quiet) throw SerialPortError(std::string(kNotConnected));
                  throw;
                }
                auto measured = on.device->get_measured_data();
                return fields_response(get_measurements_of_device(measured.telegrams, *on.device, *on.dictionaries,
                                                                  *help->table_for_listing(on.tool, on.name)));
              },
              "Measurement"});

  router.add({"api/tools/<int:tool>/devices/<device>/reset/<telegram>/", {"PUT"}, Access::BearerToken,
              [tools, ports](Request& request) {
                auto on = ports->device_on_port(*tools, request);
                const auto& telegram = request.params.at("telegram");
                if (!on.device->reset_telegram_dict.contains(telegram))
                  throw std::runtime_error("Unknown reset telegram: " + telegram);
                on.device->reset(telegram);
                return Response::no_content();
              },
              "Reset"});

  Route load{"api/tools/<int:tool>/devices/<device>/load/", {"POST"}, Access::BearerToken,
             [tools, help](Request& request) {
               const auto& name = request.params.at("device");
               TemporaryDirectory dir;
               auto received = dir.path() / "upload";
               auto upload = receive_upload(request, received);
               if (auto errors = check_file_upload_form(upload.files); !errors.empty())
                 throw std::runtime_error(form_errors_text(errors, translator_of(request)));
               if (upload.files.size() > 1)
                 throw std::runtime_error("Only one file allowed. Received " + std::to_string(upload.files.size()));
               const auto& allowed = file_types_of(name);
               auto extension = extension_of(upload.files.front().filename);
               if (std::find(allowed.extensions.begin(), allowed.extensions.end(), extension) == allowed.extensions.end()) {
                 std::string list;
                 for (auto e : allowed.extensions) list += (list.empty() ? "" : ", ") + std::string(e);
                 throw std::runtime_error("Selected device doesn't match with current file-type. Allowed Configuration files: " +
                                          list);
               }
               // The device layer tells XML files from projects by the extension, one of the
               // allowed ones by now.
               auto file = dir.path() / ("upload" + extension);
               fs::rename(received, file);
               auto tool = tool_number(request);
               std::unique_ptr<devices::HartDevice> device;
               try {
                 device = tools->get_device(name, tool, std::nullopt, file);
                 device->load_config();
               } catch (const KeyError& e) {
                 throw std::runtime_error(request.tr(e.what()));
               }
               return fields_response(get_fields_of_device(*device, tools->get_tool_dicts(tool), *help->table_for_listing(tool, name)));
             },
             "File Upload"};
  load.body_storage = BodyRule::Storage::File;
  load.max_body = kMaxUploadBytes;
  router.add(std::move(load));

  router.add({"api/tools/<int:tool>/devices/<device>/save/", {"POST"}, Access::BearerToken,
              [tools, clock](Request& request) {
                auto tool = tool_number(request);
                const auto& name = request.params.at("device");
                Json body = request.json();
                std::unique_ptr<devices::HartDevice> device;
                std::optional<Json> errors;
                try {
                  const auto& dictionaries = tools->get_tool_dicts(tool);
                  device = tools->get_device(name, tool);
                  errors = post_fields_to_device(*device, dictionaries, body, translator_of(request));
                } catch (const KeyError& e) {
                  if (typeid(e) == typeid(KeyError)) throw;
                  throw std::runtime_error(e.what());
                } catch (const ApiError&) {
                  throw;
                } catch (const std::exception& e) {
                  throw std::runtime_error(e.what());
                }
                if (errors) {
                  Json answer = Json::object();
                  answer["status_code"] = 400;
                  answer["message"] = std::move(*errors);
                  return Response::json(answer, 400);
                }
                auto time_text = local_time_text(clock());
                std::string xml;
                {
                  TemporaryDirectory dir;
                  auto file = dir.path() / "download.xml";
                  device->save_xml(file);
                  xml = read_input_file(file, kMaxXmlFileBytes);
                }
                Response response{200, std::move(xml), "application/octet-stream", {}};
                response.headers.emplace_back("Content-Disposition", "attachment; filename=" + trimmed_lower(name) + "-" +
                                                                         time_text + "-config.xml");
                return response;
              },
              "File Download"});
}

}  // namespace velmora::web::api
