// Small helpers that both front ends and the device layer share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace velmora {

// A code table: integer codes and their texts, in table order.
using CodeTable = std::vector<std::pair<std::int64_t, std::string>>;

// Collects, while it lives, the warnings eprint()ed on its thread (each "WARNING: ..." text
// without its line end, in order), so that a front end can hand them to its client too. They
// are printed as always.
class WarningCollector {
 public:
  WarningCollector();
  ~WarningCollector();
  WarningCollector(const WarningCollector&) = delete;
  WarningCollector& operator=(const WarningCollector&) = delete;
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  friend void note_printed_line(std::string_view line);
  std::vector<std::string> warnings_;
  WarningCollector* previous_;
};

// Hands a printed line to the thread's WarningCollector, if any (a warning only).
void note_printed_line(std::string_view line);

// Writes like an ordinary print (values separated by blanks, a line end behind) to stderr.
template <typename... Args>
void eprint(const Args&... args) {
  std::ostringstream out;
  bool first = true;
  ((out << (first ? "" : " ") << args, first = false), ...);
  note_printed_line(out.str());
  out << '\n';
  std::cerr << out.str() << std::flush;
}

// Two-way lookup in a code table: a code gives its text; a text equal to one of the table's
// texts without regard to case gives its code (the later one wins when two differ only in
// case). Anything else is a ValueError naming the allowed texts.
Value convert_str_int(const Value& value, const CodeTable& table);

// The code of the table's text whose full lower-case form equals that of `text`; the later
// one when several do. ValueError when `text` is not valid UTF-8.
std::optional<std::int64_t> code_for_text(const CodeTable& table, std::string_view text);

// The folder that holds the schema folder tst/ and the other read-only data files: the
// environment variable VELMORA_ROOT, else <the program's folder>/../share/velmora (the build
// tree, an install prefix and an unpacked package are laid out alike), else the program's own
// folder when only that holds tst/.
const std::filesystem::path& root_directory();
// The folder of the running program.
std::filesystem::path program_directory();

// The version text from version.json in the given folder, or nullopt when the file is missing.
// A file that is not JSON or lacks the key "version" is a ValueError.
std::optional<std::string> read_version_file(const std::filesystem::path& file);

// ASCII letters only, for names the program defines itself (file extensions). Texts from
// users compare through unicode::lower.
std::string to_lower(std::string text);
// Whether a text says "true" in any letter case: how files and forms spell a set flag.
bool is_true_text(const std::string& text);

// The failure kind of a system error on a file: FileNotFoundError for a missing file or
// folder, PermissionError for a refused access, IoError otherwise; text "{reason}: '{path}'".
[[noreturn]] void throw_os_error(int error_number, const std::filesystem::path& path);

}  // namespace velmora
