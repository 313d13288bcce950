// Loading configuration files and projects into a device object and saving its configuration
// as a download, over HTTP: every device kind, the form and extension checks, uploads that are
// cut short or too large, and the temporary files each request leaves (none).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "devices/class_dict.hpp"
#include "device_api_fixture.hpp"
#include "tests/support/test_files.hpp"
#include "tools/pwgen/pw_project.hpp"

using namespace velmora;
using namespace velmora::web::testing;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Used twice for each form: in the Content-Type header as it stands, and in the body with "--" in
// front. No part's content may contain it, as the text would be cut there.
constexpr const char* kBoundary = "----velmoraFormBoundary7MA4YWxk";

struct FormPart {
  std::string name;
  // Unset leaves out both the filename parameter and the part's Content-Type, which makes a plain
  // form field. An empty string still writes filename="", a different case that the refusal table
  // tests separately.
  std::optional<std::string> filename;
  std::string content;
};

// Each part opens with "--" and the boundary, then its headers, an empty line and the content.
// Names and file names go in unescaped, so a quote or line break in them would damage the part's
// header.
std::string multipart_body(const std::vector<FormPart>& parts) {
  std::string body;
  for (const auto& p : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + p.content + "\r\n";
  }
  // The closing delimiter has "--" on both sides of the boundary. With no parts the body is this
  // line alone.
  return body + "--" + kBoundary + "--\r\n";
}


// The service's temporary files go to a folder of the test's own, which must be empty
// whenever no request is running.
class FileEndpoints : public DeviceApiTest {
 protected:
  // The initializers run in the order the members are declared. temp_ is worked out first, while
  // temp_directory_path() still sees the outer TMPDIR, then the folder is created, and only then
  // does TMPDIR point to it. The process id keeps test processes that run side by side apart.
  FileEndpoints()
      : temp_(fs::temp_directory_path() / ("velmora-uploads-" + std::to_string(::getpid()))),
        made_(fs::create_directories(temp_)),
        tmpdir_("TMPDIR", temp_.c_str()) {}
  ~FileEndpoints() override { fs::remove_all(temp_); }

