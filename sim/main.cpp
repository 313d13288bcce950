// velmora-sim: a simulated HART field device on a pseudo-terminal, for trying the command
// line tool and the web service without hardware.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "sim/simulator.hpp"

namespace fs = std::filesystem;
using namespace velmora::sim;

namespace {

// Points `link` at `target`, replacing an earlier symlink in one step. Anything else at
// `link` is left alone and refused.
void make_link(const fs::path& link, const std::string& target) {
  // symlink_status looks at the link itself, not at what it points to, so a link left dangling by
  // an ended run still counts as a symlink and may be replaced. A missing path gives a status for
  // which exists() is false and passes too.
  std::error_code ec;
  const auto status = fs::symlink_status(link, ec);
  if (fs::exists(status) && !fs::is_symlink(status)) {
    throw std::runtime_error("--link " + link.string() + " exists and is not a symbolic link");
  }
  // The temporary name sits in the link's own directory, which keeps the final rename within one
  // file system, where it replaces the old link atomically.
  const fs::path temporary = link.string() + ".velmora-sim-tmp";
  // A leftover from an interrupted run would make create_symlink fail. That nothing is there to
  // remove is the normal case, hence the ignored error code.
  fs::remove(temporary, ec);
  fs::create_symlink(target, temporary);
  fs::rename(temporary, link);
}

// Writes the path through a temporary file so that a script polling for the file never reads
// half of it.
void write_path_file(const fs::path& file, const std::string& port) {
  const fs::path temporary = file.string() + ".velmora-sim-tmp";
  {
    // The inner block closes the stream before the rename below.
    std::ofstream out(temporary);
    out << port << '\n';
    // A failed open or write also ends up here, since the stream keeps its failed state until it
    // is checked.
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, file);
}

}  // namespace

