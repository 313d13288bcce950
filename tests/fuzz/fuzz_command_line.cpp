// The command line's argument handling with any arguments.
#include <sstream>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "fuzz_support.hpp"

namespace velmora::fuzz {

void command_line(ByteView input) {
  // The arguments are the input split at NUL bytes; a run has few of them.
  constexpr std::size_t kMaxArguments = 32;
  std::vector<std::string> arguments{"velmora"};
  std::string current;
  for (std::uint8_t byte : input) {
    if (byte != 0) {
      current += static_cast<char>(byte);
    } else if (arguments.size() < kMaxArguments) {
      arguments.push_back(std::exchange(current, {}));
    }
  }
  if (!input.empty() && arguments.size() < kMaxArguments) arguments.push_back(current);
  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  cli::Arguments args;
  std::ostringstream out, err;
  auto status = cli::parse_arguments(static_cast<int>(arguments.size()), argv.data(), "0.0.0+fuzz", args, out, err);
  if (!status && args.path) cli::convert_output_stem(*args.path);
}

}  // namespace velmora::fuzz