  // Sends the parts as they are given, so a caller can leave out the file, repeat it or misname
  // it. Tool 0 serves as the tool that does not exist.
  httplib::Result upload(const std::string& device, const std::vector<FormPart>& parts, int tool = 100) {
    auto path = "/api/tools/" + std::to_string(tool) + "/devices/" + device + "/load/";
    return client().Post(path.c_str(), auth(), multipart_body(parts),
                         (std::string("multipart/form-data; boundary=") + kBoundary).c_str());
  }
  // The normal case of upload(): one part under the field name "file", which the service requires.
  httplib::Result load(const std::string& device, const std::string& filename, const std::string& content) {
    return upload(device, {{"file", filename, content}});
  }
  // The saved configuration of a field list.
  std::string saved(const std::string& device, const std::string& fields) {
    auto res = post(device_path(device, "save/"), fields);
    EXPECT_TRUE(res);
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    // A lost connection yields an empty string, while a refusal records a failure and still
    // returns the error body.
    if (!res) return "";
    EXPECT_EQ(res->status, 200) << res->body;
    return res->body;
  }
  // What lies in the temporary folder and in the service's upload folder.
  std::vector<std::string> left_on_disk() const {
    // Folders are listed as well as files, so an empty subfolder left behind also counts. Both
    // roots have to exist, since the iterator throws on a missing one.
    std::vector<std::string> out;
    for (const auto& folder : {temp_, base_.path() / "spool"})
      for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(e.path().string());
    return out;
  }
  // Waits until the service has dropped what a closed connection left; false when it has not
  // within five seconds.
  bool disk_clears() const {
    // 500 looks with 10 ms between them make the five seconds. Polling is needed because a client
    // that has closed its connection gets no answer that could mark the end of the cleanup.
    for (int i = 0; i < 500; ++i) {
      if (left_on_disk().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The fields POST answer for a list: what a client gets back for it.
  std::string posted(const std::string& device, const std::string& fields) {
    // Records a failure unless the answer is 200, but goes on, so the comparison in the calling
    // test then shows the body that came back.
    auto res = post(device_path(device), fields);
    EXPECT_TRUE(res && res->status == 200);
    return res ? res->body : "";
  }

  // The order of these three members is the order of their initialization, which the constructor
  // relies on.
  fs::path temp_;
  // Result of create_directories, whose call sits between the other two initializers so that the
  // folder exists before TMPDIR names it.
  bool made_;
  ScopedEnv tmpdir_;
};

}  // namespace

TEST_F(FileEndpoints, SaveAndLoadEveryDeviceKindAndPostTheLoadedListBackUnchanged) {
  for (const auto& name : all_device_names()) {
    SCOPED_TRACE(name);
    auto defaults = get(device_path(name))->body;
    auto xml = saved(name, defaults);
    // An assertion that fails here or below ends the whole test, so the remaining devices are not
    // tried. The trace names the device that stopped it.
    ASSERT_NE(xml.find("<?xml"), std::string::npos);

    auto res = load(name, "saved.xml", xml);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // Loading the saved file must give the same list as posting the defaults directly, so nothing
    // is lost on the way through the XML.
    EXPECT_EQ(res->body, posted(name, defaults));
    // The loaded list is a fixed point: posting it returns it byte for byte, including the order
    // of its fields.
    EXPECT_EQ(posted(name, res->body), res->body);
    EXPECT_TRUE(left_on_disk().empty());
  }
}

TEST_F(FileEndpoints, LoadTheRelayAndBuzzerFilesUnderTheirOwnExtensionsInAnyLetterCase) {
  struct Row {
    const char* device;
    const char* filename;
  } rows[] = {{"zr", "relay.rlx"}, {"zr", "RELAY.RLX"}, {"zr", "relay.Xml"}, {"pst", "tone.bzx"}, {"pst", "TONE.BzX"}};
  for (const auto& row : rows) {
    // The content is the device's own saved file in each row, so only the file name changes
    // between rows of one device.
    auto xml = saved(row.device, get(device_path(row.device))->body);
    auto res = load(row.device, row.filename, xml);
    ASSERT_TRUE(res) << row.filename;
    EXPECT_EQ(res->status, 200) << row.filename << ": " << res->body;
  }
}

TEST_F(FileEndpoints, LoadProjectsOfEveryProjectDeviceAndPostTheListBackUnchanged) {
  for (const auto& entry : devices::CLASS_DICT()) {
    // Only device types that have a sample project device are tried; the other entries of the
    // dictionary are skipped.
    auto types = pwgen::sample_device_types();
    if (std::find(types.begin(), types.end(), entry.device_type) == types.end()) continue;
    std::string name = entry.identifier;
    // The routes take the identifier in lower case. The cast to unsigned char is needed because
    // tolower is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* extension : {".pw4", ".pw5"}) {
      SCOPED_TRACE(name + extension);
      pwgen::PwProject project;
      project.devices.push_back(pwgen::sample_device(entry.device_type));
      // The project is written beside temp_, not in it, so the test's own file can't be taken for
      // one the service left behind.
      auto file = fs::path(temp_.parent_path()) / ("velmora-project-" + std::to_string(::getpid()) + extension);
      pwgen::write_project(project, file);
      // The text is read into memory before the file is removed; the upload below needs only the
      // text.
      auto content = read_text(file);
      fs::remove(file);

      auto res = load(name, std::string("plant") + extension, content);
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200) << res->body;
      EXPECT_EQ(posted(name, res->body), res->body);
    }
  }
  EXPECT_TRUE(left_on_disk().empty());
}

