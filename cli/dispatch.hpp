#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

struct Arguments {
  std::string mode;        // w, r, c or m
  std::string identifier;  // as given on the command line
  std::optional<std::string> port;
  std::optional<std::string> path;
};

// The convert mode's output: the path without its last extension, then "_new.xml".
std::string convert_output_stem(const std::string& path);

// A file write that failed after the device had taken part of the file: the failure, for the
// error mapping, and the warning that follows its ERROR line.
struct PartialWrite {
  std::exception_ptr failure;
  std::string warning;
};

// The warning of a write that failed after `written` of the file's telegrams went in (the
// telegrams' names in map order).
std::string partial_write_warning(const std::vector<std::string>& written, const std::vector<std::string>& not_written);

// Runs the one action of this invocation. Failures propagate to the error mapping; a file
// write that fails after a telegram went in and before the last throws PartialWrite. In write mode SIGTERM, SIGINT
// and SIGHUP end the write between two telegrams: the telegram on the line is finished, no
// other is sent, and the write fails with InterruptedError.
void dispatch(const Arguments& args);

}  // namespace velmora::cli
