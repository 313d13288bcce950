/*
 * Keeps the shared state the fuzz targets run on: the tables of targets and models, one scratch
 * folder per process, a cursor over the input and a switch that mutes the standard streams. Tables
 * and folder are function-local statics, built at the first call and shared afterwards. The first
 * scratch file thus creates the folder, and before that clears away folders whose process is gone,
 * recognised by the process id in their names.
 */
#include "fuzz_support.hpp"

#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>
#include <system_error>

#include "common/errors.hpp"
#include "devices/air_blower/air_blower.hpp"
#include "devices/piezo_buzzer/piezo_buzzer.hpp"
#include "devices/sigo/sigo_devices.hpp"
#include "devices/time_relay/time_relay.hpp"

namespace velmora::fuzz {

namespace fs = std::filesystem;

namespace {

template <typename Device>
Model model_of(const char* identifier) {
  return {identifier, [](std::unique_ptr<hart::HartProtocol> link, std::optional<fs::path> conf_path) {
            return std::unique_ptr<devices::HartDevice>(std::make_unique<Device>(std::move(link), std::move(conf_path)));
          }};
}

constexpr std::string_view kScratchPrefix = "velmora-fuzz-";

// Scratch folders of fuzz processes that have ended: libFuzzer ends a run that reaches its time
// or memory limit with _Exit(), which skips the clean-up at exit.
void remove_abandoned_scratch_folders(const fs::path& area) {
  std::error_code ec;
  for (fs::directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.rfind(kScratchPrefix, 0) != 0) continue;
    // velmora-fuzz-PID-XXXXXX
    auto rest = std::string_view(name).substr(kScratchPrefix.size());
    // For velmora-fuzz-4711-aB3xYz the rest is 4711-aB3xYz, the dash sits at 4 and the number is
    // 4711. A folder named velmora-fuzz-ui-4711 has ui before its dash, fails the number check and
    // stays.
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    pid_t pid = 0;
    auto [end_of_number, fault] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (fault != std::errc() || end_of_number != rest.data() + dash || pid <= 0) continue;
    // Signal 0 only asks whether the process exists. ESRCH means it is gone; EPERM would mean a
    // live process of another user, whose folder must stay. Zero and negative ids are sorted out
    // above because kill takes them as groups of processes.
    if (::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(it->path(), ec);
  }
}

// The scratch folder of this process, removed at exit; a later run removes it when this one
// could not.
const fs::path& scratch_folder() {
  static const fs::path folder = [] {
    auto area = fs::temp_directory_path();
    remove_abandoned_scratch_folders(area);
    // mkdtemp replaces the X's in this string itself, so the path returned below is the real
    // folder; the process id in front is what a later run checks.
    std::string pattern = (area / (std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    (void)std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch_folder(), ec);
    });
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"fuzz_hart_reply", hart_reply},     {"fuzz_device_replies", device_replies},
      {"fuzz_config_file", config_file},   {"fuzz_pw4_project", pw4_project},
      {"fuzz_pw5_project", pw5_project},   {"fuzz_pactware_layers", pactware_layers},
      {"fuzz_command_line", command_line}, {"fuzz_service", service},
  };
  return all;
}

const std::vector<Model>& models() {
  using namespace devices::sigo;
  static const std::vector<Model> all = {
      model_of<devices::TimeRelay>("ZR"), model_of<SigoAals>("SIGO_AALS"), model_of<SigoAa>("SIGO_AA"),
      model_of<SigoAasp>("SIGO_AASP"),    model_of<SigoAls>("SIGO_ALS"),   model_of<SigoAlsa>("SIGO_ALSA"),
      model_of<SigoTa>("SIGO_TA"),        model_of<SigoTls>("SIGO_TLS"),   model_of<SigoTlsa>("SIGO_TLSA"),
      model_of<KoruTa>("KORU_TA"),        model_of<devices::PiezoBuzzer>("PST"),
      model_of<devices::AirBlower>("ZEPA_AB_I"),
  };
  return all;
}

// With the twelve models listed, byte 13 gives 13 % 12 = 1, SIGO_AALS.
const Model& model_for(std::uint8_t choice) { return models()[choice % models().size()]; }

std::vector<std::shared_ptr<hart::HartTelegram>> telegrams_of(devices::HartDevice& device) {
  std::vector<std::shared_ptr<hart::HartTelegram>> telegrams;
  for (const auto& [name, telegram] : device.telegram_dict) telegrams.push_back(telegram);
  for (const auto& [name, telegram] : device.reset_telegram_dict) telegrams.push_back(telegram);
  // A NotImplementedError here leaves the telegrams gathered so far in place.
  try {
    for (const auto& telegram : device.get_measured_data(true).telegrams) telegrams.push_back(telegram);
  } catch (const NotImplementedError&) {
  }
  return telegrams;
}

std::uint8_t ByteReader::byte() { return position_ < input_.size() ? input_[position_++] : 0; }

Bytes ByteReader::take(std::size_t n) {
  ByteView left = rest();
  // Clamping before the advance keeps the position within the input: with 3 bytes left, take(10)
  // returns 3.
  n = std::min(n, left.size());
  position_ += n;
  return Bytes(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(n));
}

QuietStreams::QuietStreams() : out_(std::cout.rdstate()), err_(std::cerr.rdstate()) {
  std::cout.setstate(std::ios::failbit);
  std::cerr.setstate(std::ios::failbit);
}

QuietStreams::~QuietStreams() {
  // clear() replaces the whole state, so of two nested objects the inner one puts back the failbit
  // the outer one set.
  std::cout.clear(out_);
  std::cerr.clear(err_);
}

fs::path scratch_file(const std::string& name, ByteView content) {
  fs::path path = scratch_folder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  // Closing flushes, so a write that fails only then still shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write the fuzz input to " + path.string());
  return path;
}

}  // namespace velmora::fuzz
