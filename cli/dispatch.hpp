#pragma once

#include <optional>
#include <string>

namespace velmora::cli {

struct Arguments {
  std::string mode;        // w, r, c or m
  std::string identifier;  // as given on the command line
  std::optional<std::string> port;
  std::optional<std::string> path;
};

// The convert mode's output: the path without its last extension, then "_new.xml".
std::string convert_output_stem(const std::string& path);

// Runs the one action of this invocation. Failures propagate to the error mapping.
void dispatch(const Arguments& args);

}  // namespace velmora::cli
