// The device endpoints that use a serial port (read, write, measurements, reset), the port
// list, and loading and saving configuration files.
#include <fmt/chrono.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <typeinfo>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/unicode.hpp"
#include "common/util.hpp"
#include "devices/class_dict.hpp"
#include "hart/serial_port.hpp"
#include "hart/standard_telegrams.hpp"
#include "hart/variables.hpp"
#include "web/api/api_messages.hpp"
#include "web/api/api_routes.hpp"
#include "web/api/device_write.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/field_input.hpp"
#include "web/api/help.hpp"
#include "web/api/history_recording.hpp"
#include "web/api/multipart.hpp"
#include "web/api/ports.hpp"
#include "web/api/progress.hpp"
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
  // The line itself, held for the whole device work (see hart::SerialLine); given up before
  // the hold, so the next request on the port finds it free.
  std::shared_ptr<hart::SerialLine> line;
};

// The device object of a request on the request's port.
struct DeviceOnPort {
  std::int64_t tool = 0;
  std::string name;
  const DictionarySet* dictionaries = nullptr;
  RequestPort port;  // released after the device object has gone
  std::unique_ptr<devices::HartDevice> device;
  Progress* progress = nullptr;  // when the client asked for it
};

bool cancelled(const DeviceOnPort& on) { return on.progress && on.progress->cancelled.load(); }

// The answer to a request its client called off before its first write telegram (or, for a
// read, at any point): nothing was written.
ApiError cancelled_error(std::string_view what) {
  bool writes = what == "write" || what == "reset";
  return ApiError(400, writes ? msg::kWriteCancelledNothingWritten : msg::kReadCancelled);
}

// The telegrams a download reads (a model may read a few more; the count then grows).
std::size_t planned_reads(const devices::HartDevice& device) {
  std::size_t n = 0;
  for (const auto& [key, telegram] : device.telegram_dict)
    if (telegram->COMMAND_CODE_READ) ++n;
  return n;
}

// What a device request does with the device object on its port, and what it is called in the
// log when a stopping service ends it between two telegrams.
struct DeviceWork {
  const char* what;  // "read", "write", ...
  std::function<Response(DeviceOnPort&)> run;
};

// Which device was left how: the count of telegrams that reached it tells whether a
// configuration was written only in part.
void log_interrupted(const char* what, const DeviceOnPort& on, const devices::WriteReport& report) {
  const char* how = cancelled(on) ? "cancelled" : "stopped";
  std::size_t written = report.written.size();
  std::size_t planned = written + report.not_written.size();
  std::string state = written == 0 ? "nothing was written to it"
                                   : fmt::format("{} of {} telegrams were written to it: it holds part of the new "
                                                 "configuration", written, planned);
  std::cerr << fmt::format("velmora-service: {} the {} of {} on {} between two telegrams; {}", how, what, on.name,
                           on.port.path.value_or("no port"), state)
            << std::endl;
}

// The configuration change counter of command 0, as the device session's last command-0 reply
// gave it; when none did, or a write went in after it, read now unless `may_read` is false.
std::optional<std::uint16_t> config_change_count(const devices::HartDevice& device, bool may_read) {
  auto* link = device.hartprot();
  if (!link) return std::nullopt;
  if (auto count = link->config_change_cnt()) return count;
  if (!may_read) return std::nullopt;
  hart::HartResponse0 identity;
  link->read_telegram(identity, device.ADDRESS());
  return link->config_change_cnt();
}

void add_change_count(Response& response, std::optional<std::uint16_t> count) {
  if (count) response.headers.emplace_back(std::string(kChangeCountHeader), std::to_string(*count));
}

// The warnings of a write, one entry each, as a JSON array of ASCII text (no line breaks).
void add_warnings(Response& response, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  response.headers.emplace_back(std::string(kWarningsHeader), Json(warnings).dump(-1, ' ', true));
}

// An error answer of a write, with what went in when something did, and the warnings.
Response failed_write_answer(Response answer, const devices::WriteReport& report,
                             const std::vector<std::string>& warnings) {
  Json body = Json::parse(answer.body, nullptr, false);
  if (!body.is_object()) return answer;
  if (!report.written.empty()) {
    body["written"] = report.written;
    body["not_written"] = report.not_written;
    body["partial"] = true;
  }
  if (!warnings.empty()) body["warnings"] = warnings;
  Response out = Response::json(body, answer.status);
  out.headers = std::move(answer.headers);
  add_warnings(out, warnings);
  return out;
}

