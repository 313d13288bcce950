/*
 * Small helpers for warnings, letter case, code tables, system errors and the program's folders. A
 * living WarningCollector is reached through a thread-local pointer, and note_printed_line, which
 * eprint calls with its line, appends warnings to the innermost one. convert_str_int sends texts
 * through code_for_text, which compares the forms that unicode::lower gives. The data folder is
 * worked out on the first call, from the environment or the program's location, and then kept.
 */
#include "common/util.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"
#include "common/unicode.hpp"

namespace velmora {

namespace {
// Null while no collector lives on this thread; printed lines are then not collected.
thread_local WarningCollector* current_collector = nullptr;
}

// Collectors form a chain through previous_, so they must end in the reverse order of their
// creation, as stack objects do.
WarningCollector::WarningCollector() : previous_(current_collector) { current_collector = this; }
WarningCollector::~WarningCollector() { current_collector = previous_; }

void note_printed_line(std::string_view line) {
  // An outer collector does not see what an inner one takes.
  if (current_collector && line.starts_with("WARNING: ")) current_collector->warnings_.emplace_back(line);
}


std::string to_lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char may hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_true_text(const std::string& text) { return unicode::lower(text) == "true"; }

void throw_os_error(int error_number, const std::filesystem::path& path) {
  std::string text = std::string(std::strerror(error_number)) + ": '" + path.string() + "'";
  if (error_number == ENOENT || error_number == ENOTDIR) throw FileNotFoundError(text);
  if (error_number == EACCES || error_number == EPERM) throw PermissionError(text);
  throw IoError(text);
}

std::optional<std::int64_t> code_for_text(const CodeTable& table, std::string_view text) {
  std::optional<std::int64_t> found;
  const auto wanted = unicode::lower(text);
  // With 1 "On" and 5 "ON" in the table, "on" gives 5.
  for (const auto& [code, entry] : table)
    if (unicode::lower(entry) == wanted) found = code;  // later entries win
  return found;
}

Value convert_str_int(const Value& value, const CodeTable& table) {
  // A truth value matches by number, so True finds the text of code 1. A number without an entry
  // falls through to the error.
  if (is_int(value) || is_bool(value)) {
    for (const auto& [code, text] : table)
      if (values_equal(value, Value(code))) return Value(text);
  }
  if (auto text = std::get_if<std::string>(&value)) {
    if (auto found = code_for_text(table, *text)) return Value(*found);
  }
  std::string allowed = "[";
  for (size_t i = 0; i < table.size(); ++i) {
    if (i) allowed += ", ";
    allowed += "'" + table[i].second + "'";
  }
  allowed += "]";
  throw ValueError("Value from xml \"" + to_text(value) + "\" not in allowed values: " + allowed +
                   ". Check if value is correct.");
}

std::filesystem::path program_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

const std::filesystem::path& root_directory() {
  static const std::filesystem::path root = [] {
    namespace fs = std::filesystem;
    // An empty variable counts as unset.
    if (const char* env = std::getenv("VELMORA_ROOT"); env && *env) return fs::path(env);
    auto exe_dir = program_directory();
    // The program's folder comes resolved from /proc/self/exe: ".." is its real parent.
    auto shared = (exe_dir / ".." / "share" / "velmora").lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(shared / "tst", ec) && fs::is_directory(exe_dir / "tst", ec)) return exe_dir;
    // The usual layout (build tree, install prefix, unpacked package); where it is missing too,
    // the failures that follow name the files looked for there.
    return shared;
  }();
  return root;
}

std::optional<std::string> read_version_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  // Parsing without exceptions turns broken JSON into a discarded value, which gets the same error
  // as a missing key.
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("version") || !doc["version"].is_string())
    throw ValueError("version file " + file.string() + " holds no text under the key \"version\"");
  return doc["version"].get<std::string>();
}

}  // namespace velmora
