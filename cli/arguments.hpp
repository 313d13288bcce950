// The command line's argument handling: the parser with its options and choices, and the
// argument checks that run before the dispatch.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "cli/dispatch.hpp"

namespace velmora::cli {

// Parses `argv` and runs the argument checks in their order: no arguments at all (full help,
// status 101), the parser's refusals (usage and message, status 2), -h and -v (status 0), then
// the missing port and the missing path (status 101). Returns the exit status when the run
// ends here, or none with `args` filled for the dispatch. `version` is the text -v shows.
std::optional<int> parse_arguments(int argc, const char* const* argv, const std::string& version, Arguments& args,
                                   std::ostream& out, std::ostream& err);

}  // namespace velmora::cli
