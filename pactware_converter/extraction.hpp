// Extraction of one device's parameter document from a PACTware project.
//
// PACTware keeps the persistent data of every device DTM in its project, wrapped in layers:
// the project container (.pw4: an XML file, .pw5: an SQLite 3 database), a Base64 text, a
// UTF-16 byte stream behind a binary header, an FDT document in that stream, and in one of
// its "string" attributes the device's parameter document as text. The functions here peel
// these layers for one device type; every failure propagates with a text naming the layer.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml.hpp"

namespace velmora::pactware {

// Namespaces of the FDT persistent documents.
inline constexpr const char* kPersistentNs = "x-schema:excmPersistentParameterSchema.xml";
inline constexpr const char* kFdtTypesNs = "x-schema:FDTDataTypesSchema.xml";

// The parameter document of `device_type` ("SIGO_AA", "ZEPA-AB-I") from a .pw5 or .pw4
// project (extension compared without regard to case). Its root is an "FDT" element in the
// persistent-parameter namespace holding the device's "DtmDevice" element.
// Another extension: FileNotFoundError "File is neither a .pw5 nor .pw4 file.".
XmlDocument extract_file(const std::filesystem::path& project, const std::string& device_type);

// How long reading a .pw5 project may take; the queries stop with an IoError after it.
inline constexpr std::chrono::milliseconds kPw5TimeLimit{30000};

// The Base64 data stream of the device from a .pw5 project. The project is a database from
// outside: it must be a regular file of at most kMaxProjectFileBytes (common/files.hpp), it is
// opened read-only (a missing file fails and nothing is created), DATANODE must be a table
// (a view is refused), and the queries stop after `time_limit`. The device type and the node
// identifier are bound parameters of LIKE queries: letter case is ignored and an underscore
// matches any one character, so "SIGO_AA" finds "SIGO AA" and "SIGO-AA".
std::string get_binary_from_pw5(const std::filesystem::path& project, const std::string& device_type,
                                std::chrono::milliseconds time_limit = kPw5TimeLimit);

// The Base64 data stream of the device from a .pw4 project: the last project node whose
// caption contains the device type with blanks for underscores; none when that node's data
// holds no "DtmDataStream" item.
std::optional<std::string> get_binary_from_pw4(const std::filesystem::path& project,
                                               const std::string& device_type);

// Peels the data stream: Base64, UTF-16, the FDT document, the "_DTM_IDENT" string and the
// "DtmDevice" element in it.
XmlDocument get_xml_from_binary(const std::optional<std::string>& base64_text, const std::string& device_type);

// Base64 decoding that skips characters outside the alphabet (line breaks, blanks) and stops
// at the first complete padding. A text whose data characters and padding do not make whole
// groups is a ValueError.
std::vector<unsigned char> decode_base64(std::string_view text);

// UTF-16 to UTF-8: the byte order follows a leading byte-order mark, little-endian without
// one. A stream that is not UTF-16 throughout is damaged and a ValueError naming the fault:
// an odd number of bytes, or a surrogate without its partner (with its byte offset). The
// binary header in front of the text decodes like the text; its code units are characters.
std::string decode_utf16(const std::vector<unsigned char>& bytes);

}  // namespace velmora::pactware
