/*
 * Exercises what the devices share: the XML printer and parser, the saving of a configuration
 * file, text padding, the failures of a device without a link, and the texts of the error classes.
 * A small model writes one telegram value as its whole file, so a save can be followed from the
 * telegram through param_to_xml to the bytes on disk. The save tests work in the fixture's
 * directory and check what a refused save leaves there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/errors.hpp"
#include "common/xml.hpp"
#include "devices/device.hpp"
#include "hart/standard_telegrams.hpp"
#include "test_files.hpp"
#include "test_support.hpp"

using namespace velmora;
using namespace velmora::devices;
namespace fs = std::filesystem;

namespace {

// A model whose file is its message telegram, checked by a tiny schema.
class MessageDevice : public HartDevice {
 public:
  static inline DeviceInfo info{"TEST", "TestDevice", 99, ""};
  explicit MessageDevice(const DeviceInfo& i = info, std::optional<fs::path> path = std::nullopt)
      : HartDevice(i, nullptr, std::move(path)) {
    add_telegram<hart::HartResponse0>("identity");
    // param_to_xml looks the telegram up by this name, so the two strings must agree.
    add_telegram<hart::HartTelegram12And17>("message");
  }
  // Writable, so that a test can make the same device produce a file that its schema refuses.
  std::string root_name = "TestDevice";
  XmlDocument param_to_xml() override {
    XmlDocument doc = XmlDocument::with_root(root_name);
    doc.root().append_child("Message").set_attribute("text", to_text(telegram<hart::HartTelegram12And17>("message").get("message")));
    return doc;
  }
};

}  // namespace

TEST(PrettyPrinter, WritesTheConfigurationFileLayoutByteForByte) {
  XmlDocument doc = XmlDocument::with_root("Root");
  XmlElement root = doc.root();
  root.set_attribute("b", "2");
  root.set_attribute("a", "x&y<z>\"q\"");
  XmlElement group = root.append_child("Group");
  group.append_child("Empty");
  group.append_child("Text").set_text("a < b & c");
  group.append_child("Leaf").set_attribute("val", "1");
  // Attributes keep the order in which they were set, b before a. An element without content
  // closes itself, and one holding only text stays on a single line.
  EXPECT_EQ(prettify_an_xml(root),
            "<?xml version=\"1.0\" ?>\n"
            "<Root b=\"2\" a=\"x&amp;y&lt;z&gt;&quot;q&quot;\">\n"
            "    <Group>\n"
            "        <Empty/>\n"
            "        <Text>a &lt; b &amp; c</Text>\n"
            "        <Leaf val=\"1\"/>\n"
            "    </Group>\n"
            "</Root>\n");
}

TEST(XmlParsing, RefusesExternalEntitiesAndReportsMalformedFiles) {
  const char* xxe =
      R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><r>&x;</r>)";
  // The entity points to a local file, so the parser has to throw instead of putting that file's
  // content in place of &x;.
  EXPECT_THROW(XmlDocument::parse_string(xxe), XmlSyntaxError);
  EXPECT_THROW(XmlDocument::parse_string("<a><b></a>"), XmlSyntaxError);
  EXPECT_THROW(XmlDocument::parse_file("/nonexistent/velmora.xml"), FileNotFoundError);
}

TEST_F(TempDirTest, SaveWritesThroughATemporaryFileAndReplacesTheTarget) {
  MessageDevice device;
  // The five letters come back padded with blanks to the message's full length, which is why the
  // expected attribute ends in blanks.
  device.telegram<hart::HartTelegram12And17>("message").set("message", Value(std::string("HELLO")));
  auto target = dir / "out.xml";
  { std::ofstream(target) << "old"; }
  device.save_xml(target);
  EXPECT_EQ(read_file(target),
            "<?xml version=\"1.0\" ?>\n<TestDevice>\n    <Message text=\"HELLO                           \"/>\n</TestDevice>\n");
}

TEST_F(TempDirTest, SaveIntoAMissingDirectoryIsFileNotFound) {
  MessageDevice device;
  // The save does not create the missing parent directory.
  EXPECT_THROW(device.save_xml(dir / "missing" / "out.xml"), FileNotFoundError);
}

TEST_F(TempDirTest, FileFailingItsSchemaNeverReachesTheTarget) {
  auto xsd = dir / "schema.xsd";
  // The stream is a temporary that closes at the end of this statement, so the schema is complete
  // on disk before a save reads it.
  std::ofstream(xsd) << R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="TestDevice"><xs:complexType><xs:sequence>
    <xs:element name="Message"><xs:complexType><xs:attribute name="text" use="required"/></xs:complexType></xs:element>
  </xs:sequence></xs:complexType></xs:element></xs:schema>)";
  // An absolute schema path stays as it is when joined to the data root.
  DeviceInfo with_schema{"TEST", "TestDevice", 99, xsd.string()};
  MessageDevice device(with_schema);
  auto target = dir / "out.xml";
  device.save_xml(target);  // the valid layout passes
  // The save above proved that the schema accepts the layout, so the failure below can only come
  // from the new root name.
  device.root_name = "Wrong";
  { std::ofstream(target) << "untouched"; }
  EXPECT_THROW(device.save_xml(target), SchemaError);
  EXPECT_EQ(read_file(target), "untouched");
  // The same refusal with no earlier file: nothing may be left under the target's name.
  auto fresh = dir / "fresh.xml";
  EXPECT_THROW(device.save_xml(fresh), SchemaError);
  EXPECT_FALSE(fs::exists(fresh));
}

TEST(HartDevice, WithoutALinkDownloadUploadAndResetFailWith101) {
  MessageDevice device;
  expect_failure<ArgumentError>([&] { device.download(); }, "ERROR 101: Comport parameter is wrong.");
  expect_failure<ArgumentError>([&] { device.upload(); }, "ERROR 101: Comport parameter is wrong.");
  // The model has no reset telegram of this name, and that is what gets reported, not the absent
  // link, though the code is 101 too.
  expect_failure<ArgumentError>([&] { device.reset("counter"); }, "ERROR 101: Unknown reset telegram: counter");
}

TEST(HartDevice, ConvertStringToMaxLengthPadsButNeverCuts) {
  // Two characters and a length of 4 give two blanks at the end.
  EXPECT_EQ(HartDevice::convert_string_to_max_length(Value(std::string("AB")), 4), "AB  ");
  std::string forty(40, 'X');
  // 40 characters exceed the 32 asked for and come back whole, so the result can be longer than
  // the length passed in.
  EXPECT_EQ(HartDevice::convert_string_to_max_length(Value(forty), 32), forty);
}

TEST(BackendError, MessageFallsBackToTheClassName) {
  // With no reason given, the class name takes its place after the code.
  EXPECT_STREQ(ArgumentError(101).what(), "ERROR 101: ArgumentError");
  EXPECT_EQ(FileError(305, "x").message(), "ERROR 305: x");
  EXPECT_EQ(DataError(403, "y").error_code(), 403);
}
