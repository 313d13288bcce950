// velmora-pwgen OUTPUT.pw4|OUTPUT.pw5 [--device TYPE]... [--description FILE.json]
//               [--filler-devices N] [--filler-parameters N] [--min-size-mb MB]
//
// Writes a PACTware project with complete parameter sets of the given device types (or the
// devices of a JSON description, see tools/pwgen/pw_project.hpp). Filler devices of other
// makers come first, so the described devices are the last nodes of the project.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "tools/pwgen/pw_project.hpp"

using namespace velmora::pwgen;

int main(int argc, char** argv) {
  CLI::App app{"Writes a PACTware .pw4/.pw5 project for tests and benchmarks.", "velmora-pwgen"};
  std::string output, description;
  std::vector<std::string> devices;
  std::size_t filler_devices = 0, filler_parameters = 0;
  double min_size_mb = 0;
  app.add_option("OUTPUT", output, "project file to write (.pw4 or .pw5)")->required();
  app.add_option("--device", devices, "device type with a complete parameter set (repeatable)");
  app.add_option("--description", description, "JSON description of the project's devices");
  app.add_option("--filler-devices", filler_devices, "devices of other makers in front of the described ones");
  app.add_option("--filler-parameters", filler_parameters, "extra DTM parameters per device");
  app.add_option("--min-size-mb", min_size_mb, "grow the filler devices' data until the project has this size");
  CLI11_PARSE(app, argc, argv);

  try {
    PwProject described;
    if (!description.empty()) {
      std::ifstream in(description);
      if (!in) throw std::runtime_error("cannot read " + description);
      described = project_from_json(nlohmann::json::parse(in));
    }
    for (const auto& type : devices) described.devices.push_back(sample_device(type));
    for (auto& d : described.devices) d.filler_parameters = std::max(d.filler_parameters, filler_parameters);

    static const char* kOtherMakers[] = {"VEGAPULS 61", "VEGABAR 82",      "Micropilot FMR51", "Cerabar PMC71",
                                         "Rosemount 3051", "SITRANS P DS III", "Deltabar PMD75",  "VEGAFLEX 81"};
    std::size_t per_filler = filler_parameters;
    if (min_size_mb > 0 && filler_devices > 0) {
      // Data stream size grows linearly with the parameters: two samples give the slope.
      PwDevice probe = sample_device(kOtherMakers[0]);
      double base = static_cast<double>(data_stream(probe).size());
      probe.filler_parameters = 100;
      double slope = (static_cast<double>(data_stream(probe).size()) - base) / 100.0;
      double described_bytes = 0;
      for (const auto& d : described.devices) described_bytes += static_cast<double>(data_stream(d).size());
      double wanted = min_size_mb * 1024 * 1024 * 1.02 - described_bytes;
      double per_device = wanted / static_cast<double>(filler_devices);
      if (per_device > base) per_filler = std::max(per_filler, static_cast<std::size_t>((per_device - base) / slope) + 1);
    }

    PwProject project;
    project.name = described.name;
    for (std::size_t i = 0; i < filler_devices; ++i) {
      PwDevice d = sample_device(kOtherMakers[i % std::size(kOtherMakers)]);
      d.caption = d.device_type + " (" + std::to_string(i + 1) + ")";
      d.filler_parameters = per_filler;
      project.devices.push_back(std::move(d));
    }
    for (auto& d : described.devices) project.devices.push_back(std::move(d));
    write_project(project, output);
    std::cout << output << ": " << project.devices.size() << " devices, "
              << std::filesystem::file_size(output) << " bytes\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
