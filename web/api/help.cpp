/*
 * Serves the help identifiers, help pages and pictures of a tool from a directory tree, and works
 * out which identifiers apply to a device. A help table is the tool's JSON map filtered by names
 * gathered from dictionaries, telegrams and display rules; it is cached per tool and device under
 * a mutex and handed out as a shared constant table. A page request goes through that table first,
 * so an identifier that does not apply to the device reaches no page file. Locale, page file and
 * picture names must be plain and resolve inside their folder before anything is read.
 */
#include "web/api/help.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <iostream>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/util.hpp"
#include "web/api/api_messages.hpp"
#include "web/api/route_support.hpp"
#include "web/api/value_calculator.hpp"
#include "web/velmora/messages.hpp"

namespace velmora::web::api {

namespace fs = std::filesystem;

namespace {

// Help maps and pages are small texts; pictures are drawings of a few hundred kilobytes.
constexpr std::uintmax_t kMaxHelpTextBytes = std::uintmax_t{1} << 20;
constexpr std::uintmax_t kMaxPictureBytes = std::uintmax_t{16} << 20;

// Endings of listed pictures, in listing order; compared as written.
constexpr std::string_view kPictureEndings[] = {".jpg", ".jpeg", ".png"};

// Carries no detail to the client; its callers write the cause to stderr first.
ApiError internal_error() { return ApiError(500, web::msg::kInternalServerError); }

// Calls fn(telegram, name, entry) for every dictionary entry of the device's telegrams and of
// the extra telegrams, in table order.
template <typename Fn>
void for_each_entry(const devices::HartDevice& device, const DictionarySet& dictionaries,
                    const TelegramList& extra_telegrams, Fn&& fn) {
  // The dictionary is chosen by class name, so two telegrams of one class visit the same entries
  // twice. The callers only insert names into a NameSet, where repeats do no harm.
  auto visit = [&](const hart::HartTelegram& telegram) {
    for (const auto& [name, entry] : dictionaries.dictionary(telegram.class_name())) fn(telegram, name, entry);
  };
  for (const auto& [key, telegram] : device.telegram_dict) visit(*telegram);
  for (const auto& telegram : extra_telegrams) visit(*telegram);
}

// Whether `path` lies inside `folder` once symbolic links are resolved.
bool inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  // canonical fails for a path that does not exist, so a missing file counts as not inside.
  auto real = fs::canonical(path, ec);
  if (ec) return false;
  auto base = fs::canonical(folder, ec);
  if (ec) return false;
  // Compares whole path components, not characters: with base /h/1, /h/1/a.png passes and
  // /h/10/a.png does not. Reaching the end of base means it is a prefix; the folder itself is
  // excluded by the second test.
  auto [end, ignored] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  return end == base.end() && real != base;
}

std::string content_type_of(std::string_view name) {
  auto dot = name.rfind('.');
  // Only the text after the last dot counts, in any case: "a.b.PNG" gives png. A name without a
  // dot has an empty ending and falls through to the generic type.
  auto ending = to_lower(std::string(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1)));
  if (ending == "png") return "image/png";
  if (ending == "jpg" || ending == "jpeg") return "image/jpeg";
  if (ending == "gif") return "image/gif";
  if (ending == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

// A calculated entry counts without further tests. Any other must be a field of the visited
// telegram and must not be in the removal list for this device, which is keyed by the lower-case
// device identifier.
NameSet get_available_attributes(const devices::HartDevice& device, const DictionarySet& dictionaries,
                                 const TelegramList& extra_telegrams) {
  static const std::vector<std::string> none;
  const auto& removal = ValueCalculator::calculation_remove_device_fields_dict();
  auto it = removal.find(to_lower(device.DEVICE_IDENTIFIER()));
  const auto& removed = it == removal.end() ? none : it->second;
  NameSet out;
  for_each_entry(device, dictionaries, extra_telegrams,
                 [&](const hart::HartTelegram& telegram, const std::string& name, const DictionaryEntry& entry) {
                   if (entry.calculated() ||
                       (telegram.find_field(name) && std::find(removed.begin(), removed.end(), name) == removed.end()))
                     out.insert(name);
                 });
  return out;
}

NameSet get_group_help(const devices::HartDevice& device, const DictionarySet& dictionaries,
                       const NameSet& available, const TelegramList& extra_telegrams) {
  auto device_name = to_lower(device.DEVICE_IDENTIFIER());
  NameSet out;
  for_each_entry(device, dictionaries, extra_telegrams,
                 [&](const hart::HartTelegram&, const std::string& name, const DictionaryEntry& entry) {
                   if (!entry.group_help || !available.count(name)) return;
                   // The group text is either one string for all devices or a map keyed by
                   // lower-case device name; a device missing from the map adds nothing.
                   if (const auto* text = std::get_if<std::string>(&*entry.group_help)) {
                     out.insert(*text);
                   } else {
                     const auto& by_device = std::get<1>(*entry.group_help);
                     if (auto found = by_device.find(device_name); found != by_device.end()) out.insert(found->second);
                   }
                 });
  return out;
}

NameSet get_shown_attribute_names(const devices::HartDevice& device, const DictionarySet& dictionaries,
                                  const NameSet& available, const TelegramList& extra_telegrams) {
  NameSet out;
  // Conditions are not evaluated: a name counts for every device that has its target.
  for_each_entry(device, dictionaries, extra_telegrams,
                 [&](const hart::HartTelegram&, const std::string&, const DictionaryEntry& entry) {
                   if (!entry.rules || !entry.rules->is_array()) return;
                   for (const auto& rule : *entry.rules) {
                     auto name = rule.find("name");
                     auto target = rule.find("attribute");
                     // A malformed rule is skipped on its own, so the remaining rules of the entry
                     // still count.
                     if (name == rule.end() || target == rule.end() || !name->is_string() || !target->is_string())
                       continue;
                     // A rule with name x and attribute a adds x when a is available, even if x
                     // itself is not.
                     if (available.count(target->get_ref<const std::string&>()))
                       out.insert(name->get<std::string>());
                   }
                 });
  return out;
}

// With the address /i/, <img src="a.png"> becomes <img src="/i/a.png">. The address is put
// directly before the old value, so it has to bring its own trailing slash.
std::string prefix_image_sources(std::string_view page, std::string_view images_address) {
  constexpr std::string_view opening = "<img", attribute = "src=\"";
  std::string out;
  out.reserve(page.size());
  // Start of the text not yet copied. Skipped tags leave it alone, so they are copied unchanged
  // with the next piece or by the final append.
  std::size_t done = 0;
  for (auto tag = page.find(opening); tag != std::string_view::npos; tag = page.find(opening, tag + 1)) {
    // The first double-quoted src inside the tag, its value up to the next quotation mark on
    // the same line, and a closing ">" after it.
    auto tag_end = page.find('>', tag);
    // The search is cut off at the tag's ">", so a src belonging to a later element is not taken
    // for this one. Without any ">" it runs to the end of the page, and the checks below then
    // reject the tag.
    auto src = page.substr(tag, tag_end == std::string_view::npos ? std::string_view::npos : tag_end - tag).find(attribute);
    if (src == std::string_view::npos) continue;
    auto value = tag + src + attribute.size();
    // A line break before the closing quotation mark marks the value as unterminated, and the tag
    // stays as it is.
    auto quote = page.find_first_of("\"\n", value);
    if (quote == std::string_view::npos || page[quote] != '"') continue;
    auto close = page.find('>', quote);
    if (close == std::string_view::npos) continue;
    out.append(page.substr(done, value - done));
    out.append(images_address);
    done = value;
    tag = close;
  }
  out.append(page.substr(done));
  return out;
}

HelpLibrary::HelpLibrary(fs::path root, std::shared_ptr<const ToolTable> tools)
    : root_(std::move(root)), tools_(std::move(tools)) {}

fs::path HelpLibrary::tool_dir(std::int64_t tool) const { return root_ / std::to_string(tool); }

HelpTable HelpLibrary::get_help_dictionaries(std::int64_t tool, std::string_view device_name) const {
  return *shared_table(tool, device_name);
}

// Has two ways to reuse a cached table: an equal, settled file stamp avoids reading the map, and
// equal map text avoids rebuilding the table. The mutex is held only around cache access, not
// while reading or building, so two threads may build the same table at once; the later store
// wins.
std::shared_ptr<const HelpTable> HelpLibrary::shared_table(std::int64_t tool, std::string_view device_name) const {
  static const auto kNoTable = std::make_shared<const HelpTable>();
  // Comes before the file test, so a failure of this lookup is not hidden by an absent help map.
  const auto& dictionaries = tools_->get_tool_dicts(tool);
  auto map_file = tool_dir(tool) / "texts" / "help.json";
  struct stat st {};
  // A tool without a readable map entry gets an empty table, not an error. It is not cached, so a
  // map added later is picked up by the next call.
  if (::stat(map_file.c_str(), &st) != 0) return kNoTable;
  auto nanoseconds = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  // Taken before the file is read. If the file changes in between, the newer text is stored with
  // the older stamp, and the next call sees the difference and reads again.
  MapStamp stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::int64_t kSettledNs = 2'000'000'000;
  // Timestamps can be too coarse to show two changes in quick succession, so a stamp alone is
  // relied on only once the file has rested for over two seconds. A file changed 1.5 s ago is read
  // again on the next call; one changed 3 s ago is settled.
  bool settled = nanoseconds(now) - std::max(stamp.modified_ns, stamp.changed_ns) > kSettledNs;
  std::pair<std::int64_t, std::string> key{tool, std::string(device_name)};
  {
    std::lock_guard lock(cache_mutex_);
    auto cached = cache_.find(key);
    if (cached != cache_.end() && cached->second.settled && cached->second.stamp == stamp) return cached->second.table;
  }
  std::string map_text;
  Json help_map;
  try {
    map_text = read_input_file(map_file, kMaxHelpTextBytes);
    {
      std::lock_guard lock(cache_mutex_);
      auto cached = cache_.find(key);
      // Same text under a new or unsettled stamp, for instance after the file was merely touched:
      // keep the table and refresh the stamp, so later calls can skip the read.
      if (cached != cache_.end() && cached->second.help_map == map_text) {
        cached->second.stamp = stamp;
        cached->second.settled = settled;
        return cached->second.table;
      }
    }
    help_map = Json::parse(map_text);
  } catch (const std::exception& e) {
    throw HelpDataError(map_file.string() + ": " + e.what());
  }
  if (!help_map.is_object()) throw HelpDataError(map_file.string() + ": not a JSON object");

  auto device = tools_->get_device(device_name, tool);
  // Telegrams of the measured data are not taken from the device's telegram_dict, so they are
  // passed along separately to let their dictionary entries count too.
  TelegramList extra;
  try {
    extra = device->get_measured_data(true).telegrams;
  } catch (const NotImplementedError&) {
    // A device without measurements.
  }
  auto available = get_available_attributes(*device, dictionaries, extra);
  auto groups = get_group_help(*device, dictionaries, available, extra);
  auto shown = get_shown_attribute_names(*device, dictionaries, available, extra);

  HelpTable table;
  for (const auto& [identifier, pages] : help_map.items()) {
    if (!pages.is_object()) throw HelpDataError(map_file.string() + ": \"" + identifier + "\" is not an object");
    auto page = pages.find(device_name);
    // The device's own entry wins over "default"; an identifier that has neither fails the whole
    // table, not just itself.
    if (page == pages.end()) page = pages.find("default");
    if (page == pages.end()) throw KeyError("default");
    // A null under the device's own name leaves the identifier out even when a default page
    // exists, because the default is consulted only if that name is absent.
    if (page->is_null()) continue;
    if (!page->is_string())
      throw HelpDataError(map_file.string() + ": \"" + identifier + "\" names no file for " + std::string(device_name));
    if (available.count(identifier) || groups.count(identifier) || shown.count(identifier))
      table[identifier] = page->get<std::string>();
  }
  std::lock_guard lock(cache_mutex_);
  auto shared = std::make_shared<const HelpTable>(std::move(table));
  // May replace an entry stored by another thread in the meantime; callers holding the old table
  // keep it alive through their shared_ptr.
  cache_[std::move(key)] = CachedTable{std::move(map_text), stamp, settled, shared};
  return shared;
}

// Turns a KeyError into the internal error as well, unlike table_for_request, which lets it
// through.
std::shared_ptr<const HelpTable> HelpLibrary::table_for_listing(std::int64_t tool, std::string_view device_name) const {
  try {
    return shared_table(tool, device_name);
  } catch (const std::exception& e) {
    std::cerr << "ERROR: help table of " << device_name << ": " << e.what() << std::endl;
    throw internal_error();
  }
}

std::shared_ptr<const HelpTable> HelpLibrary::table_for_request(std::int64_t tool, std::string_view device_name) const {
  try {
    // Has to come before the general handler, which would otherwise turn a failed key lookup into
    // an internal error.
    return shared_table(tool, device_name);
  } catch (const KeyError&) {
    throw;
  } catch (const std::exception& e) {
    std::cerr << "ERROR: help table of " << device_name << ": " << e.what() << std::endl;
    throw internal_error();
  }
}

std::string HelpLibrary::help_page(std::int64_t tool, std::string_view device_name, std::string_view identifier,
                                   std::string_view locale, std::string_view images_address) const {
  auto table = table_for_request(tool, device_name);
  auto entry = table->find(identifier);
  if (entry == table->end()) throw KeyError(std::string(msg::kInvalidHelpIdentifier));

  // The language is a folder name and nothing else.
  auto texts = tool_dir(tool) / "texts";
  std::error_code ec;
  // The name test comes first, so a locale that is not a plain name is refused before the file
  // system is asked about it.
  if (!is_plain_name(locale) || !fs::is_directory(texts / locale, ec) || !inside(texts / locale, texts))
    throw ApiError(400, msg::kInvalidLocale);

  const auto& file = entry->second;
  auto path = texts / locale / file;
  try {
    // The file name comes from the help map, not from the request, so a bad one is thrown inside
    // the try and ends as an internal error, whereas a bad locale above is answered with 400.
    if (!is_plain_name(file)) throw HelpDataError("\"" + file + "\" is not a plain file name");
    if (!inside(path, texts / locale)) throw HelpDataError(path.string() + " lies outside its folder");
    auto page = read_input_file(path, kMaxHelpTextBytes);
    if (page.find("<img") == std::string::npos) return page;
    return prefix_image_sources(page, images_address);
  } catch (const std::exception& e) {
    std::cerr << "ERROR: help page " << path.string() << ": " << e.what() << std::endl;
    throw internal_error();
  }
}

std::vector<std::string> HelpLibrary::picture_names(std::int64_t tool) const {
  tools_->get_tool_devices(tool);
  // One group per ending, sorted separately and joined in the order of kPictureEndings: a.png,
  // b.jpg and c.jpeg are listed as b.jpg, c.jpeg, a.png.
  std::vector<std::string> groups[std::size(kPictureEndings)];
  std::error_code ec;
  // A missing images folder sets ec, so the loop does not start and the list is empty.
  for (fs::directory_iterator it(tool_dir(tool) / "images", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto name = it->path().filename().string();
    for (std::size_t i = 0; i < std::size(kPictureEndings); ++i) {
      if (name.ends_with(kPictureEndings[i])) {
        groups[i].push_back(std::move(name));
        break;
      }
    }
  }
  std::vector<std::string> out;
  for (auto& group : groups) {
    std::sort(group.begin(), group.end());
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

// Does not consult picture_names, so a file with an ending the listing leaves out, such as .gif,
// can still be fetched by name. An absent name gives KeyError; a file that exists but cannot be
// read within the size limit gives the internal error.
Picture HelpLibrary::picture(std::int64_t tool, std::string_view identifier) const {
  tools_->get_tool_devices(tool);
  auto folder = tool_dir(tool) / "images";
  auto path = folder / identifier;
  std::error_code ec;
  if (!is_plain_name(identifier) || !fs::exists(path, ec) || !inside(path, folder))
    throw KeyError(std::string(msg::kImageDoesNotExist));
  try {
    return {read_input_file(path, kMaxPictureBytes), content_type_of(identifier)};
  } catch (const std::exception& e) {
    std::cerr << "ERROR: picture " << path.string() << ": " << e.what() << std::endl;
    throw internal_error();
  }
}

// Each handler captures its own copy of the shared_ptr, which keeps the library alive as long as
// the handler exists.
void register_help_routes(Router& router, const std::shared_ptr<const HelpLibrary>& help) {
  router.add({"api/tools/<int:tool>/devices/<device>/help/", {"GET"}, Access::BearerToken,
              [help](Request& request) {
                auto table = help->table_for_request(tool_number(request), request.params.at("device"));
                Json names = Json::array();
                for (const auto& [identifier, file] : *table) names.push_back(identifier);
                return Response::json(names);
              },
              "Help Identifiers"});

  router.add({"api/tools/<int:tool>/devices/<device>/help/<identifier>/", {"GET"}, Access::BearerToken,
              [help](Request& request) {
                auto tool = tool_number(request);
                // Pictures are addressed through the service as the browser reached it.
                auto images = "http://" + request.header("Host") + "/api/tools/" + std::to_string(tool) + "/images/";
                return Response::html(help->help_page(tool, request.params.at("device"),
                                                      request.params.at("identifier"),
                                                      request.query("locale").value_or("en"), images));
              },
              "Help Text"});

  // Open to anyone: the browser fetches the pictures of a help page by their addresses.
  router.add({"api/tools/<int:tool>/images/", {"GET"}, Access::Public,
              [help](Request& request) {
                Json names = Json::array();
                for (auto& name : help->picture_names(tool_number(request))) names.push_back(std::move(name));
                return Response::json(names);
              },
              "Image Identifiers"});

  router.add({"api/tools/<int:tool>/images/<identifier>", {"GET"}, Access::Public,
              [help](Request& request) {
                auto picture = help->picture(tool_number(request), request.params.at("identifier"));
                return Response{200, std::move(picture.bytes), std::move(picture.content_type), {}};
              },
              "Image"});
}

}  // namespace velmora::web::api