TEST_F(FileEndpoints, RefuseAFormWithoutOneUsableFileOrWithTheWrongExtension) {
  // A valid relay file, so the rows that send it are refused for their form, extension or device
  // and not for a fault in the content.
  const std::string xml = saved("zr", get(device_path("zr"))->body);
  const std::string rlx = "Selected device doesn't match with current file-type. Allowed Configuration files: .xml, .rlx";
  const std::string bzx = "Selected device doesn't match with current file-type. Allowed Configuration files: .xml, .bzx";
  const std::string pw = "Selected device doesn't match with current file-type. Allowed Configuration files: .xml, .pw4, .pw5";
  // Some names carry capitals, such as plant.PW5 and relay.RLX. These extensions are known to the
  // service for another device, so the refusal shows that the choice depends on the device and not
  // on the letter case.
  struct Row {
    const char* what;
    std::string device;
    std::vector<FormPart> parts;
    std::string message;
  } rows[] = {
      {"no file", "zr", {{"note", std::nullopt, "x"}}, "file: This field is required."},
      {"a file under another name", "zr", {{"upload", "relay.xml", xml}}, "file: This field is required."},
      {"a file part without a name", "zr", {{"file", "", xml}}, "file: No file was submitted. Check the encoding type on the form."},
      {"an empty file", "zr", {{"file", "relay.xml", ""}}, "file: The submitted file is empty."},
      {"two files", "zr", {{"file", "a.xml", xml}, {"file", "b.xml", xml}}, "Only one file allowed. Received 2"},
      {"a project for the relay", "zr", {{"file", "plant.PW5", xml}}, rlx},
      {"no extension", "zr", {{"file", "relay", xml}}, rlx},
      {"a relay file for the buzzer", "pst", {{"file", "relay.RLX", xml}}, bzx},
      {"a buzzer file for a converter", "sigo_aals", {{"file", "tone.Bzx", xml}}, pw},
      {"a device that does not exist", "nosuch", {{"file", "relay.xml", xml}}, "This device does not exist"},
  };
  for (const auto& row : rows) {
    auto res = upload(row.device, row.parts);
    ASSERT_TRUE(res) << row.what;
    EXPECT_EQ(body_json(res), error_json(400, row.message)) << row.what;
    EXPECT_TRUE(left_on_disk().empty()) << row.what;
  }

  // An unknown tool is answered with 400 when loading, whereas saving answers the same text with
  // 404.
  auto res = upload("zr", {{"file", "relay.xml", xml}}, 0);
  ASSERT_TRUE(res);
  EXPECT_EQ(body_json(res), error_json(400, "No tool given"));
  // The file sent as a bare XML body has no form parts, so the answer is the one for a missing
  // field.
  res = client().Post(device_path("zr", "load/").c_str(), auth(), xml, "application/xml");
  ASSERT_TRUE(res);
  EXPECT_EQ(body_json(res), error_json(400, "file: This field is required."));
  // A project extension passes for the converter, whose device then refuses the content.
  res = load("sigo_aals", "plant.PW5", xml);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  auto message = body_json(res)["message"].get<std::string>();
  // rfind with position 0 can match only at the start, so this tests for a prefix without
  // searching the rest of the message.
  EXPECT_EQ(message.rfind("ERROR 305: ", 0), 0u) << res->body;
  // The file is named as the client named it, never by the service's own path for it.
  EXPECT_NE(message.find("'plant.PW5'"), std::string::npos) << message;
  // The name of temp_ contains "uploads", so this catches that path in the message. The next check
  // covers the service's own base folder.
  EXPECT_EQ(message.find("upload"), std::string::npos) << message;
  EXPECT_EQ(message.find(base_.path().string()), std::string::npos) << message;
  EXPECT_TRUE(left_on_disk().empty());
}

TEST_F(FileEndpoints, RefuseAFileThatFailsItsSchemaWithTheDeviceLayersMessage) {
  // The document is well formed and .xml is allowed for the relay, so the refusal has to come from
  // the check of its content.
  auto res = load("zr", "relay.xml", "<?xml version=\"1.0\"?><TimeRelay/>");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(body_json(res)["message"].get<std::string>().find("Element 'TimeRelay'"), std::string::npos) << res->body;
  EXPECT_TRUE(left_on_disk().empty());
}

// A file saved for one device and loaded for another says whose file it is, where loading it
// fails; one the other device takes (a file of a model of the same family) still loads.
TEST_F(FileEndpoints, AFileOfAnotherDeviceSaysWhichDevicesFileItIs) {
  struct Row {
    const char* saved_for;
    const char* loaded_for;
    const char* message;  // "" when it loads
  };
  const Row rows[] = {
      {"sigo_ta", "zr", "This file is for SIGO_TA, not ZR"},
      {"zr", "sigo_ta", "This file is for ZR, not SIGO_TA"},
      {"pst", "zepa_ab_i", "This file is for PST, not ZEPA_AB_I"},
      {"zepa_ab_i", "pst", "This file is for ZEPA_AB_I, not PST"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.saved_for) + " -> " + row.loaded_for);
    auto xml = saved(row.saved_for, get(device_path(row.saved_for))->body);
    // The name ends in .xml, which the devices accept alike, so the upload passes the extension
    // check and reaches the device's own loading.
    auto res = load(row.loaded_for, "other.xml", xml);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(body_json(res), error_json(400, row.message));
  }
  // A file that names no device keeps the parser's words.
  auto res = load("zr", "relay.xml", "<?xml version=\"1.0\"?><Other/>");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(body_json(res)["message"].get<std::string>().find("This file is for"), std::string::npos) << res->body;
  EXPECT_TRUE(left_on_disk().empty());
}

