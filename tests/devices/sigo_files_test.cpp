// The SIGO family's files and projects: the schemas of the eight models that have one, and
// loading converted PACTware projects of both formats.
#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.hpp"
#include "devices/sigo/sigo_devices.hpp"
#include "sigo_model_cases.hpp"
#include "test_files.hpp"
#include "test_support.hpp"
#include "tools/pwgen/pw_project.hpp"

using namespace velmora;
using namespace velmora::devices::sigo;
using namespace velmora::testing;
namespace fs = std::filesystem;

namespace {

// Runs `action` and returns what it wrote to the error stream.
std::string stderr_of(const std::function<void()>& action) {
  ::testing::internal::CaptureStderr();
  // A throwing action must still end the capture, because GoogleTest allows only one stderr
  // capturer at a time and aborts on a second. The captured text is dropped then and the exception
  // passed on, so a caller gets either the text or the exception.
  try {
    action();
  } catch (...) {
    ::testing::internal::GetCapturedStderr();
    throw;
  }
  return ::testing::internal::GetCapturedStderr();
}

// Returns the message of the std::exception that `action` throws, or an empty text when it throws
// none, which lets a table of cases use "" for success. Anything not derived from std::exception
// passes through.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

class SigoFiles : public TempDirTest {
 protected:
  // The file the model writes after reading the in-memory device.
  fs::path file_of(const SigoModelCase& model) {
    // Named after the model, so the files of several models can lie side by side in the test's
    // folder. Asking for the same model again reads from a fresh device and writes to the same
    // path.
    fs::path file = dir / (model.identifier + ".xml");
    FakeSigoDevice device = model.fake();
    model.with_device(device, file)->read();
    return file;
  }
  // A model's file with one text replaced, loaded by the model without a port.
  std::string load_changed(const SigoModelCase& model, const std::string& from, const std::string& to) {
    // Each call starts from a newly read file of the model, so replacements don't add up over the
    // cases of a table.
    fs::path changed = write("changed.xml", replace_once(read_file(file_of(model)), from, to));
    auto sigo = model.without_port(changed);
    std::string failure;
    // The order of nesting counts: failure_of swallows the exception inside, so stderr_of returns
    // normally and its text survives. The other way round, a failed load would lose its warnings.
    // The check below thus holds for loads that fail as well as for those that succeed.
    std::string warnings = stderr_of([&] { failure = failure_of([&] { sigo->load_config(); }); });
    EXPECT_EQ(warnings, "");
    return failure;
  }
};

TEST_F(SigoFiles, EachSchemaAcceptsItsModelsFileAndRefusesTheOtherLayouts) {
  std::vector<std::pair<std::string, fs::path>> files;
  // The files exist before the first schema is tried, so each schema meets each layout: nine
  // models and eight schemas make 72 validations, 8 accepted and 64 refused.
  for (const auto& model : sigo_model_cases()) files.emplace_back(model.identifier, file_of(model));
  for (const auto& model : sigo_model_cases()) {
    auto sigo = model.without_port();
    auto schema = sigo->XSD_FILE_PATH();
    // KORU_TA has no schema to try, yet its file stays in the list and the eight other schemas
    // must refuse it.
    if (model.identifier == "KORU_TA") {
      EXPECT_FALSE(schema.has_value());
      continue;
    }
    ASSERT_TRUE(schema.has_value()) << model.identifier;
    // The character at index 4, the underscore, is left out and the rest put in lower case:
    // SIGO_TA gives "SIGO" + "TA", so the path is tst/sigota_config_files/sigota_template.xsd
    // below the root directory.
    EXPECT_EQ(schema->lexically_relative(root_directory()).string(),
              "tst/" + to_lower(model.identifier.substr(0, 4) + model.identifier.substr(5)) + "_config_files/" +
                  to_lower(model.identifier.substr(0, 4) + model.identifier.substr(5)) + "_template.xsd");
    for (const auto& [identifier, file] : files) {
      SCOPED_TRACE(model.identifier + " schema, " + identifier + " file");
      if (identifier == model.identifier)
        EXPECT_NO_THROW(devices::Device::validate_xml(file, *schema));
      else
        EXPECT_THROW(devices::Device::validate_xml(file, *schema), SchemaError);
    }
  }
}

TEST_F(SigoFiles, SchemasLeaveValuesToTheVariablesChecks) {
  // The cases show which layer decides. Other capitals, a plus sign, or blanks and an exponent in
  // a number still load, so a schema pattern that forbids them would break these files. Values out
  // of range or outside a list fail in the variable's own check, whose limits depend on the model:
  // filterLevel 9 is refused by SIGO_TA, while 11 loads in SIGO_TLSA.
  struct Case {
    const char* model;
    std::string from, to;
    std::string failure;  // empty: loads
  } cases[] = {
      {"SIGO_TA", "mode=\"PT100 3-wire\"", "mode=\"pt100 3-WIRE\"", ""},
      {"SIGO_TA", "minimum=\"0.0\"", "minimum=\" 1e3 \"", ""},
      {"SIGO_TA", "filterLevel=\"2\"", "filterLevel=\"+2\"", ""},
      {"SIGO_TA", "a=\"NaN\"", "a=\"nan\"", ""},
      {"SIGO_TLS", "alarm=\"true\"", "alarm=\"TRUE\"", ""},
      {"SIGO_TLS", "switchingBehaviour=\"limit\"", "switchingBehaviour=\"LIMIT\"", ""},
      {"SIGO_TA", "filterLevel=\"2\"", "filterLevel=\"9\"", "Value has to be lower than upper bound 5, but is 9"},
      {"SIGO_TLSA", "filterLevel=\"2\"", "filterLevel=\"11\"", ""},
      {"SIGO_TA", "unit=\"°C\"", "unit=\"K\"",
       "Value \"K\" not in dict of allowed values: {32: '°C', 33: 'F', 37: 'Ohm', 39: 'mA/A', 57: '%', 58: 'V'}. "
       "Check if value is correct."},
      {"SIGO_AA", "mode=\"Current (mA)\"", "mode=\"current (ma) support POINTS\"", ""},
      {"SIGO_AALS", "mode=\"Current (mA)\"", "mode=\"Current (mA) Support points\"", ""},
      {"SIGO_ALSA", "minimumOutput=\"4.0\"", "minimumOutput=\"-11\"",
       "Value has to be higher or same than lower bound -10.0, but is -11.0"},
      {"SIGO_AASP", "minimumOutput=\"4.0\"", "minimumOutput=\"four\"", "could not convert string to float: 'four'"},
      {"SIGO_TA", "coldJunctionCompensation=\"0\"", "coldJunctionCompensation=\"2\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + ": " + c.to);
    // The whole text is compared, so a refusal by the schema in place of the variable would show
    // up as a different message.
    EXPECT_EQ(load_changed(sigo_model_case(c.model), c.from, c.to), c.failure);
  }
}

TEST_F(SigoFiles, AFileForAnotherModelWarnsAndItsOwnSchemaDecides) {
  const auto& aa = sigo_model_case("SIGO_AA");
  const auto& aals = sigo_model_case("SIGO_AALS");
  auto reader = aals.without_port(file_of(aa));
  ::testing::internal::CaptureStderr();
  // One call gives both results: the warning about the id goes out first and doesn't stop the
  // load, then the schema refuses the layout.
  EXPECT_THROW(reader->load_config(), SchemaError);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: Device-ID from XML \"SIGO_AA\" differs from Type of selected device: \"SIGO_AALS\". XML-file is "
            "intended for different device, even though it may work to write it.\n");

  // The same layout under another id loads after the warning.
  const auto& ta = sigo_model_case("SIGO_TA");
  // Only the id attribute changes, so the layout is still that of SIGO_TA and its schema accepts
  // the file: the schema doesn't tie a file to one id.
  fs::path other_id = write("other.xml", replace_once(read_file(file_of(ta)), "id=\"SIGO_TA\"", "id=\"SIGO_AA\""));
  auto loader = ta.without_port(other_id);
  EXPECT_NE(stderr_of([&] { loader->load_config(); }).find("Device-ID from XML \"SIGO_AA\""), std::string::npos);
}

TEST_F(SigoFiles, MissingFileIsAProjectReadingError) {
  auto sigo = sigo_model_case("SIGO_TA").without_port(dir / "missing.xml");
  EXPECT_THROW(sigo->load_config(), FileError);
  // Loading again on the same object fails as the first attempt did. Only the start of the message
  // is fixed; the reason after it is left open.
  EXPECT_TRUE(failure_of([&] { sigo->load_config(); }).starts_with("ERROR 305: Reading of pw4/pw5-file failed. Reason: "));
}

// ---- Converted PACTware projects -------------------------------------------------------------

class EverySigoModelProject : public TempDirTest, public ::testing::WithParamInterface<SigoModelCase> {};

TEST_P(EverySigoModelProject, WritesAndConvertsProjectsOfBothFormats) {
  const auto& model = GetParam();
  pwgen::PwProject project;
  // The model's device stands second, behind one of another kind, so a loader that simply took the
  // first device of a project would fail here.
  project.devices = {pwgen::sample_device("VEGAPULS 61"), pwgen::sample_device(model.identifier)};
  for (const char* extension : {".pw5", ".pw4"}) {
    SCOPED_TRACE(extension);
    fs::path file = dir / (std::string("project") + extension);
    pwgen::write_project(project, file);
    // A new device for each format starts with an empty request list, so the commands of the .pw5
    // run can't mix with those of the .pw4 run.
    FakeSigoDevice device = model.fake();
    auto writer = model.with_device(device, file);
    writer->write();
    std::vector<int> sent;
    // Request 0 is the 141 query sent while the model is constructed, before write() is called, so
    // counting starts behind it. What remains must equal the list used for writing the model's own
    // XML file: the source format makes no difference to the commands or their order.
    for (std::size_t i = 1; i < device.requests.size(); ++i) sent.push_back(device.requests[i].command);
    EXPECT_EQ(sent, model.writes);
    // Message, tag and descriptor filled with blanks, date and order number from the project.
    EXPECT_EQ(writer->telegram<hart::HartTelegram12And17>("HartTelegram12And17").message.text(),
              "SIGO CONFIGURED BY PACTWARE     ");
    // The tag is filled to 8 characters and the descriptor to 16: "TT-101" gets 2 blanks, "BOILER
    // INLET" gets 4. The blanks are part of the value and of the comparison.
    auto& identification = writer->telegram<hart::HartTelegram13And18>("HartTelegram13And18");
    EXPECT_EQ(identification.tag.text(), "TT-101  ");
    EXPECT_EQ(identification.descriptor.text(), "BOILER INLET    ");
    EXPECT_EQ(identification.date.date(), (Date{2021, 8, 24}));
    EXPECT_EQ(writer->telegram<hart::HartResponse16>("HartResponse16").assembly_nr.as_int(), 123456);

    // Converting needs no port. The path given at construction is the source, and save_xml gets a
    // target of its own, so the project file is not the one written.
    auto converter = model.without_port(file);
    converter->load_config();
    converter->save_xml(dir / "converted.xml");
    EXPECT_TRUE(fs::exists(dir / "converted.xml"));
  }
}

INSTANTIATE_TEST_SUITE_P(SigoFamily, EverySigoModelProject, ::testing::ValuesIn(sigo_model_cases()), case_name);

// ---- What single models take from projects ----------------------------------------------------

class SigoProjects : public TempDirTest {
 protected:
  // Loads a sample project of the model with some displayed values changed.
  std::unique_ptr<SigoDevices> load(const std::string& identifier,
                                    const std::vector<std::pair<std::string, std::string>>& values,
                                    const std::vector<std::string>& removed = {}) {
    // Changes are made first and removals second, so a path in both lists ends up missing.
    // Exceptions from loading reach the caller, which lets a test wrap the whole call in
    // failure_of.
    pwgen::PwDevice device = pwgen::sample_device(identifier);
    for (const auto& [path, value] : values) {
      // A path is channel/group/parameter and needs both slashes. In "CH_IN/PARA_IN/Sensor" a is 5
      // and b is 13, which gives "CH_IN", then 13 - 5 - 1 = 7 characters "PARA_IN", then "Sensor".
      auto a = path.find('/'), b = path.rfind('/');
      pwgen::set_value(device, path.substr(0, a), path.substr(a + 1, b - a - 1), path.substr(b + 1), value);
    }
    for (const auto& path : removed) {
      auto a = path.find('/'), b = path.rfind('/');
      pwgen::remove_parameter(device, path.substr(0, a), path.substr(a + 1, b - a - 1), path.substr(b + 1));
    }
    pwgen::PwProject project;
    project.devices = {device};
    fs::path file = dir / "project.pw5";
    // Repeated calls in one test write over the same project.pw5; a returned model has already
    // taken its values from it.
    pwgen::write_project(project, file);
    auto sigo = sigo_model_case(identifier).without_port(file);
    sigo->load_config();
    return sigo;
  }
};

TEST_F(SigoProjects, OperationModesFromTheSensorFields) {
  // An empty list of values tests the sample as it is. The parameter is spelled "Sensor" for
  // SIGO_TA and SIGO_TLS but "SENSOR" for the other models here, and the mode texts differ in
  // capitals too ("Support Points" in SIGO_AALS, "Support points" in SIGO_AA), so neither may be
  // unified.
  struct Case {
    const char* model;
    std::vector<std::pair<std::string, std::string>> values;
    std::string mode;
  } cases[] = {
      {"SIGO_TA", {}, "PT100 3-wire"},
      {"SIGO_TA", {{"CH_IN/PARA_IN/Sensor", "12"}, {"CH_IN/PARA_IN/TE_TYPE", "4"}}, "Thermocouple Type K"},
      {"SIGO_TLS", {{"CH_IN/PARA_IN/Sensor", "6"}, {"CH_IN/PARA_IN/SE_CONN3", "0"}}, "Potentiometer (absolut) 3-wire"},
      {"SIGO_AALS", {{"CH_IN/PARA_IN/SENSOR", "4"}}, "Current (mA) Support Points"},
      {"SIGO_AASP", {{"CH_IN/PARA_IN/SENSOR", "3"}}, "Voltage (V)"},
      {"SIGO_AA", {{"CH_IN/PARA_IN/SENSOR", "5"}}, "Current (A) Support points"},
      {"SIGO_ALSA", {{"CH_IN/PARA_IN/SENSOR", "105"}}, "Voltage AC (300V) Support points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.mode);
    EXPECT_EQ(load(c.model, c.values)->operation_mode().to_text(), c.mode);
  }
}

TEST_F(SigoProjects, SigoTaReadsOnlyTheCharacteristicOfItsMode) {
  std::vector<std::pair<std::string, std::string>> points_and_coefficients;
  // Projects count points from 1 and telegrams from 0: IN_P10X = 10 and IN_P10Y = 100 become
  // point(9). The full set of ten points and five coefficients is given because a partly set one
  // is refused.
  for (int i = 1; i <= 10; ++i) {
    points_and_coefficients.emplace_back("CH_IN/PARA_SP/IN_P" + std::to_string(i) + "X", std::to_string(i));
    points_and_coefficients.emplace_back("CH_IN/PARA_SP/IN_P" + std::to_string(i) + "Y", std::to_string(10 * i));
  }
  for (int i = 0; i <= 4; ++i) points_and_coefficients.emplace_back("CH_IN/PARA_POLY/POLY_KOEFF" + std::to_string(i), "0.5");
  struct Case {
    const char* sensor;
    const char* connection;
    bool points, coefficients;
  } cases[] = {{"10", "2", true, false}, {"11", "8", false, true}, {"2", "3", false, false}};
  // Both characteristics are in the project each time, so a NaN can only come from the mode
  // leaving one out. Sensor 10 takes the points, 11 the coefficients and 2 neither. The last point
  // and the last coefficient stand for their sets.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sensor);
    auto values = points_and_coefficients;
    values.emplace_back("CH_IN/PARA_IN/Sensor", c.sensor);
    values.emplace_back("CH_IN/PARA_IN/SE_CONN", c.connection);
    auto ta = load("SIGO_TA", values);
    EXPECT_EQ(std::isnan(ta->sp10telegram.point(9).sup_point_x.as_double()), !c.points);
    EXPECT_EQ(std::isnan(ta->co5telegram->coefficient(4).coefficient.as_double()), !c.coefficients);
  }
  // The other models read their support points whatever the mode.
  auto aa = load("SIGO_AA", points_and_coefficients);
  // The sensor stays at the sample's own setting here; the value is 10 * 10 from the tenth point.
  EXPECT_EQ(aa->sp10telegram.point(9).sup_point_y.as_double(), 100.0);
}

TEST_F(SigoProjects, UnsetSupportPointXBlanksItsY) {
  // Only the y of the second point is given. With no x it is dropped, and since the x-values are
  // then alike in being unset, the load succeeds.
  auto aa = load("SIGO_AA", {{"CH_IN/PARA_SP/IN_P2Y", "7.0"}});
  EXPECT_TRUE(std::isnan(aa->sp10telegram.point(1).sup_point_y.as_double()));
  // One x among ten is a partly set characteristic and fails the load; likewise one coefficient
  // among five below, where Sensor 11 is needed so that SIGO_TA looks at the coefficients at all.
  std::string failure = failure_of([&] { load("SIGO_AA", {{"CH_IN/PARA_SP/IN_P1X", "1.5"}, {"CH_IN/PARA_SP/IN_P1Y", "3"}}); });
  EXPECT_EQ(failure, "Some support-point x-values are nan, but not all. All or no support-points have to be set.");
  failure = failure_of([&] {
    load("SIGO_TA", {{"CH_IN/PARA_IN/Sensor", "11"}, {"CH_IN/PARA_POLY/POLY_KOEFF3", "2"}});
  });
  EXPECT_EQ(failure, "ERROR 401: Some coefficient-values are nan, but not all.All or no coefficients have to be set.");
}

TEST_F(SigoProjects, RelaysFromTheirChannels) {
  // The delay is a whole number in the telegram, so the fraction of 12.7 is cut off and not
  // rounded: 12, not 13.
  auto tls = load("SIGO_TLS", {{"CH_REL1/PARA_RELAY/DELAY_ON", "12.7"}, {"CH_REL1/PARA_RELAY/HOLD", "1"}});
  auto& relay_1 = tls->telegram<SigoTelegramLimitSwitch>("SigoTelegramLimitSwitch0");
  EXPECT_EQ(relay_1.switch_behaviour.to_text(), "limit");
  EXPECT_EQ(relay_1.switch_on_delay.as_int(), 12);
  EXPECT_TRUE(relay_1.flag("alarm"));
  EXPECT_TRUE(relay_1.flag("hold"));
  EXPECT_FALSE(relay_1.flag("inversion"));
  EXPECT_EQ(relay_1.threshold_1_or_tendency_time.as_double(), 80.0);
  // Telegram names count relays from 0, so this is the second relay. Its fields have two roles:
  // under "tendency falling" the first holds the time 10.0 and the hysteresis field the tendency
  // value 2.5, whereas for the "limit" relay above the first is the threshold 80.0.
  auto& relay_2 = tls->telegram<SigoTelegramLimitSwitch>("SigoTelegramLimitSwitch1");
  EXPECT_EQ(relay_2.switch_behaviour.to_text(), "tendency falling");
  EXPECT_EQ(relay_2.threshold_1_or_tendency_time.as_double(), 10.0);
  EXPECT_EQ(relay_2.hysteresis_1_or_tendency_value.as_double(), 2.5);

  // SW_BEHAV 2 selects window mode, where the order of the two thresholds matters; 79.5 is not
  // above the sample's threshold 1.
  std::string failure = failure_of([&] {
    load("SIGO_ALS", {{"CH_REL1/PARA_RELAY/SW_BEHAV", "2"}, {"CH_REL1/PARA_THRES/THRES2", "79.5"}});
  });
  EXPECT_EQ(failure, "ERROR 306: Reading of xml-file failed. Reason: If relay of sigo-device is in mode \"window\", "
                     "threshold 2 has to be bigger than threshold 1.");
}

TEST_F(SigoProjects, TwoOutputsOfTheSplitterFromTheirChannels) {
  // The unchanged sample gives its two outputs different ranges, so swapped channels would show.
  // Unlike the relay telegrams, these names count from 1.
  auto aasp = load("SIGO_AASP", {});
  auto& range_2 = aasp->telegram<SigoTelegramAnalogOutputRangeInfo>("SigoTelegramAnalogOutputRangeInfo2");
  EXPECT_EQ(range_2.analog_output_range_unit_code.to_text(), "V");
  EXPECT_EQ(range_2.analog_output_upper_range_val.as_double(), 10.0);
  EXPECT_EQ(aasp->telegram<SigoTelegram141FailureBehavior>("SigoTelegram141FailureBehavior2").output_mode.to_text(),
            "0 to 10V");
  EXPECT_EQ(aasp->telegram<SigoTelegram141FailureBehavior>("SigoTelegram141FailureBehavior1").output_mode.to_text(),
            "4 to 20mA");
}

TEST_F(SigoProjects, MissingParametersAndWrongValuesAreRefused) {
  // A missing parameter is reported by its readable label and not by its id: removing BA names
  // "Minimum input". The same STDVAL 5 loads in SIGO_TA and is refused by SIGO_TLSA, because the
  // list of choices belongs to the model.
  struct Case {
    const char* model;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> removed;
    std::string failure;
  } cases[] = {
      {"SIGO_TA", {}, {"CH_IN/PARA_IN/BA"}, "Couldn't find the value for Minimum input in pactware-xml-structure file."},
      {"KORU_TA", {}, {"CH_DEVICE/DEV_IDENT/DEV_TAG"},
       "Couldn't find the value for Tag (measuring point id) in pactware-xml-structure file."},
      {"SIGO_TA", {}, {"CH_IN/PARA_IN/SE_CONN3"}, "Couldn't find the value for Mode of connection in pactware-xml-structure file."},
      {"SIGO_TA", {{"CH_DEVICE/DEV_IDENT/DEV_DATE", "someday"}}, {}, "Unknown string format: someday"},
      {"SIGO_TA", {{"CH_OUT/PARA_OUT_ANA/STDVAL", "5"}}, {}, ""},
      {"SIGO_TLSA", {{"CH_OUT/PARA_OUT_ANA/STDVAL", "5"}}, {},
       "Value has to be in choices [1, 2, 3, 4, 6, 7, 8, 9], but is 5"},
      {"SIGO_ALSA", {}, {"CH_IN/PARA_IN/SENSOR"}, "Couldn't find the value for Sensor in pactware-xml-structure file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    EXPECT_EQ(failure_of([&] { load(c.model, c.values, c.removed); }), c.failure);
  }
}
