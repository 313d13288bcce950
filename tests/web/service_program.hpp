// Runs the service program as a user would, for the tests of its commands.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

#include "test_paths.hpp"

namespace velmora::web::testing {

// Runs `velmora-service ARGS` (with `input` as one line of standard input and `environment`
// before the command); returns the exit status and everything it printed.
inline std::pair<int, std::string> run_service_program(const std::string& args, const std::string& input = "",
                                                       const std::string& environment = "") {
  auto command = environment + " " + velmora_program("velmora-service") + " " + args + " 2>&1";
  if (!input.empty()) command = "printf '%s\\n' '" + input + "' | " + command;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  while (auto n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace velmora::web::testing
