/*
 * Reads configurations from the history store and writes each one's XML to a file named after
 * model, tag, device and last sighting. The device list is gathered in full first, page by page;
 * then each device's configurations are looked up by hash and written one at a time. An exception
 * ends the export and leaves the files written so far in the folder.
 */
#include "web/velmora/history_export.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cctype>
#include <ctime>
#include <ostream>
#include <set>

#include "common/files.hpp"

namespace velmora::web::history {

std::string file_name_part(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    // Works byte by byte: in the C locale a UTF-8 letter of two bytes gives two "_".
    out.push_back(plain ? c : '_');
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  while (!out.empty() && out.front() == '_') out.erase(out.begin());
  // Both ends are trimmed, the text's own underscores included: "_CA 2C/" becomes "_CA_2C_" and
  // then "CA_2C", while "//" ends as "none".
  return out.empty() ? "none" : out;
}

std::string history_file_name(const std::string& model, const std::string& tag, const UniqueId& device,
                              std::chrono::system_clock::time_point time) {
  // Only the model is lowered; the tag keeps its case.
  std::string lower = file_name_part(model);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  return fmt::format("{}-{}-{}-{:%Y%m%dT%H%M%SZ}.xml", lower, file_name_part(tag), device.text(),
                     fmt::gmtime(seconds));
}

std::size_t export_configurations(HistoryStore& store, const std::filesystem::path& folder,
                                  const std::optional<UniqueId>& device, std::ostream& out) {
  std::vector<UniqueId> devices;
  if (device) {
    devices.push_back(*device);
  } else {
    for (std::size_t offset = 0;; offset += kMaxPageSize) {
      const auto page = store.list_devices({offset, kMaxPageSize});
      for (const auto& d : page.items) devices.push_back(d.device);
      // A short page is the last one. With exactly kMaxPageSize devices, a second and empty page
      // ends the loop.
      if (page.items.size() < kMaxPageSize) break;
    }
  }
  std::filesystem::create_directories(folder);
  std::set<std::string> names;
  std::size_t written = 0;
  for (const auto& id : devices) {
    for (const auto& held : store.configurations(id)) {
      const auto configuration = store.configuration(held.configuration_hash);
      // Listed but not found by its hash: skipped, and not counted.
      if (!configuration) continue;
      std::string name = history_file_name(held.model, held.tag, id, held.last_seen);
      // Two configurations last seen in the same second: the second one takes its hash too.
      if (!names.insert(name).second) {
        // The 4 is the length of ".xml", so the first 12 characters of the hash go before the
        // extension. The order in which the store lists them decides which of the two keeps the
        // short name.
        name.insert(name.size() - 4, "-" + held.configuration_hash.substr(0, 12));
        names.insert(name);
      }
      require_plain_name(name, "The file name");
      write_file_atomically(folder / name, configuration->xml);
      out << (folder / name).string() << "\n";
      ++written;
    }
  }
  return written;
}

void print_statistics(HistoryStore& store, const std::filesystem::path& file, std::ostream& out) {
  const auto stats = store.statistics();
  out << "History: " << file.string() << "\n"
      << "Size: " << stats.bytes << " bytes\n"
      << "Devices: " << stats.devices << "\n"
      << "Configurations: " << stats.configurations << "\n"
      << "Events: " << stats.events << "\n";
}

}  // namespace velmora::web::history
