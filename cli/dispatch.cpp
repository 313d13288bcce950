#include "cli/dispatch.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <thread>

#include "cli/device_check.hpp"
#include "common/errors.hpp"
#include "devices/class_dict.hpp"
#include "hart/serial_port.hpp"

namespace velmora::cli {

namespace {

// The stop line is prepared before the handler is installed: an interrupt may arrive at any
// point, also in the middle of an exchange, and ends the process at once with status 0.
std::string g_stop_line;

// A signal handler may call only async-signal-safe functions. write and _exit are, while std::cout
// and exit are not.
extern "C" void stop_measuring(int) {
  ssize_t ignored = ::write(STDOUT_FILENO, g_stop_line.data(), g_stop_line.size());
  (void)ignored;
  _exit(0);
}

// Set by SIGTERM, SIGINT or SIGHUP during a write; the device's link refuses every exchange
// after the one on the line.
std::atomic<bool> g_stop_writing{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void stop_writing(int) { g_stop_writing.store(true); }

void stop_writing_on_signals() {
  struct sigaction action {};
  action.sa_handler = stop_writing;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

void measure(devices::HartDevice& device, const std::string& identifier) {
  g_stop_line = fmt::format("Stopped reading measures from {}\n", identifier);
  std::cout << fmt::format("Start reading measures from {}", identifier) << std::endl;
  struct sigaction action {};
  action.sa_handler = stop_measuring;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  const std::string separator(55, '_');
  for (;;) {
    auto data = device.get_measured_data();
    std::string block;
    for (const auto& [label, value] : data.values) block += fmt::format("{}: {}\n", label, to_text(value));
    block += separator + "\n";
    // The flush is needed because the handler ends the process with _exit, which drops whatever is
    // still buffered in the stream.
    std::cout << block << std::flush;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

// Only the last extension goes: test.pw5 gives test, and a.b.pw4 gives a.b. A path without an
// extension comes back unchanged.
std::string convert_output_stem(const std::string& path) {
  std::filesystem::path p(path);
  auto extension = p.extension().string();
  return path.substr(0, path.size() - extension.size());
}

std::string partial_write_warning(const std::vector<std::string>& written, const std::vector<std::string>& not_written) {
  return fmt::format("WARNING: Only {} of {} telegrams were written: {}. Not written: {}. The device now holds part "
                     "of the file.",
                     written.size(), written.size() + not_written.size(), joined(written), joined(not_written));
}

void dispatch(const Arguments& args) {
  // Installed before the device check, so that a signal at any point of a write run stops it
  // before its next telegram instead of ending the process in the middle of the file.
  if (args.mode == "w") stop_writing_on_signals();
  // The line is this run's from the device check to the last telegram (see SerialLine).
  std::shared_ptr<hart::SerialLine> line;
  if (args.port) {
    line = hart::SerialLine::take(*args.port);
    check_connected_device(*args.port, args.identifier, std::cout);
  }

  const auto* entry = devices::find_device_class(args.identifier);
  if (!entry || !entry->create)
    throw std::runtime_error(fmt::format("The device model {} is not available in this version of velmora.", args.identifier));
  std::optional<std::filesystem::path> conf_path;
  if (args.path) conf_path = *args.path;
  auto device = entry->create(args.port, conf_path);

  if (args.mode == "w") {
    if (auto* link = device->hartprot()) link->set_stop_flag(&g_stop_writing);
    try {
      device->write();
    } catch (...) {
      const auto& report = device->write_report();
      // A warning only when the device holds part of the file: something went in, something not.
      if (report.written.empty() || report.not_written.empty()) throw;
      throw PartialWrite{std::current_exception(), partial_write_warning(report.written, report.not_written)};
    }
    std::cout << fmt::format("Successfully wrote config-file {} to {}!", device->conf_path->string(), entry->identifier)
              << std::endl;
  } else if (args.mode == "r") {
    device->read();
    std::cout << fmt::format("Successfully read configuration from {} and saved in {}!", entry->identifier,
                             *args.path)
              << std::endl;
  } else if (args.mode == "c") {
    device->load_config();
    auto stem = convert_output_stem(*args.path);
    device->save_xml(stem + "_new.xml");
    std::cout << fmt::format("Successfull! Your converted file can be found in: {}_new.xml", stem) << std::endl;
  } else if (args.mode == "m") {
    measure(*device, args.identifier);
  }
}

}  // namespace velmora::cli
