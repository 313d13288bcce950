// Runs the velmora program as a child process and collects what it wrote.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "test_paths.hpp"

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs `program` with `args`; when `while_running` is set it is called with the output
// collected so far and the child's pid until the child ends.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::function<void(const std::string& out, int pid)>& while_running = {},
                          std::chrono::seconds limit = std::chrono::seconds(30));

inline ProcessResult run_velmora(const std::vector<std::string>& args) { return run_process(velmora_program("velmora"), args); }