// Runs in three stages: options are parsed, the device is built and made known, then the main
// thread sleeps until a signal and cleans up. Returns 0 after a signal, 1 for an exception, and
// CLI11's own code when parsing ends the program.
int main(int argc, char** argv) {
  CLI::App app{"Simulated HART field device on a pseudo-terminal. Prints the port to open and "
               "answers HART requests until SIGINT or SIGTERM."};
  app.name("velmora-sim");

  std::vector<std::string> identifiers;
  for (const auto& entry : device_table()) identifiers.emplace_back(entry.identifier);
  std::string identifier = "ZR";
  // An empty optional means the option was not given, so the value from config_for stays; a plain
  // 0 could not express that, because 0 is a valid argument.
  std::optional<int> type_code;
  std::optional<int> sw_rev;
  std::optional<std::uint32_t> assembly;
  int hw_variant = 0;
  std::vector<int> dip_switches;
  std::vector<std::string> fault_texts;
  std::vector<std::string> set_texts;
  std::optional<std::uint32_t> dev_id;
  std::uint16_t config_change_count = 0;
  bool store_refused_writes = false;
  std::string link;
  std::string path_file;
  bool verbose = false;

  app.add_option("-i,--identifier", identifier, "device model to simulate")
      ->check(CLI::IsMember(identifiers))
      ->capture_default_str();
  app.add_option("--type-code", type_code, "device-type code to answer with instead of the model's "
                                           "(e.g. 7 for an unknown device)")
      ->check(CLI::Range(0, 255));
  app.add_option("--sw-rev", sw_rev, "software revision byte of command 0 (e.g. 0x20)")->check(CLI::Range(0, 255));
  app.add_option("--assembly", assembly, "final assembly number of command 16 (default 0xFFFFFF)")
      ->check(CLI::Range(0u, 0xFFFFFFu));
  app.add_option("--hw-variant", hw_variant, "time relay output type of command 151 (0 relay, 1-4 semiconductor)")
      ->check(CLI::Range(0, 255));
  // Takes exactly two values, so "1,0" sets S1 to 1 and S2 to 0, while a single value is refused.
  app.add_option("--dip-switches", dip_switches,
                 "SIGO/KORU DIP-switch bytes S1,S2 of command 141 (default 0,0; non-zero: switches on)")
      ->expected(2)
      ->delimiter(',')
      ->check(CLI::Range(0, 255));
  app.add_option("--dev-id", dev_id, "device ID of command 0 (24 bits; default: one of its own per simulator)")
      ->check(CLI::Range(0u, 0xFFFFFFu));
  app.add_option("--config-change-count", config_change_count,
                 "start value of command 0's configuration change counter (default 0); every accepted "
                 "write command counts one up")
      ->check(CLI::Range(0, 0xFFFF));
  app.add_option("--set", set_texts,
                 "start holding VALUE, out of range included: CMD[/SELECTOR]:FIELD=VALUE, CMD the read "
                 "command, FIELD a field name (0: dev_id, config_change_cnt, ...; 12: message; 13: tag, "
                 "descriptor, day, month, year; 14: sens_ser_nr, range_units_code, up_sens_limit, "
                 "low_sens_limit, min_span; 16: assembly_nr; ZR 145: output_type, signalling, voltmon_on, "
                 "threshold, hysteresis, underload, overload, mode, t_1, t_2, t_3, startup, "
                 "major_version, minor_version, crc, t_4; PST 145: mode, t_1, t_2, t_3, f_1, f_2, volume, "
                 "major_version, minor_version, crc) or @N with VALUE as hex bytes from data byte N "
                 "on; repeatable, e.g. --set 145:startup=1");
  std::string fault_help =
      "fault injection CMD:KIND[:VALUE][@N], CMD 0-255, * (every command) or w (every write command, "
      "@N counting write commands only), KIND one of";
  for (auto name : fault_kind_names()) fault_help += " " + std::string(name);
  app.add_option("--fault", fault_texts, fault_help);
  app.add_flag("--store-refused-writes", store_refused_writes,
               "store a write whose reply a fault spoils (default: the device keeps its data)");
  app.add_option("--link", link, "create a symbolic link at PATH to the port");
  app.add_option("--path-file", path_file, "write the port's path into FILE");
  // 0 lies outside the accepted range, so it can only mean that the option was not given.
  int baud = 0;
  app.add_option("--baud", baud, "send replies at the pace of a serial line of BAUD bit/s (default: at once)")
      ->check(CLI::Range(300, 115200));
  app.add_flag("-v,--verbose", verbose, "log every request and reply as hex on stderr");
  // The macro returns from main on a bad option and on --help, before any device exists.
  CLI11_PARSE(app, argc, argv);

  try {
    // Faults and settings are parsed before the simulator is created, so malformed text ends the
    // program with no link or path file made. Whether a field exists shows only in set_field,
    // which needs the model.
    std::vector<FaultSetting> faults;
    faults.reserve(fault_texts.size());
    for (const auto& text : fault_texts) faults.push_back(parse_fault_setting(text));
    std::vector<FieldSetting> settings;
    settings.reserve(set_texts.size());
    for (const auto& text : set_texts) settings.push_back(parse_field_setting(text));

    DeviceConfig config = config_for(identifier);
    // The range checks on the options keep these narrowing casts free of loss.
    if (type_code) config.type_code = static_cast<std::uint8_t>(*type_code);
    if (sw_rev) config.sw_rev = static_cast<std::uint8_t>(*sw_rev);
    if (assembly) config.assembly_number = *assembly;
    if (dev_id) config.device_id = *dev_id;
    // Unlike the optionals above, the counter and the output type are always assigned, so their
    // default of 0 replaces whatever config_for supplied.
    config.config_change_count = config_change_count;
    config.hw_variant = static_cast<std::uint8_t>(hw_variant);
    for (std::size_t i = 0; i < dip_switches.size() && i < config.dip_switches.size(); ++i) {
      config.dip_switches[i] = static_cast<std::uint8_t>(dip_switches[i]);
    }

    SimulatorOptions options;
    options.line_baud = baud;
    options.store_refused_writes = store_refused_writes;
    if (verbose) options.log = [](const std::string& line) { std::cerr << "velmora-sim: " << line << std::endl; };

    // Blocked before the simulator's thread starts, so that only sigwait below sees them.
    sigset_t stop_signals;
    // A new thread inherits the signal mask of its creator. A signal arriving during the setup
    // below stays pending until sigwait takes it, so the cleanup still runs.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    Simulator simulator(config, options);
    // Settings and faults go in before the link and the path file appear, so a script waiting for
    // either finds the device already prepared.
    for (const auto& setting : settings) simulator.set_field(setting);
    for (const auto& setting : faults) simulator.set_fault(setting);
    if (!link.empty()) make_link(link, simulator.port());
    if (!path_file.empty()) write_path_file(path_file, simulator.port());
    std::cout << "velmora-sim: simulating " << simulator.identifier() << " (device type "
              << static_cast<int>(config.type_code) << ") on " << simulator.port() << std::endl;

    int signal = 0;
    // Both signals end the program the same way, so the number received is not looked at.
    sigwait(&stop_signals, &signal);

    std::error_code ec;
    // The link is removed only while it still points at this simulator's port. If a second run
    // with the same --link has replaced it, the first one leaves the newer link in place.
    if (!link.empty() && fs::is_symlink(fs::symlink_status(link, ec)) &&
        fs::read_symlink(link, ec) == simulator.port()) {
      fs::remove(link, ec);
    }
    // With the error code overload, a file someone has already deleted does not turn a normal stop
    // into exit code 1.
    if (!path_file.empty()) fs::remove(path_file, ec);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "velmora-sim: error: " << error.what() << std::endl;
    return 1;
  }
}
