// The base of the models that take their own XML file or a PACTware project.
#include <sys/stat.h>

#include "common/errors.hpp"
#include "devices/hart_pw_devices.hpp"
#include "pw_test_support.hpp"
#include "tools/pwgen/pw_project.hpp"

namespace velmora::devices {
namespace {

namespace fs = std::filesystem;
using pwtest::TempDir;
using pwtest::failure_text;

// Both descriptions live at namespace scope because models are built from references to them and
// the failure table below stores their addresses.
const DeviceInfo kInfo{"SIGO_AA", "SIGO_AA", 1, ""};
// A schema that does not exist: the id check must fail before validation is tried.
const DeviceInfo kInfoWithSchema{"SIGO_AA", "SIGO_AA", 1, "tst/no_such_schema/none.xsd"};

// A model that records what the loads hand it.
class ProjectModel : public HartPwDevices {
 public:
  explicit ProjectModel(std::optional<std::filesystem::path> path, const DeviceInfo& info = kInfo)
      : HartPwDevices(info, nullptr, std::move(path)) {}
  // The target of a converted project. The counter is raised after the harvest, so a parameter
  // that is not found throws and leaves project_loads at 0.
  void old_xml_to_param(const XmlDocument& tree) override {
    minimum = harvest_single_val("PARA_IN", "BA", "Minimum input", tree);
    ++project_loads;
  }
  // The target of the model's own XML file. file_id stays without a value if the root has no id
  // attribute.
  void xml_to_param(const XmlDocument& tree) override {
    file_id = tree.root().attribute("id");
    ++file_loads;
  }
  std::optional<std::string> minimum, file_id;
  int project_loads = 0, file_loads = 0;
};

// A model with a unit table of its own, which lacks the codes 58 and 39.
class TlsLikeModel : public HartPwDevices {
 public:
  TlsLikeModel() : HartPwDevices(kInfo, nullptr) {}
  const CodeTable& unit_codes() const override {
    // Static, because the function returns a reference that has to outlive the call.
    static const CodeTable own{{32, "°C"}, {33, "F"}, {37, "Ohm"}, {57, "%"}};
    return own;
  }
};

class PwDeviceLoading : public ::testing::Test {
 protected:
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before a test loads the file. Writing the same name again replaces the old content.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  TempDir dir;
};

TEST_F(PwDeviceLoading, AProjectInAnyLetterCaseIsConvertedAndHandedToTheProjectConversion) {
  pwgen::PwProject project;
  project.devices = {pwgen::sample_device("SIGO_AA")};
  // The extension alone tells a project from an XML file, so the mixed spellings "PW4" and "Pw5"
  // have to lead to the project conversion as well.
  pwgen::write_pw4(project, dir / "p.PW4");
  pwgen::write_pw5(project, dir / "p.Pw5");
  for (const char* name : {"p.PW4", "p.Pw5"}) {
    // A new model for each file starts its counters at 0, so a count of 1 means exactly one
    // hand-over.
    ProjectModel model(dir / name);
    model.load_config();
    EXPECT_EQ(model.project_loads, 1) << name;
    EXPECT_EQ(model.file_loads, 0);
    // The value comes out of the converted document, which shows that the model received the
    // formatted result with names and value attributes, not the raw project.
    EXPECT_EQ(model.minimum, "4.0");
  }
}

TEST_F(PwDeviceLoading, AnXmlFileOfAnotherModelWarnsAndStillLoads) {
  // "SIGO_AALS" begins with the selected type and still warns, so the whole id is compared, not
  // its beginning. A root without an id is reported as "None".
  struct Case {
    std::string root;
    std::string warning;
  } cases[] = {
      {"<Device id=\"SIGO_AA\"/>", ""},
      {"<Device id=\"SIGO_AALS\"/>",
       "WARNING: Device-ID from XML \"SIGO_AALS\" differs from Type of selected device: \"SIGO_AA\". XML-file is "
       "intended for different device, even though it may work to write it.\n"},
      {"<Device/>",
       "WARNING: Device-ID from XML \"None\" differs from Type of selected device: \"SIGO_AA\". XML-file is intended "
       "for different device, even though it may work to write it.\n"},
  };
  for (const auto& c : cases) {
    write("config.xml", c.root);
    ProjectModel model(dir / "config.xml");
    ::testing::internal::CaptureStderr();
    model.load_config();
    // The complete error output is compared, so a matching id must print nothing at all.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
    // The difference is only a warning: the file is handed to the model in all three cases.
    EXPECT_EQ(model.file_loads, 1);
    EXPECT_EQ(model.project_loads, 0);
  }
}

TEST_F(PwDeviceLoading, EveryParseFailureOnEitherPathIsFileError305WithItsReason) {
  write("broken.xml", "<Device id=\"SIGO_AA\">");
  pwgen::PwProject other;
  // An intact project that holds only another device, so the failure comes from the search for
  // SIGO_AA and not from reading the file.
  other.devices = {pwgen::sample_device("SIGO_TA")};
  pwgen::write_pw5(other, dir / "other.pw5");
  pwgen::PwProject damaged;
  damaged.devices = {pwgen::sample_device("SIGO_AA")};
  pwgen::write_pw5(damaged, dir / "damaged.pw5");
  // The length is given explicitly because the bytes contain zeros, at which a plain C string
  // would end. The 11 bytes are one short of six 16-bit units, and the expected message reports
  // this count.
  pwtest::replace_data_streams(dir / "damaged.pw5", std::string("\x93\xB2\x00\x00<\0?\0x\0\0", 11));
  // The reason is the beginning of the text behind the common prefix. For broken.xml it stops
  // after the file name and colon, since the rest is the wording of the XML parser.
  struct Case {
    std::filesystem::path path;
    const DeviceInfo* info;
    std::string reason;
  } cases[] = {
      {dir / "missing.xml", &kInfoWithSchema, "No such file or directory: '" + (dir / "missing.xml").string() + "'"},
      {dir / "broken.xml", &kInfo, (dir / "broken.xml").string() + ": "},
      {dir / "other.pw5", &kInfo,
       "No data found in .pw-file for the device SIGO_AA. Please select a pw5-file containing data for your device."},
      {dir / "missing.pw4", &kInfo, "No such file or directory: '" + (dir / "missing.pw4").string() + "'"},
      {dir / "damaged.pw5", &kInfo,
       "The device data stream of SIGO_AA is not valid UTF-16: odd number of bytes (11), the last one is half a code "
       "unit"},
  };
  for (const auto& c : cases) {
    ProjectModel model(c.path, *c.info);
    try {
      model.load_config();
      // Only a load without any exception gets here, so a case cannot pass by silently succeeding.
      ADD_FAILURE() << c.path << " loaded";
    } catch (const FileError& e) {
      EXPECT_EQ(e.error_code(), 305);
      // One prefix and one code cover both routes, so a broken XML file is reported with the
      // pw4/pw5 wording too.
      std::string expected = "ERROR 305: Reading of pw4/pw5-file failed. Reason: " + c.reason;
      // Cutting the message to the expected length accepts whatever follows it, but a shorter
      // message still fails.
      EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
    }
  }
}

// A device node, a FIFO or a folder is no file to convert: the I/O error it is (command line
// 303), found without opening it, not a conversion failure.
TEST_F(PwDeviceLoading, PathsThatCanNeverBeFilesAreRefusedBeforeAnyConversion) {
  // Asserted because the loop below needs the pipe; without it the path would merely be missing,
  // which is a different failure.
  ASSERT_EQ(::mkfifo((dir / "pipe.pw5").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "folder.pw4");
  // Opening a FIFO for reading waits for a writer, and /dev/zero never reaches an end, so a load
  // that opened either would hang. The folder shows that a project extension does not exempt a
  // path from the check.
  for (const std::filesystem::path& path : {dir / "pipe.pw5", dir / "folder.pw4", std::filesystem::path("/dev/zero")}) {
    ProjectModel model(path);
    EXPECT_EQ(failure_text([&] { model.load_config(); }), "'" + path.string() + "' is not a regular file");
    EXPECT_THROW(model.load_config(), IoError);
    // The counters only go up, so a sum of 0 means that neither conversion was reached in either
    // of the two loads.
    EXPECT_EQ(model.project_loads + model.file_loads, 0);
  }
}

TEST_F(PwDeviceLoading, TheBaseHasNoProjectConversionOfItsOwn) {
  HartPwDevices base(kInfo, nullptr);
  XmlDocument tree = XmlDocument::parse_string("<FDT/>");
  // The base version only throws. A model that is to accept projects has to override it, as
  // ProjectModel does.
  EXPECT_EQ(failure_text([&] { base.old_xml_to_param(tree); }), "Wrong execution level.");
  EXPECT_THROW(base.old_xml_to_param(tree), NotImplementedError);
}

TEST(PwDeviceUnits, UnitCodesOfTheModelTableGiveCodeAndText) {
  HartPwDevices base(kInfo, nullptr);
  TlsLikeModel tls;
  // An empty text means that the code is not in the table of that model. Code 58 is known to the
  // base but not to TlsLikeModel, and 40 is known to neither.
  struct Case {
    std::int64_t code;
    const char* base_text;
    const char* tls_text;
  } cases[] = {
      {58, "58 (V)", ""}, {32, "32 (°C)", "32 (°C)"}, {39, "39 (mA/A)", ""}, {33, "33 (F)", "33 (F)"},
      {37, "37 (Ohm)", "37 (Ohm)"}, {57, "57 (%)", "57 (%)"}, {40, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base._get_unit_code_and_str(c.code), c.base_text);
    // The lookup is inherited and reads the table through the virtual unit_codes(), so overriding
    // that one function is enough to change the result.
    EXPECT_EQ(tls._get_unit_code_and_str(c.code), c.tls_text);
  }
  // The table above has six codes with a base text, so this size means that they are the entire
  // base table.
  EXPECT_EQ(HartPwDevices::UNIT_CODES.size(), 6u);
}

// ---- Harvesting --------------------------------------------------------------------------------

class Harvesting : public ::testing::Test {
 protected:
  // The repeated names are deliberate. Of the three PARA_IN groups the first lacks BA, the second
  // holds it with 4.0 and the third with 9.0. PARA_OUT exists only as an element name, and in
  // Relay 2 two variables share the name Hold but not the id.
  XmlDocument tree = XmlDocument::parse_string(R"(<FDT>
  <Device>
    <Channel name="Input">
      <Group name="PARA_IN"><Variable name="Other" id="X" value="0"/></Group>
      <Group name="PARA_IN">
        <Variable name="Minimum input" value="4.0" id="BA" unit="mA"/>
        <Variable name="Sensor" value="2" id="SENSOR" unit="enum" string="PT100"/>
        <Variable name="Order number" value="17" id="DEV_ORDERNO"/>
      </Group>
      <Group name="PARA_IN"><Variable name="Minimum input" value="9.0" id="BA"/></Group>
      <PARA_OUT><Variable name="Mode" id="M" value="5"/></PARA_OUT>
      <Group name="Nested"><Inner name="PARA_DEEP"/><Variable name="Deep" id="D" value="deep"/></Group>
    </Channel>
    <Channel name="Relay 1"><Group name="PARA_RELAY"><Variable name="Hold" id="HOLD" value="1"/></Group></Channel>
    <Channel name="Relay 2">
      <Group name="PARA_RELAY"><Variable name="Hold" id="SOMETHING_ELSE" value="0"/></Group>
      <Group name="PARA_RELAY"><Variable name="Hold" id="HOLD" value="1"/></Group>
    </Channel>
  </Device>
</FDT>)");
};

TEST_F(Harvesting, SingleValuesComeFromTheFirstGroupInDocumentOrderThatHoldsTheParameter) {
  // An attribute that the found parameter lacks gives no value, as for the string of BA. This
  // differs from a parameter that is not found, which throws.
  struct Case {
    const char *group, *id, *name, *wanted;
    std::optional<std::string> result;
  } cases[] = {
      {"PARA_IN", "BA", "Minimum input", "value", "4.0"},
      {"PARA_IN", "BA", "Minimum input", "unit", "mA"},
      {"PARA_IN", "BA", "Minimum input", "string", std::nullopt},
      {"PARA_IN", "SENSOR", "Sensor", "string", "PT100"},
      {"PARA_IN", "DEV_ORDERNO", "Order number", "unit", std::nullopt},
      {"Nested", "D", "Deep", "value", "deep"},
  };
  // For BA the search passes over the first PARA_IN group, which does not contain it, and stops at
  // the second, so the result is 4.0 and never 9.0.
  for (const auto& c : cases)
    EXPECT_EQ(HartPwDevices::harvest_single_val(c.group, c.id, c.name, tree, c.wanted), c.result) << c.id << c.wanted;
}

TEST_F(Harvesting, ComparisonsAreExactAndOnAttributesOnly) {
  // Each row changes one part of a request that would otherwise succeed, so a looser comparison of
  // that part would return a value and fail the test.
  struct Case {
    const char *group, *id, *name, *wanted;
  } cases[] = {
      {"PARA_IN", "BA", "minimum input", "value"},   // letter case counts
      {"PARA_IN", "BA", "Minimum input ", "value"},  // blanks count
      {"para_in", "BA", "Minimum input", "value"},
      {"PARA_IN", "ba", "Minimum input", "value"},
      {"PARA_IN", "SENSOR", "Minimum input", "value"},  // id and name belong to different parameters
      {"PARA_OUT", "M", "Mode", "value"},              // an element name is no group name
      {"PARA_IN", "BA", "Minimum input", "id"},        // only value, unit or string are handed out
  };
  for (const auto& c : cases) {
    // The message names only the parameter, not the group or the attribute asked for, so the
    // request is printed alongside a mismatch.
    EXPECT_EQ(failure_text([&] { HartPwDevices::harvest_single_val(c.group, c.id, c.name, tree, c.wanted); }),
              std::string("Couldn't find the value for ") + c.name + " in pactware-xml-structure file.")
        << c.group << "/" << c.id << "/" << c.name << "/" << c.wanted;
  }
  EXPECT_THROW(HartPwDevices::harvest_single_val("PARA_IN", "BA", "x", tree), ValueError);
}

TEST_F(Harvesting, RelayValuesFollowChannelGroupAndNameWithoutTheId) {
  EXPECT_EQ(HartPwDevices::harvest_relay_val("Relay 1", "PARA_RELAY", "Hold", tree), "1");
  // The first match in document order, whatever its id.
  EXPECT_EQ(HartPwDevices::harvest_relay_val("Relay 2", "PARA_RELAY", "Hold", tree), "0");
  // As with single values, a missing attribute of a relay that was found gives no value instead of
  // an exception.
  EXPECT_EQ(HartPwDevices::harvest_relay_val("Relay 2", "PARA_RELAY", "Hold", tree, "unit"), std::nullopt);
  // The last request names a channel and a group that both exist, but PARA_IN lies in the channel
  // Input. The group has to be inside the named channel.
  for (auto [channel, group, name] : {std::tuple{"Relay 3", "PARA_RELAY", "Hold"}, {"relay 1", "PARA_RELAY", "Hold"},
                                      {"Relay 1", "PARA_IN", "Hold"}}) {
    // Copies: clang 14 cannot capture structured bindings.
    EXPECT_EQ(failure_text([&, channel = channel, group = group, name = name] {
                HartPwDevices::harvest_relay_val(channel, group, name, tree);
              }),
              std::string("Couldn't find the value for ") + name + " in pactware-xml-structure file.");
  }
}

}  // namespace
}  // namespace velmora::devices
