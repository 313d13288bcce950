// Help pages and pictures. They are data, one folder per tool number below web/api/help:
//
//   help/TOOL/texts/help.json     help identifier -> {device name or "default" -> page file or null}
//   help/TOOL/texts/LOCALE/FILE   one help page (UTF-8 HTML) per language
//   help/TOOL/images/NAME         pictures the pages show (connection diagrams)
//
// The help table of a device (which identifiers have a page) also decides the "help" flag of
// the listed fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web/api/dictionaries.hpp"
#include "web/api/listings.hpp"
#include "web/velmora/http.hpp"

namespace velmora::web {
struct ServiceContext;
}

namespace velmora::web::api {

using NameSet = std::set<std::string, std::less<>>;
using TelegramList = std::vector<std::shared_ptr<hart::HartTelegram>>;

// The names of the entries of the device's dictionaries that it shows: calculated entries,
// and entries whose attribute a telegram of the device (or of its measurement read) has and
// the value calculator does not remove for this device.
NameSet get_available_attributes(const devices::HartDevice& device, const DictionarySet& dictionaries,
                                 const TelegramList& extra_telegrams);
// The group help identifiers of the available entries ("relay", "support_points", ...).
NameSet get_group_help(const devices::HartDevice& device, const DictionarySet& dictionaries,
                       const NameSet& available, const TelegramList& extra_telegrams);
// The names under which display rules show available fields ("threshold_1", "input_value", ...).
NameSet get_shown_attribute_names(const devices::HartDevice& device, const DictionarySet& dictionaries,
                                  const NameSet& available, const TelegramList& extra_telegrams);

// Prefixes the double-quoted src value of every <img tag with `images_address`, so that a
// picture named in a page becomes the address of its picture route. Single-quoted values stay.
std::string prefix_image_sources(std::string_view page, std::string_view images_address);

struct Picture {
  std::string bytes;
  std::string content_type;
};

class HelpLibrary {
 public:
  HelpLibrary(std::filesystem::path root, std::shared_ptr<const ToolTable> tools);

  // Identifier to page file of one device, sorted by identifier. Lookup-key errors for the
  // tool and the device; any other failure (help map unreadable or malformed) is a
  // HelpDataError.
  HelpTable get_help_dictionaries(std::int64_t tool, std::string_view device_name) const;
  // The same for a listing, whose tool and device are known to exist: any failure is answered
  // 500 "Internal server error". The table is shared: the same object for as long as the help
  // map stays the same.
  std::shared_ptr<const HelpTable> table_for_listing(std::int64_t tool, std::string_view device_name) const;
  // The same for the help routes: lookup-key errors pass; any other failure is answered 500.
  std::shared_ptr<const HelpTable> table_for_request(std::int64_t tool, std::string_view device_name) const;

  // The help page in a language, with its picture sources made absolute. 404 "Invalid help
  // text identifier for device" before 400 "Invalid locale"; 500 for a page that cannot be
  // read.
  std::string help_page(std::int64_t tool, std::string_view device_name, std::string_view identifier,
                        std::string_view locale, std::string_view images_address) const;

  // The picture names of a tool: "jpg", then "jpeg", then "png", each group by name.
  std::vector<std::string> picture_names(std::int64_t tool) const;
  // One picture by its name, a single plain name inside the tool's picture folder.
  Picture picture(std::int64_t tool, std::string_view identifier) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path tool_dir(std::int64_t tool) const;
  std::shared_ptr<const HelpTable> shared_table(std::int64_t tool, std::string_view device_name) const;

  // A device's table depends only on the help map's text and on data loaded at start, so it
  // is kept with the text it came from and built again when the map's text changes.
  // The map is only read again when stat tells of a change, or while the map was changed so
  // recently that a further change could keep the same stamp (timestamps are coarse).
  struct MapStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const MapStamp&) const = default;
  };
  struct CachedTable {
    std::string help_map;
    MapStamp stamp;
    bool settled = false;  // the stamp alone vouches for the text
    std::shared_ptr<const HelpTable> table;
  };

  std::filesystem::path root_;
  std::shared_ptr<const ToolTable> tools_;
  mutable std::mutex cache_mutex_;
  mutable std::map<std::pair<std::int64_t, std::string>, CachedTable, std::less<>> cache_;
};

// The help data is there but cannot be used: answered 500 "Internal server error".
class HelpDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The help and picture routes under "api/".
void register_help_routes(Router& router, const std::shared_ptr<const HelpLibrary>& help);

}  // namespace velmora::web::api