class DevicePorts {
 public:
  DevicePorts(std::vector<std::string> configured, const ServiceContext& context,
              std::shared_ptr<const ToolTable> tools)
      : resolver_(std::move(configured)), locks_(context.port_wait, context.post), stop_(context.stop),
        tools_(std::move(tools)), progress_(std::make_shared<ProgressBoard>(context.clock)) {
    context.stop.on_stop([this] { locks_.close(); });
  }

  // The tool and the device name are looked up first (their 404s come before any port
  // failure), then `before_port` runs, then the port is checked. Once the port is the
  // request's (at once, or after the requests that came first on it, without holding a worker
  // meanwhile), the device object is built on it and `work` runs; `finish` takes the answer.
  // The port is given up as soon as the work is done.
  void with_device(const std::shared_ptr<Request>& request, const Finish& finish, const std::function<void()>& before_port,
                   DeviceWork work) {
    auto tool = tool_number(*request);
    const auto& name = request->params.at("device");
    const auto* dictionaries = &tools_->get_tool_dicts(tool);
    tools_->find_device(name, tool);
    if (before_port) before_port();
    // With "progress", the request is on the board from here on, also while it waits for the port.
    std::shared_ptr<ProgressTicket> ticket;
    if (auto id = request->query("progress"); id && !id->empty())
      ticket = std::make_shared<ProgressTicket>(*progress_, request->user ? request->user->username : std::string(), *id);
    auto start = [this, tool, name, dictionaries, ticket, work = std::move(work)](std::optional<std::string> path,
                                                                                   std::optional<PortLocks::Hold> hold) {
      struct Finished {
        const std::shared_ptr<ProgressTicket>& ticket;
        ~Finished() {
          if (ticket) ticket->progress().stage = ProgressStage::Finished;
        }
      } finished{ticket};
      DeviceOnPort on;
      if (ticket) {
        on.progress = &ticket->progress();
        if (cancelled(on)) throw cancelled_error(work.what);
      }
      on.tool = tool;
      on.name = name;
      on.dictionaries = dictionaries;
      on.port.path = std::move(path);
      if (hold) on.port.hold.emplace(std::move(*hold));
      take_line(on.port);
      on.device = tools_->get_device(on.name, on.tool, on.port.path);
      if (auto* link = on.device->hartprot()) {
        link->set_stop_flag(&stop_.interrupt());
        if (on.progress) {
          link->set_cancel_flag(&on.progress->cancelled);
          link->set_exchange_counter(&on.progress->done);
        }
      }
      try {
        return work.run(on);
      } catch (const InterruptedError&) {
        log_interrupted(work.what, on, on.device->write_report());
        if (cancelled(on)) throw cancelled_error(work.what);
        throw ApiError(503, web::msg::kServiceStopping);
      }
    };
    auto port = request->query("port");
    if (!port || port->empty()) return finish([&] { return start(std::nullopt, std::nullopt); });
    auto path = resolver_.resolve(*port);
    locks_.enter(
        path,
        [finish, start, path](PortLocks::Hold hold) {
          // `hold` lives in the device work and goes with it, before the answer leaves.
          finish([&] { return start(path, std::move(hold)); });
        },
        [finish](const std::exception_ptr& refusal) { finish([&]() -> Response { std::rethrow_exception(refusal); }); });
  }

  const std::vector<std::string>& configured() const { return resolver_.configured(); }
  ProgressBoard& progress() { return *progress_; }

  // `work` on a port alone, without a device object, in the same queue as the device requests
  // (identification).
  void with_port(const Finish& finish, const std::string& port, PortWork work) {
    auto path = resolver_.resolve(port);
    const std::atomic<bool>* stop = &stop_.interrupt();
    locks_.enter(
        path,
        [finish, path, stop, work = std::move(work)](PortLocks::Hold hold) {
          finish([&] {
            RequestPort on;
            on.path = path;
            on.hold.emplace(std::move(hold));
            take_line(on);
            try {
              return work(path, stop);
            } catch (const InterruptedError&) {
              throw ApiError(503, web::msg::kServiceStopping);
            }
          });
        },
        [finish](const std::exception_ptr& refusal) { finish([&]() -> Response { std::rethrow_exception(refusal); }); });
  }

