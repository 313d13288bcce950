// Taking configurations out of the history: the model's XML files in a folder (a plant's
// backup), and what the history holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "web/velmora/history_store.hpp"

namespace velmora::web::history {

// A text from data made a plain part of a file name: letters, digits, "-" and "_" are kept,
// every other character becomes "_" ("none" for a text with nothing left).
std::string file_name_part(std::string_view text);

// The file name of a configuration a device held at `time`: model (lower case), tag, unique
// ID and time (UTC), each a plain part: "sigo_ta-PLANT7-CA-2C-000007-20270103T234711Z.xml".
std::string history_file_name(const std::string& model, const std::string& tag, const UniqueId& device,
                              std::chrono::system_clock::time_point time);

// Writes every configuration of `device` (all devices when none) into `folder` (made when
// missing), each file atomically, named by history_file_name with the time the device was
// last seen holding it. One line per file on `out`. Returns the number of files.
std::size_t export_configurations(HistoryStore& store, const std::filesystem::path& folder,
                                  const std::optional<UniqueId>& device, std::ostream& out);

// Size, devices, configurations and events, one per line.
void print_statistics(HistoryStore& store, const std::filesystem::path& file, std::ostream& out);

}  // namespace velmora::web::history
