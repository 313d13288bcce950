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
    PwProject project = project_with_fillers(std::move(described.devices), filler_devices, min_size_mb, filler_parameters);
    project.name = described.name;
    write_project(project, output);
    std::cout << output << ": " << project.devices.size() << " devices, " << std::filesystem::file_size(output)
              << " bytes\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