 private:
  static void take_line(RequestPort& port) {
    if (!port.path) return;
    try {
      port.line = hart::SerialLine::take(*port.path);
    } catch (const LineBusyError&) {
      // Another program on the line is answered like another request of the service's own.
      throw ApiError(409, msg::kPortBusy);
    } catch (const SerialPortError&) {
      // As a device that cannot be set up on the port.
      throw SerialPortError(std::string(kNotConnected));
    }
  }

  PortResolver resolver_;
  PortLocks locks_;
  const StopState& stop_;
  std::shared_ptr<const ToolTable> tools_;
  std::shared_ptr<ProgressBoard> progress_;
};

// The upload form of the load route, decoded as it arrives: the content of the first file under
// "file" goes straight into a file in the service's upload folder (so an upload is on disk
// once, never in memory), the other files are only counted and measured. A body that is not a
// multipart form is a form without files. The file is removed with the sink unless the route
// took it.
class UploadSink : public BodySink {
 public:
  UploadSink(const RequestHead& head, fs::path folder) : folder_(std::move(folder)) {
    auto type = head.get_header_value("Content-Type");
    auto boundary = multipart_boundary(type);
    if (!boundary) {
      if (type.substr(0, type.find(';')).find("multipart/") != std::string::npos) error_ = "Invalid boundary in multipart";
      return;
    }
    reader_.emplace(*boundary, MultipartSink{
                                   [this](const MultipartPart& part) { return begin(part); },
                                   [this](const char* data, std::size_t size) { return write(data, size); },
                                   [this] { return end(); },
                               });
  }
  ~UploadSink() override {
    close_file();
    if (!file_.empty()) ::unlink(file_.c_str());
  }
  UploadSink(const UploadSink&) = delete;
  UploadSink& operator=(const UploadSink&) = delete;

  bool feed(const char* data, std::size_t size) override {
    if (!reader_ || !error_.empty() || store_failed_) return false;
    if (reader_->feed(data, size)) return true;
    if (!store_failed_) error_ = reader_->error();
    return false;
  }
  void finish() override {
    if (reader_ && error_.empty() && !store_failed_ && !reader_->finish()) error_ = reader_->error();
    close_file();
  }

  const std::vector<UploadedFile>& files() const { return files_; }
  // Why the form could not be read (a multipart parse error), or "".
  const std::string& error() const { return error_; }
  // The first file could not be written to disk.
  bool store_failed() const { return store_failed_; }
  // Moves the first file's content to `target` (in the upload folder): no copy.
  void take_file(const fs::path& target) {
    if (file_.empty()) throw IoError("Cannot store the uploaded file");
    fs::rename(file_, target);
    file_.clear();
  }

