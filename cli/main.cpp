// velmora: reads, writes, converts and measures one HART field device per run.
#include <iostream>

#include "cli/arguments.hpp"
#include "cli/dispatch.hpp"
#include "cli/error_mapping.hpp"
#include "common/util.hpp"

namespace {

std::string version_text() {
  try {
    auto text = velmora::read_version_file(velmora::root_directory() / "version.json");
    return text ? *text : "VersionFile not found.";
  } catch (const std::exception&) {
    return "VersionFile not valid.";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Step 1: the version file is read while the parser is built, in every run.
  const std::string version = version_text();
  velmora::cli::Arguments args;
  if (auto status = velmora::cli::parse_arguments(argc, argv, version, args, std::cout, std::cerr)) return *status;
  try {
    velmora::cli::dispatch(args);
  } catch (const velmora::cli::PartialWrite& partial) {
    const int status = velmora::cli::report_failure(partial.failure, std::cerr);
    std::cerr << partial.warning << std::endl;
    return status;
  } catch (...) {
    return velmora::cli::report_failure(std::current_exception(), std::cerr);
  }
  return 0;
}
