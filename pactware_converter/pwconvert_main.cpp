// velmora-pwconvert PROJECT DEVICE_TYPE OUTPUT_FOLDER
//
// Converts one device of a PACTware .pw4/.pw5 project into the converter's output XML, as the
// device models read it, and writes OUTPUT_FOLDER/DEVICE_TYPE.xml. Status 0 on success;
// otherwise the failure's text on the error stream and status 1.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "common/xml.hpp"
#include "pactware_converter/formatter.hpp"

int main(int argc, char** argv) {
  CLI::App app{"Converts one device of a PACTware .pw4/.pw5 project into the converter's output XML "
               "(OUTPUT_FOLDER/DEVICE_TYPE.xml).",
               "velmora-pwconvert"};
  std::string project, device_type, output_folder;
  app.add_option("PROJECT", project, "PACTware project file (.pw4 or .pw5)")->required();
  app.add_option("DEVICE_TYPE", device_type, "device type as the models name it, e.g. SIGO_AA or ZEPA-AB-I")
      ->required();
  app.add_option("OUTPUT_FOLDER", output_folder, "existing folder for DEVICE_TYPE.xml")->required();
  CLI11_PARSE(app, argc, argv);

  try {
    velmora::xml_init();
    velmora::pactware::pactware_convert(project, device_type, std::filesystem::path(output_folder));
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