 private:
  bool begin(const MultipartPart& part) {
    current_.reset();
    if (part.name != "file" || !part.filename) return true;
    files_.push_back({*part.filename, 0});
    current_ = files_.size() - 1;
    if (files_.size() == 1) {
      std::string pattern = (folder_ / "upload-XXXXXX").string();
      fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd_ < 0) return stored(false);
      file_ = pattern;
    }
    return true;
  }
  bool write(const char* data, std::size_t size) {
    if (!current_) return true;
    files_[*current_].size += size;
    if (*current_ != 0 || fd_ < 0) return true;
    while (size > 0) {
      auto n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return stored(false);
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool end() {
    if (current_ == 0) close_file();
    current_.reset();
    return !store_failed_;
  }
  bool stored(bool ok) {
    if (!ok) store_failed_ = true;
    return ok;
  }
  void close_file() {
    if (fd_ < 0) return;
    if (::close(fd_) != 0) store_failed_ = true;
    fd_ = -1;
  }

  fs::path folder_;
  std::optional<MultipartReader> reader_;
  std::vector<UploadedFile> files_;
  std::optional<std::size_t> current_;  // the file part being read
  std::string error_;
  bool store_failed_ = false;
  int fd_ = -1;
  fs::path file_;
};

// Repeats a failure of loading an upload with the file's own name where the device layer named
// the server's file, and keeps the kind that decides the answer's status.
[[noreturn]] void rethrow_naming_upload(const std::exception_ptr& failure, const fs::path& server_file,
                                        const fs::path& folder, const std::string& own_name) {
  auto renamed = [&](std::string text) {
    for (const auto& [from, to] : {std::pair{server_file.string(), own_name}, std::pair{folder.string() + "/", std::string()},
                                   std::pair{folder.string(), std::string()}}) {
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    return text;
  };
  try {
    std::rethrow_exception(failure);
  } catch (const ApiError&) {
    throw;
  } catch (const ArgumentError& e) {
    throw ArgumentError(e.error_code(), renamed(e.message().substr(e.message().find(": ") + 2)));
  } catch (const BackendError& e) {
    throw FileError(e.error_code(), renamed(e.message().substr(e.message().find(": ") + 2)));
  } catch (const std::exception& e) {
    throw std::runtime_error(renamed(e.what()));
  }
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
  auto ports = std::make_shared<DevicePorts>(context.settings.ports, context, tools);
  Clock clock = context.clock;

  router.add({"api/ports/", {"GET"}, Access::BearerToken,
              [ports](Request&) { return Response::json(to_json(list_ports(ports->configured()))); }, "Ports"});
  register_identify_route(router, [ports](const Finish& finish, const std::string& port, PortWork work) {
    ports->with_port(finish, port, std::move(work));
  });

  // The progress of a request started with "progress": only its own user sees or cancels it.
  auto progress_of = [ports](Request& request) {
    const auto& id = request.params.at("id");
    auto progress = ports->progress().find(request.user ? request.user->username : std::string(), id);
    if (!progress) throw ApiError(404, msg::kUnknownProgress);
    return progress;
  };
  router.add({"api/progress/<id>/", {"GET", "DELETE"}, Access::BearerToken,
              [progress_of](Request& request) {
                auto progress = progress_of(request);
                if (request.http.method == "DELETE") progress->cancelled = true;
                return Response::json(progress_json(request.params.at("id"), *progress));
              },
              "Progress"});

  auto listing = [help](const DeviceOnPort& on) {
    return fields_response(
        get_fields_of_device(*on.device, *on.dictionaries, *help->table_for_listing(on.tool, on.name)));
  };
  auto recorder = std::make_shared<HistoryRecorder>(context.history, context.history_unavailable,
                                                    context.settings.station_name, context.settings.history_keep, clock);
  auto origin_of = [](const Request& request) {
    return RecordOrigin{request.user ? request.user->username : std::string(), request.query("port").value_or("")};
  };
  // The field list of what the device holds now, recorded in the history before it is sent.
  auto recorded_listing = [listing, recorder, origin_of](DeviceOnPort& on, const Request& request) {
    auto response = listing(on);
    if (!recorder->enabled()) return response;
    add_history_warnings(response, recorder->record_read(*on.device, Json::parse(response.body), origin_of(request)));
    return response;
  };

  auto device_route = [](std::string pattern, std::string method, std::string name, AsyncHandler handler) {
    Route route{std::move(pattern), {std::move(method)}, Access::BearerToken, {}, std::move(name)};
    route.async_handler = std::move(handler);
    return route;
  };

  router.add(device_route("api/tools/<int:tool>/devices/<device>/read/", "GET", "Download",
                          [ports, recorded_listing](const std::shared_ptr<Request>& request, const Finish& finish) {
                            ports->with_device(request, finish, {},
                                               {"read", [recorded_listing, request](DeviceOnPort& on) {
                                                  if (on.progress) {
                                                    on.progress->total = planned_reads(*on.device);
                                                    on.progress->stage = ProgressStage::Reading;
                                                  }
                                                  {
                                                    // As the device holds it, a value outside its range
                                                    // included: the page marks it, a write may repair it.
                                                    hart::DecodeAsFound as_found;
                                                    on.device->download();
                                                  }
                                                  auto answer = recorded_listing(on, *request);
                                                  add_change_count(answer, config_change_count(*on.device, true));
                                                  return answer;
                                                }});
                          }));

  router.add(device_route(
      "api/tools/<int:tool>/devices/<device>/write/", "POST", "Upload",
      [ports, help, recorder, origin_of](const std::shared_ptr<Request>& request, const Finish& finish) {
        auto body = std::make_shared<Json>();
        ports->with_device(request, finish,
                           [&] {
                             require_engineer(*request);
                             *body = request->json();
                           },
                           {"write", [help, body, request, recorder, origin_of](DeviceOnPort& on) {
                              WarningCollector collected;
                              // The history keeps the configuration found before the write and
                              // the one left after it; nothing when the write was refused.
                              std::optional<SeenConfiguration> found;
                              std::vector<std::string> history_warnings;
                              auto keep = [&history_warnings](std::vector<std::string> more) {
                                for (auto& w : more) history_warnings.push_back(std::move(w));
                              };
                              const auto origin = origin_of(*request);
                              auto outcome = write_field_list(
                                  *on.device, *on.dictionaries, *help->table_for_listing(on.tool, on.name), *body,
                                  translator_of(*request),
                                  [&](devices::HartDevice& device, const std::vector<ParameterField>& before) {
                                    found = recorder->try_capture(device, Json::parse(to_json_text(before)),
                                                                  history_warnings);
                                  },
                                  // Kept before anything is written: a service killed during
                                  // the write still knows what the device held.
                                  [&] {
                                    if (found) keep(recorder->record(history::Action::kBeforeWrite, *found, origin));
                                  },
                                  on.progress);
                              const auto& warnings = collected.warnings();
                              if (outcome.refusal_status) {
                                auto answer = Response::json(outcome.refusal, *outcome.refusal_status);
                                add_change_count(answer, config_change_count(*on.device, false));
                                return answer;
                              }
                              if (outcome.failure) {
                                const auto& report = on.device->write_report();
                                if (found && !report.written.empty()) {
                                  keep(recorder->record(history::Action::kInterruptedWrite, *found, origin,
                                                        report.written, report.not_written));
                                }
                                bool interrupted = false;
                                try {
                                  std::rethrow_exception(outcome.failure);
                                } catch (const InterruptedError&) {
                                  interrupted = true;
                                } catch (...) {
                                }
                                if (interrupted) {
                                  if (report.written.empty()) std::rethrow_exception(outcome.failure);
                                  log_interrupted("write", on, report);
                                } else if (!report.written.empty()) {
                                  std::cerr << fmt::format(
                                                   "velmora-service: the write of {} on {} by {} failed after {} of {} "
                                                   "telegrams: the device holds part of the new configuration",
                                                   on.name, on.port.path.value_or("no port"),
                                                   request->user ? request->user->username : std::string("-"),
                                                   report.written.size(),
                                                   report.written.size() + report.not_written.size())
                                            << std::endl;
                                }
                                auto failure = !interrupted ? outcome.failure
                                               : cancelled(on)
                                                   ? std::make_exception_ptr(ApiError(400, msg::kWriteCancelled))
                                                   : std::make_exception_ptr(ApiError(503, web::msg::kServiceStopping));
                                auto answer = failed_write_answer(custom_exception_handler(failure, *request), report,
                                                                  warnings);
                                add_history_warnings(answer, history_warnings);
                                return answer;
                              }
                              auto answer = fields_response(outcome.after);
                              if (auto left = recorder->try_capture(*on.device, Json::parse(answer.body), history_warnings)) {
                                // A version of the history written back: "history_version" names
                                // its configuration.
                                auto action = history::Action::kWritten;
                                if (auto version = request->query("history_version")) {
                                  if (recorder->holds(*version)) {
                                    action = history::Action::kRestored;
                                  } else {
                                    history_warnings.push_back("The version to restore is not in the history: " + *version);
                                  }
                                }
                                keep(recorder->record(action, *left, origin));
                              }
                              add_warnings(answer, warnings);
                              add_history_warnings(answer, history_warnings);
                              add_change_count(answer, config_change_count(*on.device, true));
                              return answer;
                            }});
      }));

  router.add(device_route(
      "api/tools/<int:tool>/devices/<device>/measurements/", "GET", "Measurement",
      [ports, help](const std::shared_ptr<Request>& request, const Finish& finish) {
        ports->with_device(request, finish, {}, {"measurement read", [help](DeviceOnPort& on) {
                             try {
                               on.device->download();
                             } catch (const InterruptedError&) {
                               throw;
                             } catch (const std::exception&) {
                               for (auto quiet : kNotConnectedOnMeasurement)
                                 if (on.name == quiet) throw SerialPortError(std::string(kNotConnected));
                               throw;
                             }
                             auto measured = on.device->get_measured_data();
                             return fields_response(get_measurements_of_device(
                                 measured.telegrams, *on.device, *on.dictionaries,
                                 *help->table_for_listing(on.tool, on.name)));
                           }});
      }));

  router.add(device_route("api/tools/<int:tool>/devices/<device>/reset/<telegram>/", "PUT", "Reset",
                          [ports](const std::shared_ptr<Request>& request, const Finish& finish) {
                            ports->with_device(request, finish, [&] { require_engineer(*request); },
                                               {"reset", [request](DeviceOnPort& on) {
                                                 const auto& telegram = request->params.at("telegram");
                                                 if (!on.device->reset_telegram_dict.contains(telegram))
                                                   throw std::runtime_error("Unknown reset telegram: " + telegram);
                                                 on.device->reset(telegram);
                                                 return Response::no_content();
                                               }});
                          }));

  auto upload_folder = context.settings.spool_dir();
  auto load_file = [tools, help, upload_folder](Request& request) {
    require_engineer(request);
    const auto& name = request.params.at("device");
    if (request.body_data().too_large()) throw ApiError(413, web::msg::kBodyTooLarge);
    static const std::vector<UploadedFile> kNoFiles;
    auto* upload = request.body_data().sink<UploadSink>();
    if (upload && !upload->error().empty())
      throw ApiError(400, msg::kMultipartParseError, {{"detail", upload->error()}});
    if (upload && upload->store_failed()) throw IoError("Cannot store the uploaded file");
    const auto& files = upload ? upload->files() : kNoFiles;
    if (auto errors = check_file_upload_form(files); !errors.empty())
      throw std::runtime_error(form_errors_text(errors, translator_of(request)));
    if (files.size() > 1)
      throw std::runtime_error("Only one file allowed. Received " + std::to_string(files.size()));
    const auto& allowed = file_types_of(name);
    const auto& own_name = files.front().filename;
    auto extension = extension_of(own_name);
    if (std::find(allowed.extensions.begin(), allowed.extensions.end(), extension) == allowed.extensions.end()) {
      std::string list;
      for (auto e : allowed.extensions) list += (list.empty() ? "" : ", ") + std::string(e);
      throw std::runtime_error("Selected device doesn't match with current file-type. Allowed Configuration files: " +
                               list);
    }
    // The device layer tells XML files from projects by the extension, one of the
    // allowed ones by now. The upload is moved there, not copied.
    TemporaryDirectory dir(upload_folder);
    auto file = dir.path() / ("upload" + extension);
    upload->take_file(file);
    auto tool = tool_number(request);
    std::unique_ptr<devices::HartDevice> device;
    try {
      device = tools->get_device(name, tool, std::nullopt, file);
      device->load_config();
    } catch (const KeyError& e) {
      throw std::runtime_error(request.tr(e.what()));
    } catch (...) {
      // A file of another device says so, rather than the parser's or the schema's words.
      if (extension == ".xml") {
        const auto* chosen = devices::find_device_class(name);
        auto owner = devices::identifier_of_file(file);
        if (chosen && owner && *owner != chosen->identifier)
          throw ApiError(400, msg::kFileForOtherDevice, {{"file_device", *owner}, {"device", chosen->identifier}});
      }
      rethrow_naming_upload(std::current_exception(), file, dir.path(), own_name);
    }
    return fields_response(get_fields_of_device(*device, tools->get_tool_dicts(tool), *help->table_for_listing(tool, name)));
  };
  Route load{"api/tools/<int:tool>/devices/<device>/load/", {"POST"}, Access::BearerToken, {}, "File Upload"};
  // The upload is parsed and loaded on the file work threads, never on a worker: however many
  // (or however costly) uploads come in, device requests and the rest are served meanwhile.
  load.async_handler = [load_file, post = context.post_file_work](const std::shared_ptr<Request>& request,
                                                                   const Finish& finish) {
    post([load_file, request, finish] { finish([&] { return load_file(*request); }); });
  };
  load.body_storage = BodyRule::Storage::Sink;
  load.max_body = kMaxUploadBytes;
  load.body_sink = [upload_folder](const RequestHead& head) { return std::make_shared<UploadSink>(head, upload_folder); };
  router.add(std::move(load));

  router.add({"api/tools/<int:tool>/devices/<device>/save/", {"POST"}, Access::BearerToken,
              [tools, clock](Request& request) {
                auto tool = tool_number(request);
                const auto& name = request.params.at("device");
                std::unique_ptr<devices::HartDevice> device;
                std::optional<Json> errors;
                try {
                  // The tool and the device first: their 404s come before any fault of the body.
                  const auto& dictionaries = tools->get_tool_dicts(tool);
                  tools->find_device(name, tool);
                  Json body = request.json();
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
