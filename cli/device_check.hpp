#pragma once

#include <ostream>
#include <string>

#include "hart/hart_protocol.hpp"

namespace velmora::cli {

// Tells which model is connected to the port (commands 0 and 16 at the broadcast address) and
// refuses with ArgumentError 102 when it is unknown or not the chosen one. Returns the
// identifier found.
std::string check_connected_device(const std::string& port, const std::string& chosen_identifier, std::ostream& out);
// The same over a given link.
std::string check_connected_device(hart::HartProtocol& link, const std::string& chosen_identifier, std::ostream& out);

}  // namespace velmora::cli
