// Conversion of a PACTware project into the converter's output XML that the device models read.
//
// The extracted parameter document names channels, groups and parameters by the DTM's
// identifiers and keeps each value in nested elements. Formatting drops the namespaces and the
// "Dtm" prefixes, turns every parameter the enum database knows into one "Variable" element
// carrying "value", "id", "unit" and "string" attributes, and gives channels and groups their
// readable names:
//
//   <FDT xmlns="x-schema:excmPersistentParameterSchema.xml">
//     <Device ...>
//       <Channel name="Input" id="CH_IN">
//         <ParameterGroup name="PARA_IN">
//           <Variable name="Minimum input" value="4.0" id="BA" unit="mA"/>
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/xml.hpp"
#include "pactware_converter/enum_db.hpp"

namespace velmora::pactware {

class BaseFormatter {
 public:
  // Elements named so are parameters; their parent is the group, its parent the channel.
  static constexpr const char* TARGET_TAG = "Variable";

  // `tables` must outlive the formatter. With an output folder, format_xml also writes the
  // result to OUTPUT_FOLDER/DEVICE_TYPE.xml.
  explicit BaseFormatter(const EnumDbHelper& tables, std::optional<std::filesystem::path> output_folder = std::nullopt);

  // Formats the extracted document in place and returns it. Structural faults (a parameter
  // without Value/Display/@string, a parameter whose group has no parent) are ValueErrors;
  // lookups that find nothing leave an element as far as it got.
  XmlDocument& format_xml(XmlDocument& tree, const std::string& device_type) const;

 private:
  const EnumDbHelper& tables_;
  std::optional<std::filesystem::path> output_folder_;
};

// The project's parameter document for the device type in the converter's output form, with
// the enum database found by find_enum_database(). With an output folder the result is also
// written to OUTPUT_FOLDER/DEVICE_TYPE.xml (UTF-8 with a declaration naming the encoding);
// the device type must then be a plain name (require_plain_name), checked before anything
// is read.
XmlDocument pactware_convert(const std::filesystem::path& project, const std::string& device_type,
                             const std::optional<std::filesystem::path>& output_folder = std::nullopt);
// The same with a given enum database.
XmlDocument pactware_convert(const std::filesystem::path& project, const std::string& device_type,
                             const std::optional<std::filesystem::path>& output_folder,
                             const std::filesystem::path& database);

// Writes a converted tree as UTF-8 with a declaration naming the encoding, through
// write_file_atomically (common/files.hpp): a missing folder is a FileNotFoundError, a target
// that is no regular file and any other write failure an IoError.
void write_converted_xml(const XmlDocument& tree, const std::filesystem::path& file);

// A displayed value read as a number the way the converter accepts one: optional blanks and
// sign, decimal digits (single underscores between digits allowed) with optional fraction
// and exponent, or nan / inf / infinity in any letter case. Anything else: none.
std::optional<double> read_number(std::string_view text);

}  // namespace velmora::pactware
