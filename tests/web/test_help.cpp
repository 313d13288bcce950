// Help pages and pictures: the help table of each device, the page and picture routes with their
// failures, and the delivered help data itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "api_test_support.hpp"
#include "common/util.hpp"
#include "devices/class_dict.hpp"
#include "service_fixture.hpp"
#include "web/api/help.hpp"

using namespace velmora::web;
using namespace velmora::web::testing;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// The body the service sends with every failure tested here. The tests compare it with the whole
// answer, so an additional key in an answer fails too.
Json error(int status, const std::string& message) { return Json{{"status_code", status}, {"message", message}}; }

// These tests overwrite and delete help files under base_.data(). The delivered files under
// root_directory() are read only by the DeliveredHelp tests at the end.
class Help : public SignedInServiceTest {
 protected:
  // Returns the identifiers in the order of the answer, so callers can test the sorting as well as
  // the content.
  std::vector<std::string> identifiers(const std::string& device) {
    auto res = get("/api/tools/100/devices/" + device + "/help/");
    EXPECT_EQ(res->status, 200) << device << ": " << res->body;
    return body_json(res).get<std::vector<std::string>>();
  }
  // Holds help.json, which names a page per identifier and device, and one subfolder with the
  // pages for each language.
  fs::path texts() const { return base_.data() / "help" / "100" / "texts"; }
  fs::path images() const { return base_.data() / "help" / "100" / "images"; }
  // Replaces the delivered help map of tool 100.
  void use_help_map(const std::string& json) { write_text(texts() / "help.json", json); }
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TEST(HelpPictureSources, ArePrefixedInEveryImageTagWithADoubleQuotedSource) {
  const std::string base = "http://localhost:8000/api/tools/100/images/";
  // A source is prefixed only inside a complete image tag and between double quotes. Single
  // quotes, a line break in the source, a tag without its closing bracket and a data-src attribute
  // are left as they are. An address that is already absolute gets the prefix too, since the
  // source is not examined.
  struct Row {
    std::string page;
    std::string expected;
  } rows[] = {
      {R"(<p>a</p><img src="a.png"><img alt="b" src="b.png" width="3">)",
       R"(<p>a</p><img src=")" + base + R"(a.png"><img alt="b" src=")" + base + R"(b.png" width="3">)"},
      {R"(<img src='a.png'>)", R"(<img src='a.png'>)"},
      {R"(<img src="http://elsewhere/x.png">)", R"(<img src=")" + base + R"(http://elsewhere/x.png">)"},
      {R"(<img alt="x">text src="y")", R"(<img alt="x">text src="y")"},
      {"<img src=\"a\nb.png\">", "<img src=\"a\nb.png\">"},
      {R"(<img src="a.png" data-src="b.png">)", R"(<img src=")" + base + R"(a.png" data-src="b.png">)"},
      {R"(<p>no pictures</p>)", R"(<p>no pictures</p>)"},
      {R"(<img src="a.png")", R"(<img src="a.png")"},
  };
  for (const auto& row : rows) EXPECT_EQ(velmora::web::api::prefix_image_sources(row.page, base), row.expected) << row.page;
}

TEST_F(Help, TablesHoldTheIdentifiersADeviceShowsSortedByName) {
  auto blower = identifiers("zepa_ab_i");
  // The tests that compare whole lists of identifiers rely on this order.
  EXPECT_TRUE(std::is_sorted(blower.begin(), blower.end()));
  // An attribute, a group help identifier, a name a rule shows a measurement under.
  for (const char* name : {"blower_maintenance_interval", "alarm_relay", "temperature_sensor_input",
                           "average_temperature", "input_value", "operation_time"})
    EXPECT_TRUE(contains(blower, name)) << name;
  EXPECT_FALSE(contains(blower, "relay"));  // a SIGO group

  auto relay = identifiers("zr");
  EXPECT_TRUE(contains(relay, "mode"));
  EXPECT_TRUE(contains(relay, "t_4"));
  // The volume belongs to the buzzer, so a page in the shared help map is not enough: the device
  // must also show the attribute.
  EXPECT_FALSE(contains(relay, "volume"));

  // The DIP switch help belongs to the tag of some models only; cold junction compensation is
  // not shown for the analog models.
  EXPECT_TRUE(contains(identifiers("sigo_aals"), "dip_switches"));
  EXPECT_FALSE(contains(identifiers("sigo_alsa"), "dip_switches"));
  EXPECT_FALSE(contains(identifiers("sigo_aals"), "cjc"));
  EXPECT_TRUE(contains(identifiers("sigo_ta"), "cjc"));
  EXPECT_TRUE(contains(identifiers("sigo_alsa"), "threshold_1"));  // shown name of a limit-switch field
  EXPECT_TRUE(contains(identifiers("pst"), "f_1"));                // a device without measurements
}

TEST_F(Help, MapsADeviceToItsOwnPageBeforeTheDefaultAndLeavesOutNull) {
  // For each identifier the entry under the device's own name is taken first and "default" only
  // when there is none. A null entry counts as found and means no help, so it also blocks the
  // default.
  use_help_map(R"({"mode": {"zr": "zr_mode.html", "default": "other.html"},
                   "volume": {"pst": null, "default": "pst_volume.html"},
                   "t_1": {"default": "zr_times.html"}})");
  // The relay has no volume field and drops that identifier for this reason, while the buzzer has
  // the field and drops it because of the null. The lists are equal, but they test two different
  // rules.
  EXPECT_EQ(identifiers("zr"), (std::vector<std::string>{"mode", "t_1"}));
  EXPECT_EQ(identifiers("pst"), (std::vector<std::string>{"mode", "t_1"}));  // volume: null for the buzzer
  // The relay's own page, not the default one, which does not exist.
  auto page = get("/api/tools/100/devices/zr/help/mode/");
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<h1>Operating mode</h1>"), std::string::npos);
}

TEST_F(Help, AChangedHelpMapShowsInTheNextIdentifiersAndFieldFlags) {
  // Fetches the field list anew on each call, so it sees the help map as it is at that moment. A
  // field without the "help" key counts as false; an attribute that is not in the list is a
  // failure, as it would otherwise look like a field without help.
  auto flag = [&](const std::string& attribute) {
    for (const auto& f : body_json(get("/api/tools/100/devices/zr/")))
      if (f["attribute_name"] == attribute) return f.value("help", false);
    ADD_FAILURE() << attribute << " not listed";
    return false;
  };
  use_help_map(R"({"mode": {"default": "zr_mode.html"}})");
  EXPECT_EQ(identifiers("zr"), (std::vector<std::string>{"mode"}));
  EXPECT_TRUE(flag("mode"));
  EXPECT_FALSE(flag("t_1"));
  // The same length, so that only the text tells the two maps apart.
  use_help_map(R"({"t_1":  {"default": "zr_mode.html"}})");
  EXPECT_EQ(identifiers("zr"), (std::vector<std::string>{"t_1"}));
  EXPECT_FALSE(flag("mode"));
  EXPECT_TRUE(flag("t_1"));
}

TEST_F(Help, AToolWithoutAHelpMapHasNoIdentifiersAndNoFieldWithHelp) {
  fs::remove(texts() / "help.json");
  // Without a map even an unknown device gets an empty list with status 200. With a map the same
  // request is answered with 404.
  for (const char* device : {"zr", "sigo_ta", "nosuch"}) EXPECT_TRUE(identifiers(device).empty()) << device;
  auto fields = body_json(get("/api/tools/100/devices/zepa_ab_i/"));
  ASSERT_TRUE(fields.is_array());
  // The key has to be missing altogether; a key set to false would fail here.
  for (const auto& f : fields) EXPECT_FALSE(f.contains("help")) << f["attribute_name"];
}

TEST_F(Help, FieldsCarryTheHelpFlagOfTheirDevicesTable) {
  auto fields = body_json(get("/api/tools/100/devices/zepa_ab_i/"));
  std::map<std::string, bool> help;
  // The lookups below use at(), which throws for an attribute that is not listed. A renamed field
  // therefore fails the test and does not pass as one without help.
  for (const auto& f : fields) help[f["attribute_name"]] = f.value("help", false);
  EXPECT_TRUE(help.at("blower_maintenance_interval"));
  EXPECT_TRUE(help.at("averaging_time"));
  EXPECT_FALSE(help.at("alarm_threshold"));  // its group has the help
}

TEST_F(Help, ServesPagesInTheAskedLanguageWithPictureAddressesOfThisService) {
  auto english = get("/api/tools/100/devices/zr/help/output_type/");
  ASSERT_EQ(english->status, 200) << english->body;
  EXPECT_EQ(english->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The service has to write absolute addresses with the host and port under which the client
  // reached it, so the expected text is built from the port of this run.
  auto address = "http://127.0.0.1:" + std::to_string(port()) + "/api/tools/100/images/";
  std::smatch m;
  ASSERT_TRUE(std::regex_search(english->body, m, std::regex("<img[^>]*src=\"([^\"]*)\"")));
  // The match only points into the body of the answer. Copying it gives a string that can be cut
  // into parts below.
  std::string src = m[1];
  ASSERT_EQ(src.rfind(address, 0), 0u) << src;
  // The address leads to the picture, which anyone may fetch.
  auto picture = client().Get(src.substr(src.find("/api/")).c_str());
  ASSERT_EQ(picture->status, 200);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
  // The rest of the address behind the prefix is the file name, and the answer must equal that
  // file byte for byte.
  EXPECT_EQ(picture->body, read_text(images() / src.substr(address.size())));

  auto german = get("/api/tools/100/devices/zr/help/output_type/?locale=de");
  ASSERT_EQ(german->status, 200);
  // Without a locale the page comes in English. The bodies must differ, and the language mark
  // below shows that the second one is the German page.
  EXPECT_NE(german->body, english->body);
  EXPECT_NE(german->body.find("lang=\"de\""), std::string::npos);
}

TEST_F(Help, AnswersEachFailureWithItsStatusAndText) {
  // A folder with the name of a picture passes a test of the extension but cannot be read as a
  // file. The picture route answers it with 500, unlike a missing name, which gives 404.
  fs::create_directories(images() / "folder.png");
  // Three kinds of entry: a page that exists, one that is missing and one that leads out of the
  // language folder. The last two are faults of the help data and not of the request, so they give
  // 500.
  use_help_map(R"({"mode": {"default": "zr_mode.html"}, "t_1": {"default": "missing.html"},
                   "t_2": {"default": "../de/zr_times.html"}})");
  const std::string internal = "Internal server error";
  // The locale becomes a folder name. Some rows decode to paths that end in a real language
  // folder: "en/../de" leads to de, and "../100/texts/en" back to en. A mere test that the folder
  // exists would accept them, so the value itself must be refused.
  struct Row {
    std::string path;
    int status;
    std::string message;
  } rows[] = {
      {"/api/tools/0/devices/zr/help/", 404, "No tool given"},
      {"/api/tools/101/devices/zr/help/", 404, "This tool does not exist"},
      {"/api/tools/100/devices/nosuch/help/", 404, "This device does not exist"},
      {"/api/tools/101/devices/zr/help/mode/", 404, "This tool does not exist"},
      {"/api/tools/100/devices/nosuch/help/mode/", 404, "This device does not exist"},
      {"/api/tools/101/images/", 404, "This tool does not exist"},
      {"/api/tools/101/images/zr_connection.png", 404, "This tool does not exist"},
      {"/api/tools/100/devices/zr/help/volume/", 404, "Invalid help text identifier for device"},
      // The identifier is tested before the language.
      {"/api/tools/100/devices/zr/help/volume/?locale=xx", 404, "Invalid help text identifier for device"},
      {"/api/tools/100/devices/zr/help/mode/?locale=xx", 400, "Invalid locale"},
      {"/api/tools/100/devices/zr/help/mode/?locale=", 400, "Invalid locale"},
      {"/api/tools/100/devices/zr/help/mode/?locale=..", 400, "Invalid locale"},
      {"/api/tools/100/devices/zr/help/mode/?locale=.", 400, "Invalid locale"},
      {"/api/tools/100/devices/zr/help/mode/?locale=..%2F100%2Ftexts%2Fen", 400, "Invalid locale"},
      {"/api/tools/100/devices/zr/help/mode/?locale=en%2F..%2Fde", 400, "Invalid locale"},
      {"/api/tools/100/devices/zr/help/mode/?locale=%2Ftmp", 400, "Invalid locale"},
      {"/api/tools/100/devices/zr/help/t_1/", 500, internal},  // the page is not there
      {"/api/tools/100/devices/zr/help/t_2/", 500, internal},  // not a plain file name
      {"/api/tools/100/images/folder.png", 500, internal},
      {"/api/tools/100/images/nosuch.png", 404, "This image identifier does not exist"},
  };
  for (const auto& row : rows) {
    auto res = get(row.path);
    ASSERT_TRUE(res) << row.path;
    EXPECT_EQ(res->status, row.status) << row.path;
    EXPECT_EQ(body_json(res), error(row.status, row.message)) << row.path;
  }
  // The Accept-Language header chooses the language of the message, while the locale parameter
  // chooses that of the page. The two are independent.
  EXPECT_EQ(body_json(get("/api/tools/100/devices/zr/help/mode/?locale=xx", {{"Accept-Language", "de"}})),
            error(400, "Ungültige Sprache"));
}

TEST_F(Help, AnswersABrokenHelpMapWith500AndAMissingDefaultWithItsKey) {
  // The first four maps are unusable: not JSON, not an object, an entry that is not an object, and
  // a page name that is not a text. The last is well formed but has neither a page for zr nor a
  // default, which is answered as a failed lookup with the missing key as its text.
  struct Row {
    std::string map;
    int status;
    std::string message;
  } rows[] = {
      {"{not json", 500, "Internal server error"},
      {"[1, 2]", 500, "Internal server error"},
      {R"({"mode": "zr_mode.html"})", 500, "Internal server error"},
      {R"({"mode": {"default": 5}})", 500, "Internal server error"},
      {R"({"mode": {"pst": "pst_mode.html"}})", 404, "default"},
  };
  for (const auto& row : rows) {
    use_help_map(row.map);
    // Both routes have to fail in the same way, since each needs the help table of the device.
    for (const char* path : {"/api/tools/100/devices/zr/help/", "/api/tools/100/devices/zr/help/mode/"}) {
      auto res = get(path);
      EXPECT_EQ(res->status, row.status) << row.map << " " << path;
      EXPECT_EQ(body_json(res), error(row.status, row.message)) << row.map << " " << path;
    }
    // A listing whose help table cannot be built fails whole.
    auto fields = get("/api/tools/100/devices/zr/");
    // The field list answers 500 for every row, also for the missing default that the help routes
    // report as 404.
    EXPECT_EQ(body_json(fields), error(500, "Internal server error")) << row.map;
  }
}

TEST_F(Help, ListsJpgPicturesBeforeJpegAndPng) {
  fs::remove_all(images());
  // Three of these names must not be listed: the extension is compared with its letter case, which
  // leaves out e.PNG, svg is not among the picture types, and gpng has no dot.
  for (const char* name : {"b.png", "a.png", "c.jpeg", "d.jpg", "a.jpg", "e.PNG", "f.svg", "gpng"})
    write_text(images() / name, "x");
  // A folder with a fitting name must be left out as well, because only files count as pictures.
  fs::create_directories(images() / "folder.jpg");
  auto res = client().Get("/api/tools/100/images/");  // no token needed
  ASSERT_EQ(res->status, 200);
  // The pictures are grouped by extension first and sorted by name within each group, so a.png
  // comes after c.jpeg.
  EXPECT_EQ(body_json(res), Json::parse(R"(["a.jpg", "d.jpg", "c.jpeg", "a.png", "b.png"])"));
}

TEST_F(Help, ServesPicturesOnlyFromThePictureFolder) {
  // The file lies one level above the folder of tool 100, and its content is a word that can be
  // searched for in the answers.
  write_text(base_.data() / "help" / "secret.png", "secret");
  // The link itself lies in the picture folder and has a valid name, so a test of the name alone
  // would accept it. It has to be refused because its target lies outside.
  fs::create_symlink(base_.data() / "help" / "secret.png", images() / "link.png");
  for (const char* path : {"/api/tools/100/images/..", "/api/tools/100/images/.", "/api/tools/100/images/%2e%2e",
                           "/api/tools/100/images/link.png", "/api/tools/100/images/..%2Fsecret.png",
                           "/api/tools/100/images/..%2F..%2Fsecret.png", "/api/tools/100/images/%2Fetc%2Fpasswd",
                           "/api/tools/100/images/../../secret.png"}) {
    auto res = client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    // Tested apart from the status so that an error answer may not carry the content either. Some
    // paths contain the same word, so an answer that repeats the requested name fails too.
    EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
  }
}

TEST_F(Help, PagesNeedATokenAndPicturesDoNot) {
  // This client sends no token, in contrast to get(), which the other tests use for the pages.
  EXPECT_EQ(client().Get("/api/tools/100/devices/zr/help/")->status, 401);
  EXPECT_EQ(client().Get("/api/tools/100/devices/zr/help/mode/")->status, 401);
  EXPECT_EQ(client().Get("/api/tools/100/images/")->status, 200);
  EXPECT_EQ(client().Get("/api/tools/100/images/zr_connection.png")->status, 200);
}

// The delivered help data: every page the map names exists in every language, every picture a
// page shows is there, and each device family has a page with a picture.
TEST(DeliveredHelp, NamesOnlyPagesAndPicturesThatExist) {
  auto tool = velmora::root_directory() / "help" / "100";
  auto map = Json::parse(read_text(tool / "texts" / "help.json"));
  // One page may serve several devices, and the set makes sure that each is read once per
  // language. Null entries name no page and are skipped.
  std::set<std::string> pages;
  for (const auto& [identifier, files] : map.items())
    for (const auto& [device, file] : files.items())
      if (file.is_string()) pages.insert(file.get<std::string>());
  std::set<std::string> pictured;
  for (const char* lang : {"en", "de"}) {
    for (const auto& page : pages) {
      // The same file name must exist under every language folder, as the map names a page only
      // once for all languages.
      auto text = read_text(tool / "texts" / lang / page);
      ASSERT_FALSE(text.empty()) << lang << "/" << page;
      EXPECT_NE(text.find(std::string("lang=\"") + lang + "\""), std::string::npos) << lang << "/" << page;
      // The iterator keeps a pointer to the expression, so it must be a named variable that
      // outlives the loop and not a temporary.
      std::regex src("<img[^>]*src=\"([^\"]*)\"");
      for (std::sregex_iterator it(text.begin(), text.end(), src), end; it != end; ++it) {
        EXPECT_TRUE(fs::is_regular_file(tool / "images" / (*it)[1].str())) << lang << "/" << page << ": " << (*it)[1];
        // A page counts as pictured as soon as it shows a picture in one of the languages. The set
        // is read only after both languages are done.
        pictured.insert(page);
      }
    }
  }
  // A page with a connection diagram for every family, by the prefix of its file names.
  for (const char* family : {"zr_", "pst_", "zepa_", "sigo_a_", "sigo_t_", "koru_"}) {
    bool found = std::any_of(pictured.begin(), pictured.end(), [&](const auto& p) { return p.rfind(family, 0) == 0; });
    EXPECT_TRUE(found) << family;
  }
}

// Every group help identifier a device shows has a page for it.
TEST(DeliveredHelp, CoversEveryGroupHelpIdentifierOfEveryDevice) {
  // The library wants shared ownership, but the table belongs to delivered_tools(). The deleter
  // that does nothing keeps the pointer from freeing an object it does not own.
  auto library = std::make_shared<velmora::web::api::HelpLibrary>(
      velmora::root_directory() / "help",
      std::shared_ptr<const velmora::web::api::ToolTable>(&delivered_tools(), [](auto*) {}));
  for (const auto& c : velmora::devices::CLASS_DICT()) {
    // The class table holds the identifiers in capitals, while devices are looked up by their
    // names in lower case.
    auto name = velmora::to_lower(c.identifier);
    auto device = delivered_tools().get_device(name, 100);
    velmora::web::api::TelegramList extra;
    // A device without measurements may throw here. That is no failure of this test: extra stays
    // empty and the checks go on with the configuration fields alone.
    try {
      extra = device->get_measured_data(true).telegrams;
    } catch (const std::exception&) {
    }
    // The attributes come first because get_group_help needs them to find the groups that the
    // device really shows. Both calls get the same measurement telegrams.
    auto available = velmora::web::api::get_available_attributes(*device, tool100(), extra);
    auto groups = velmora::web::api::get_group_help(*device, tool100(), available, extra);
    auto table = library->get_help_dictionaries(100, name);
    for (const auto& group : groups) EXPECT_TRUE(table.count(group)) << name << ": " << group;
    // A device that shows no groups would pass the loop above without a single check, so the size
    // of its help table is tested as well.
    EXPECT_GE(table.size(), 4u) << name;
  }
}