TEST_F(FileEndpoints, RefuseAFormCutShortAndDropAnUploadWhoseClientGoesAway) {
  auto body = multipart_body({{"file", "relay.xml", "<?xml version=\"1.0\"?>"}});
  // The ten characters are the final "--" and line break, four in all, and the last six of the
  // boundary, so what remains at the end is no complete delimiter.
  body.resize(body.size() - 10);  // without the closing boundary
  auto res = client().Post(device_path("zr", "load/").c_str(), auth(), body,
                           (std::string("multipart/form-data; boundary=") + kBoundary).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(body_json(res), error_json(400, "Multipart form parse error - Unexpected end of the body"));
  EXPECT_TRUE(left_on_disk().empty());

  // Half of an announced body, then the client closes its connection.
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  // The request is written by hand because the form must stop halfway, with a Content-Length of
  // 1000000 and little more than 500000 bytes of body. The service is then still waiting for the
  // rest when the socket closes.
  std::string head = "POST " + device_path("zr", "load/") + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                     token_ + "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                     "\r\nContent-Length: 1000000\r\n\r\n";
  std::string half = head + "--" + kBoundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"relay.xml\"\r\n\r\n" +
                     std::string(500'000, 'x');
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would end the test process.
  ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
  // The uploaded file grows in the upload folder while the body arrives...
  for (int i = 0; i < 500 && left_on_disk().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above also ends when its five seconds are over, so this tells whether a file
  // appeared. Without it the later check for an empty disk could pass although nothing was ever
  // stored.
  EXPECT_FALSE(left_on_disk().empty());
  ::close(fd);
  // ... and is gone once the client has left.
  EXPECT_TRUE(disk_clears());
  // The abandoned upload must not leave the service stuck: a new request still gets its answer.
  EXPECT_TRUE(version_served_within_a_second(port()));
}

TEST_F(FileEndpoints, AcceptAnUploadLargerThanTheOtherRoutesTake) {
  auto xml = saved("zr", get(device_path("zr"))->body);
  // Twenty comments of 1 MiB make the file larger than any JSON body may be.
  std::string comments;
  for (int i = 0; i < 20; ++i) comments += "<!--" + std::string(1 << 20, 'c') + "-->";
  // The first "?>" ends the XML declaration. Comments are allowed between it and the root element,
  // so the file grows while staying well formed and keeping its meaning.
  auto big = replace_once(xml, "?>", "?>" + comments);
  auto res = load("zr", "relay.xml", big);
  ASSERT_TRUE(res);
  // Only the first 300 characters go into the failure message, as the body may be long.
  EXPECT_EQ(res->status, 200) << res->body.substr(0, 300);
  EXPECT_TRUE(left_on_disk().empty());
}

TEST_F(FileEndpoints, RefuseAnUploadOverTheLimitWith413AndLeaveNothingOnDisk) {
  // Announced too large: refused before a byte of it is stored.
  std::string head = "POST " + device_path("zr", "load/") + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                     token_ + "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary + "\r\n";
  // One byte over the limit is the smallest length that must be refused. No body follows, so the
  // answer can depend only on the header.
  auto answer = raw_request(port(), head + "Content-Length: " + std::to_string(web::kMaxUploadBytes + 1) + "\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer.substr(0, 200);
  EXPECT_TRUE(left_on_disk().empty());

  // Sent in chunks without a length: stored until it passes the limit, then dropped.
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  std::string start = head + "Transfer-Encoding: chunked\r\n\r\n";
  ASSERT_GT(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), 0);
  // A chunk's size is written in hexadecimal: 100000 is 1048576, the same 1 MiB as 1 << 20.
  const std::string chunk = "100000\r\n" + std::string(1 << 20, 'p') + "\r\n";
  std::size_t sent = 0;
  // Counts content only, not the chunk framing, and goes up to 2 MiB past the limit so that the
  // service is sure to see it exceeded.
  while (sent <= web::kMaxUploadBytes + (2u << 20)) {
    // A failed or partial send ends the loop without failing the test, because the service may
    // refuse and close before everything is sent.
    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) break;
    sent += 1 << 20;
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  // The sending side is already shut down, but the reply can still be read. It may arrive in
  // pieces, so reading goes on until the service closes the connection or an error occurs.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply.substr(0, 200);
  EXPECT_TRUE(disk_clears());
}

TEST_F(FileEndpoints, SaveADownloadNamedAfterTheDeviceAndTheLocalTime) {
  // The file name holds local time, so the zone is fixed to make the expected name the same on
  // every machine. The C library takes over the changed variable with tzset.
  ScopedEnv tz("TZ", "UTC");
  ::tzset();
  auto res = post(device_path("zepa_ab_i", "save/"), get(device_path("zepa_ab_i"))->body);
  ::tzset();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The service's clock stands at 2023-11-14 22:13:20 UTC.
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=zepa_ab_i-14_11_2023-22_13_20-config.xml");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  // The route and the file name spell the device with underscores, the id in the XML with hyphens.
  EXPECT_NE(res->body.find("<Device id=\"ZEPA-AB-I\""), std::string::npos) << res->body.substr(0, 300);
  EXPECT_TRUE(left_on_disk().empty());
}

TEST_F(FileEndpoints, AnswerASaveWhoseFieldsFailTheirCheckWithTheListInsideTheCommonBody) {
  auto fields = body_json(get(device_path("zepa_ab_i")));
  // Only the first field is spoilt, so the answer can show that each entry of the list belongs to
  // the field at the same position.
  fields[0]["var_type"] = "string";
  auto res = post(device_path("zepa_ab_i", "save/"), fields.dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  auto body = body_json(res);
  EXPECT_EQ(body["status_code"], 400);
  ASSERT_TRUE(body["message"].is_array());
  EXPECT_EQ(body["message"][0], (Json{{fields[0]["attribute_name"].get<std::string>(), {" datatype does not match"}}}));
  // A field without an error keeps its place as an empty object, so the positions still match the
  // posted list.
  EXPECT_EQ(body["message"][1], Json::object());

  res = post("/api/tools/0/devices/zepa_ab_i/save/", fields.dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(body_json(res), error_json(404, "No tool given"));
  // The tool is looked up before the body is read.
  res = post("/api/tools/0/devices/zepa_ab_i/save/", "[{\"unfinished");
  ASSERT_TRUE(res);
  EXPECT_EQ(body_json(res), error_json(404, "No tool given"));
  EXPECT_TRUE(left_on_disk().empty());
}

namespace {

// 200 000 attributes on one element, 2.3 MB: libxml2 alone spends most of a minute on them.
std::string with_many_attributes(const std::string& text, const std::string& start_tag) {
  std::string attributes;
  // The numbers keep the names distinct, as XML forbids the same attribute twice on an element. No
  // line break is added, so the line numbers in the expected messages are not shifted.
  for (int i = 0; i < 200'000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  return replace_once(text, start_tag, start_tag + attributes);
}

// Returns the bytes of a project with this one device and leaves no file. The folder should lie
// outside those left_on_disk() looks at, so the callers pass the parent of temp_.
std::string project_text(const std::string& extension, const pwgen::PwDevice& device, const fs::path& folder) {
  pwgen::PwProject project;
  project.devices.push_back(device);
  auto file = folder / ("velmora-project-" + std::to_string(::getpid()) + extension);
  pwgen::write_project(project, file);
  auto content = read_text(file);
  fs::remove(file);
  return content;
}

}  // namespace

TEST_F(FileEndpoints, RefuseFilesWithTooManyAttributesOnAnElementWithTheDeviceLayersMessage) {
  std::string too_many = "more than 256 attributes on the element ";
  // In the parameter document inside the project's data stream.
  auto device = pwgen::sample_device("SIGO_AA");
  // The oversized element sits in an added channel, so the outer project file itself has no such
  // element. The limit therefore has to be applied again when the inner document is parsed.
  device.channels.push_back({"CH_X", {{"PARA_X", {{"X", "", with_many_attributes("<Variable/>", "<Variable")}}}}});
  struct Row {
    const char* what;
    std::string device;
    std::string filename;
    std::string content;
    // The shared ending names the element and line. What precedes it tells the layer: nothing for
    // a configuration file, the client's file name for the .pw4, the device for the inner
    // document.
    std::string message;
  } rows[] = {
      {"configuration file", "zr", "relay.xml",
       with_many_attributes(saved("zr", get(device_path("zr"))->body), "<TimeRelay"), too_many + "<TimeRelay>, line 2"},
      {".pw4 project", "sigo_aa", "plant.pw4",
       with_many_attributes(project_text(".pw4", pwgen::sample_device("SIGO_AA"), temp_.parent_path()), "<PWProject"),
       "ERROR 305: Reading of pw4/pw5-file failed. Reason: plant.pw4: " + too_many + "<PWProject>, line 2"},
      {"document in a .pw5 project", "sigo_aa", "plant.pw5", project_text(".pw5", device, temp_.parent_path()),
       "ERROR 305: Reading of pw4/pw5-file failed. Reason: The parameter document of the device SIGO_AA is not "
       "well-formed XML: " + too_many + "<Variable>, line 221"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto res = load(row.device, row.filename, row.content);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(body_json(res), error_json(400, row.message));
  }
  EXPECT_TRUE(left_on_disk().empty());
}

namespace {

// Fewer workers than the test sends uploads, and one file work thread.
class FileWork : public FileEndpoints {
 protected:
  // With two workers, eight uploads that each held one while waiting would leave none for the
  // relay read. With a single file work thread, one blocked task holds up all the others.
  void configure(web::ServiceOptions& options) override {
    options.http.workers = 2;
    options.file_threads = 1;
  }
};

}  // namespace

TEST_F(FileWork, UploadsWaitingForTheFileWorkHoldNoWorkerAndARelayReadIsAnsweredMeanwhile) {
  sim::Simulator relay(sim::config_for("ZR"));
  // Built before the file work thread is blocked, so that the preparation can't end up waiting for
  // it.
  auto many = with_many_attributes(saved("zr", get(device_path("zr"))->body), "<TimeRelay");

  // The file work thread is taken until the read has been answered.
  std::latch taken(1);
  std::promise<void> release;
  struct Release {
    // A reference, so the promise has to outlive this object; it is declared first and therefore
    // destroyed last.
    std::promise<void>& promise;
    bool done = false;
    void operator()() {
      // A second set_value on a promise throws. exchange returns the old flag while setting it, so
      // the explicit call below releases the thread and the destructor then does nothing.
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~Release() { (*this)(); }
  } let_go{release};
  // The shared future is held by the lambda itself and, unlike a plain future, keeps the lambda
  // copyable. The latch is captured by reference and used only before the wait.
  service().context().post_file_work([&taken, released = release.get_future().share()] {
    taken.count_down();
    released.wait();
  });
  // Without this wait an upload could reach the file work thread before the blocking task and be
  // answered too early.
  taken.wait();

  constexpr int kUploads = 8;
  std::vector<std::future<httplib::Result>> uploads;
  uploads.reserve(kUploads);
  // Each load() blocks until its answer comes, so each needs a thread of its own. launch::async
  // guarantees that it starts at once and is not deferred until get().
  for (int i = 0; i < kUploads; ++i)
    uploads.push_back(std::async(std::launch::async, [&] { return load("zr", "relay.xml", many); }));
  // Every upload is in: its file lies whole in the upload folder.
  auto arrived = [&] {
    // A file still being received is shorter than the content sent, so comparing sizes counts only
    // complete ones.
    int whole = 0;
    for (const auto& e : fs::directory_iterator(base_.path() / "spool"))
      if (e.is_regular_file() && e.file_size() == many.size()) ++whole;
    return whole;
  };
  // Waits up to about ten seconds. The assertion that follows makes sure all eight uploads are
  // waiting before the read is tried.
  for (int i = 0; i < 1000 && arrived() < kUploads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(arrived(), kUploads);

  auto read = get(with_port(device_path("zr", "read/"), relay.port()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200) << read->body;
  // A wait of zero seconds only asks for the state: timeout means the upload is still unanswered,
  // so the read really did overtake all of them.
  for (auto& upload : uploads) EXPECT_EQ(upload.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  let_go();
  for (auto& upload : uploads) {
    // get() waits for the answer, and the single file work thread now takes the uploads in turn.
    // Each must end in the ordinary refusal, which shows that none was lost while waiting.
    auto res = upload.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(body_json(res), error_json(400, "more than 256 attributes on the element <TimeRelay>, line 2"));
  }
  EXPECT_TRUE(disk_clears());
}
