// The nine SIGO family models over an in-memory device: construction, reading, writing,
// measuring, and what each model has of its own.
#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.hpp"
#include "devices/sigo/sigo_devices.hpp"
#include "hart/standard_telegrams.hpp"
#include "sigo_model_cases.hpp"
#include "test_files.hpp"
#include "test_support.hpp"

using namespace velmora;
using namespace velmora::devices::sigo;
using namespace velmora::testing;
using velmora::devices::MeasuredData;
namespace fs = std::filesystem;

namespace {

// A read begins with these commands in this order; a model's own reads follow. Comparisons are of
// whole sequences, so a change of order fails as much as a missing command.
const std::vector<int> kFamilyReads{0, 12, 13, 14, 16, 141};

// `from` skips requests that a test has already accounted for, usually 1 for the 141 query of the
// constructor. A start at or past the end gives an empty list.
std::vector<int> commands_of(const FakeSigoDevice& device, std::size_t from = 0) {
  std::vector<int> out;
  for (std::size_t i = from; i < device.requests.size(); ++i) out.push_back(device.requests[i].command);
  return out;
}

// The order of the elements counts, since the result is compared with the model's layout text:
// names are joined by single blanks, and an element without children gives an empty text.
std::string child_names(const XmlElement& element) {
  std::string out;
  for (const auto& child : element.children()) out += (out.empty() ? "" : " ") + child.name();
  return out;
}

}  // namespace

class EverySigoModel : public TempDirTest, public ::testing::WithParamInterface<SigoModelCase> {};

// Construction itself asks for the dip-switches, so a device in the wrong state is refused before
// a model object exists that could write to it.
TEST_P(EverySigoModel, RefusesActiveDipSwitchesBeforeAnythingElseIsSent) {
  const auto& model = GetParam();
  // Either of the two switch bytes being non-zero is enough for a refusal, so each is tried alone.
  for (const char* switches : {"00 01", "01 00"}) {
    FakeSigoDevice device = model.fake();
    // Replaces the device's answer to this one 141 request: 4 leading bytes, the 2 switch bytes
    // and 14 zeros, 20 bytes in total.
    device.set_read(141, h("19 6E 46 2A"), cat({h("19 6D 46 2A"), h(switches), Bytes(14, 0)}));
    expect_failure<DataError>([&] { model.with_device(device); },
                              "ERROR 402: " + model.identifier +
                                  " has active dip-switches. Device is not in DTM-mode and can't be parametrized. "
                                  "Switch all dip-switches to Off to fix this error.");
    // Must stop the test when it fails, as the next line reads the first request.
    ASSERT_EQ(device.requests.size(), 1u);
    EXPECT_EQ(hex(device.requests[0].data), "19 6E 46 2A");
  }
  // The unchanged device has its switches off. The single 141 seen here is the request that later
  // tests skip by starting at index 1.
  FakeSigoDevice device = model.fake();
  EXPECT_NO_THROW(model.with_device(device));
  EXPECT_EQ(commands_of(device), std::vector<int>{141});
}

TEST_P(EverySigoModel, ReadsIntoItsFileAndWritesTheFileBackInMapOrder) {
  const auto& model = GetParam();
  fs::path file = dir / "device.xml";
  FakeSigoDevice source = model.fake();
  auto reader = model.with_device(source, file);
  reader->read();
  EXPECT_EQ(commands_of(source, 1), joined({kFamilyReads, model.model_reads}));

  // The file is parsed directly, without the model, so an error that the model makes alike in
  // saving and loading can't hide.
  XmlDocument doc = XmlDocument::parse_file(file);
  EXPECT_EQ(doc.root().attribute("id"), model.identifier);
  EXPECT_EQ(child_names(doc.root()), model.layout);
  XmlElement identification = doc.root().child("DeviceIdentification");
  EXPECT_EQ(identification.attribute("date"), "03 March, 2040");
  EXPECT_EQ(identification.attribute("tag"), "TAG     ");
  // 16777215 is 2^24 - 1, the largest number that fits the three bytes of this field.
  EXPECT_EQ(identification.attribute("assemblyNr"), "16777215");

  // Loading and saving again without a device gives the same file.
  auto converter = model.without_port(file);
  // This conversion has no device to ask, so each value must survive the way through text and
  // back. Equality to the byte also fixes number formats, blanks and the order of elements.
  converter->load_config();
  converter->save_xml(dir / "again.xml");
  EXPECT_EQ(read_file(dir / "again.xml"), read_file(file));

  // A second device takes the write, which keeps its requests apart from those of the read and
  // leaves the source's replies for comparison.
  FakeSigoDevice target = model.fake();
  auto writer = model.with_device(target, file);
  writer->write();
  EXPECT_EQ(commands_of(target, 1), model.writes);
  // What was written is what was read: every write's data is the matching read reply's.
  for (const auto& request : target.requests) {
    // Replies are looked up by command and request data. 17 must send back the reply to 12, and 18
    // the reply to 13; 139 belongs to 138 for the number in its first byte. Here `at` throws for a
    // number that was never readable. Commands other than these and 65 are checked only through
    // their order above.
    if (request.command == 17) {
      EXPECT_EQ(request.data, source.reads.at({12, {}}));
    } else if (request.command == 18) {
      EXPECT_EQ(request.data, source.reads.at({13, {}}));
    } else if (request.command == 139) {
      EXPECT_EQ(request.data, source.reads.at({138, {request.data[0]}}));
    }
    // The write is shorter than the read reply: bytes 0 and 3, then bytes 4 to 11 with two 4-byte
    // numbers, 10 bytes altogether. The reply's bytes 1 and 2 are not sent.
    if (request.command == 65) {
      // Output number, unit, upper and lower value of the 63 reply.
      const Bytes& range = source.reads.at({63, {request.data[0]}});
      EXPECT_EQ(request.data, cat({{range[0], range[3]}, Bytes(range.begin() + 4, range.begin() + 12)}));
    }
  }
}

TEST_P(EverySigoModel, MeasuresCurrentVariablesAndStatus) {
  const auto& model = GetParam();
  FakeSigoDevice device = model.fake();
  auto sigo = model.with_device(device);
  // A dry run returns the telegrams that a measurement would use, but no values. The request count
  // stays at 1, the constructor's query, which shows that nothing was sent.
  MeasuredData dry = sigo->get_measured_data(true);
  EXPECT_TRUE(dry.values.empty());
  ASSERT_EQ(dry.telegrams.size(), 2u);
  EXPECT_EQ(dry.telegrams[0]->class_name(), "HartResponse3");
  EXPECT_EQ(device.requests.size(), 1u);

  // These two models expect a status reply of 7 bytes in place of 13, so the device's answer has
  // to be changed before the real measurement.
  bool seven = model.identifier == "SIGO_AALS" || model.identifier == "SIGO_AASP";
  if (seven) device.set_read(140, {}, h("02 01 02 00 01 02 01"));
  MeasuredData data = sigo->get_measured_data();
  EXPECT_EQ(dry.telegrams[1]->class_name(),
            seven ? "SigoTelegramReadDeviceStatusReply7" : "SigoTelegramReadDeviceStatusReply13");
  // Labels and values are joined into one text, so a single comparison covers their order, their
  // names and the way each value is shown.
  std::string shown;
  for (const auto& [label, value] : data.values) shown += label + "=" + to_text(value) + "; ";
  // SIGO_TLS shows no unit for the second and third variable. The codes 39 and 58 are not among
  // the four it accepts (32, 33, 37, 57), and measuring goes on without a failure.
  std::string shared =
      "Current (mA)=12.5; Unit-code PV=32 (°C); Primary variable=25.0; Unit-code SV=" +
      std::string(model.identifier == "SIGO_TLS" ? "" : "39 (mA/A)") +
      "; Secondary variable=0.0; Unit-code TV=" + (model.identifier == "SIGO_TLS" ? "" : "58 (V)") +
      "; Tertiary variable=0.0; Unit-code QV=; Quaternary variable=0.0; ";
  if (seven) {
    EXPECT_EQ(shown, shared +
                         "Measuring range undershoot y=no; Measuring range excess y=yes; Relay - Alarm Measurement "
                         "Range x=deactivated; Relay - Delay=on; Relay - Hold=off; Memory error=no; Relay - "
                         "Switching State=on; ");
  } else {
    EXPECT_EQ(shown, shared +
                         "Measuring range undershoot=no; Measuring range excess=no; Wire break=no; Short-circuit=no; "
                         "Memory error=no; Relay 1 - Alarm=on; Relay 1 - Delay=off; Relay 1 - Hold=off; Relay 1 - "
                         "Switching State=off; Relay 2 - Alarm=off; Relay 2 - Delay=off; Relay 2 - Hold=off; Relay 2 - "
                         "Switching State=off; ");
  }
  // Counting from 1 leaves out the constructor's query. The dry run added nothing, and each of the
  // two telegrams was sent once.
  EXPECT_EQ(commands_of(device, 1), (std::vector<int>{3, 140}));
}

TEST_P(EverySigoModel, WithoutAPortSendsNothingAndRefusesToRead) {
  const auto& model = GetParam();
  ::testing::internal::CaptureStdout();
  // A missing port is no error at construction, only a notice on standard output. It becomes one
  // when a device is needed, as in download(); saving the defaults works without any earlier read.
  auto sigo = model.without_port();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "INFO: No hartprot-object is set for device: " + model.identifier + ", can not send and receive data.\n");
  expect_failure<ArgumentError>([&] { sigo->download(); }, "ERROR 101: Comport parameter is wrong.");
  EXPECT_NO_THROW(sigo->save_xml(dir / "defaults.xml"));
}

INSTANTIATE_TEST_SUITE_P(SigoFamily, EverySigoModel, ::testing::ValuesIn(sigo_model_cases()), case_name);

// ---- SIGO_TA: support points and coefficients by operation mode -----------------------------

TEST(SigoTa, ModeDecidesWhichCharacteristicGoesIntoTheFileAndTheWrite) {
  const auto& model = sigo_model_case("SIGO_TA");
  // In mode 34 neither characteristic is used, in 162 the support points and in 184 the
  // coefficients. No case has both, since the two exclude each other.
  struct Case {
    std::uint8_t mode;
    bool points, coefficients;
  } cases[] = {{34, false, false}, {162, true, false}, {184, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // A plain TEST has no folder of its own, so the process id keeps test processes that run at
    // the same time from sharing a file. The file is removed at the end of each case.
    fs::path file = fs::temp_directory_path() / ("velmora-sigota-mode-" + std::to_string(::getpid()) + ".xml");
    FakeSigoDevice source(0, c.mode);
    model.with_device(source, file)->read();
    XmlDocument doc = XmlDocument::parse_file(file);
    XmlElement input = doc.root().child("Input");
    // The device delivers its characteristics in each mode; the file gets "NaN" for one that the
    // mode doesn't use. Point 9 and coefficient e are the last of their sets.
    EXPECT_EQ(input.child("SupportPoints").child("SupportPoint9").attribute("x"), c.points ? "9.0" : "NaN");
    EXPECT_EQ(input.child("SupportPoints").child("SupportPoint9").attribute("y"), c.points ? "90.0" : "NaN");
    EXPECT_EQ(input.child("PolynomialCoefficients").attribute("e"), c.coefficients ? "5.0" : "NaN");

    FakeSigoDevice target(0, c.mode);
    auto writer = model.with_device(target, file);
    writer->write();
    // Six commands come first in each mode. A characteristic is left out only when the other one
    // is in use: mode 34 sends both (6 + 10 + 5 = 21 commands), 162 only the ten 133 (16), 184
    // only the five 135 (11).
    std::vector<int> expected = joined({{17, 18, 35, 65, 131, 141}});
    if (!c.coefficients) expected = joined({expected, repeated(133, 10)});
    if (!c.points) expected = joined({expected, repeated(135, 5)});
    EXPECT_EQ(commands_of(target, 1), expected);

    // The next read puts the left-out telegrams back, behind those still in the map.
    std::size_t before = target.requests.size();
    writer->download();
    std::vector<int> reads = joined({{0, 12, 13, 14, 16, 141, 63, 130, 141}});
    // A write takes the unused telegrams out of the map, and they come back at its end. After mode
    // 184 the ten support points were out, so 132 now follows 134. After 162 the coefficients
    // return to where they were anyway, and after 34 nothing had been taken out.
    reads = c.coefficients ? joined({reads, repeated(134, 5), repeated(132, 10)})
                           : joined({reads, repeated(132, 10), repeated(134, 5)});
    EXPECT_EQ(commands_of(target, before), reads);
    fs::remove(file);
  }
}

TEST(SigoTa, DeviceWithHalfItsSupportPointsSetCannotBeReadIntoAFile) {
  const auto& model = sigo_model_case("SIGO_TA");
  FakeSigoDevice device(0, 162);
  // 7F C0 00 00 is NaN as a 4-byte float, here for x and y. Points 5 to 9 become unset while 0 to
  // 4 keep their values; mode 162 makes the points count.
  for (std::uint8_t i = 5; i <= 9; ++i)
    device.set_read(132, {i}, cat({{i, 0x05, 0x0A}, h("7F C0 00 00 7F C0 00 00")}));
  fs::path file = fs::temp_directory_path() / ("velmora-sigota-half-" + std::to_string(::getpid()) + ".xml");
  expect_failure<ValueError>(
      [&] { model.with_device(device, file)->read(); },
      "Some support-point x-values are nan, but not all. All or no support-points have to be set.");
  // The check comes before the file is created, so a refused read leaves no partial file behind.
  EXPECT_FALSE(fs::exists(file));
}

TEST(SigoTa, WritingPartlySetCharacteristicsSendsNothing) {
  // Each mode is paired with the characteristic that it uses. The values are spoiled after a
  // complete download, so exactly one entry is unset.
  struct Case {
    std::uint8_t mode;
    std::function<void(SigoDevices&)> spoil;
    std::string failure;
  } cases[] = {
      {162, [](SigoDevices& d) { d.sp10telegram.point(4).sup_point_x.set(Value(NOT_SET)); },
       "Some support-point x-values are nan, but not all. All or no support-points have to be set."},
      {184, [](SigoDevices& d) { d.co5telegram->coefficient(1).coefficient.set(Value(NOT_SET)); },
       "ERROR 401: Some coefficient-values are nan, but not all.All or no coefficients have to be set."},
  };
  for (const auto& c : cases) {
    FakeSigoDevice device(0, c.mode);
    auto sigo = sigo_model_case("SIGO_TA").with_device(device);
    sigo->download();
    c.spoil(*sigo);
    std::size_t before = device.requests.size();
    try {
      // ADD_FAILURE only records the failure and goes on. The catch below takes any
      // std::exception, so the cases are told apart by message and not by type.
      sigo->upload();
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
    // No request was added, so the check covers the whole characteristic before the first telegram
    // goes out and the device isn't left half written.
    EXPECT_EQ(device.requests.size(), before);
  }
}

TEST(KoruTa, WritesSupportPointsInAnyModeWithoutTheCoexistenceError) {
  FakeSigoDevice device(8, 162);
  auto koru = sigo_model_case("KORU_TA").with_device(device);
  koru->download();
  // Makes sure that the points are really set; with unset ones the upload below would prove
  // little.
  EXPECT_FALSE(std::isnan(koru->sp10telegram.point(0).sup_point_x.as_double()));
  // KORU_TA has no coefficient telegram, so code shared by the models must test this pointer
  // before using it.
  EXPECT_EQ(koru->co5telegram, nullptr);
  EXPECT_NO_THROW(koru->upload());
}

// ---- What single models change ---------------------------------------------------------------

TEST(SigoModels, BoundsThatModelsChange) {
  // The first number picks the device type and has to fit the model: 0 for SIGO_TA, 10 for
  // SIGO_ALSA, 2 for SIGO_TLS and 1 for SIGO_AA.
  FakeSigoDevice ta_device(0), alsa_device(10, 18), tls_device(2), aa_device(1);
  auto ta = sigo_model_case("SIGO_TA").with_device(ta_device);
  auto alsa = sigo_model_case("SIGO_ALSA").with_device(alsa_device);
  auto tls = sigo_model_case("SIGO_TLS").with_device(tls_device);
  auto aa = sigo_model_case("SIGO_AA").with_device(aa_device);
  // The field is looked up by name through the base telegram class, so one function serves both
  // models.
  auto filter = [](SigoDevices& d) -> hart::HartVariable& {
    return d.telegram<hart::HartTelegram>("SigoTelegram141InputOperationMode").field("filter_level").variable();
  };
  EXPECT_NO_THROW(filter(*alsa).set(Value(std::int64_t{11})));
  expect_failure<ValueError>([&] { filter(*ta).set(Value(std::int64_t{11})); },
                             "Value has to be lower than upper bound 5, but is 11");
  auto threshold = [](SigoDevices& d) -> hart::HartVariable& {
    return d.telegram<SigoTelegramLimitSwitch>("SigoTelegramLimitSwitch1").threshold_2;
  };
  // 10000.5 lies just outside the limit of 10000.0. Each limit is tried on a model that has it and
  // on one that doesn't, so moving it into the common code would fail the second check.
  expect_failure<ValueError>([&] { threshold(*alsa).set(Value(10000.5)); },
                             "Value has to be lower than upper bound 10000.0, but is 10000.5");
  EXPECT_NO_THROW(threshold(*tls).set(Value(10000.5)));
  auto& limits = aa->telegram<SigoTelegram14and35>("SigoTelegram14and35");
  expect_failure<ValueError>([&] { limits.low_sens_limit.set(Value(-10000.5)); },
                             "Value has to be higher or same than lower bound -10000.0, but is -10000.5");
  EXPECT_NO_THROW(ta->telegram<SigoTelegram14and35>("SigoTelegram14and35").up_sens_limit.set(Value(10000.5)));
}

TEST(SigoModels, SigoAaRefusesASensorLimitOutsideItsRangeBeforeWriting) {
  const auto& model = sigo_model_case("SIGO_AA");
  fs::path file = fs::temp_directory_path() / ("velmora-sigoaa-limit-" + std::to_string(::getpid()) + ".xml");
  FakeSigoDevice source = model.fake();
  model.with_device(source, file)->read();
  std::string text = read_file(file);
  // The temporary stream closes at the end of the statement, which puts the text on disk before
  // the model loads it. The old text has to be read beforehand, since opening the stream empties
  // the file.
  std::ofstream(file) << replace_once(text, "maximum=\"100.0\"", "maximum=\"10000.5\"");
  FakeSigoDevice target = model.fake();
  auto writer = model.with_device(target, file);
  expect_failure<ValueError>([&] { writer->write(); }, "Value has to be lower than upper bound 10000.0, but is 10000.5");
  // Only the constructor's query went out: the values from the file are checked before the first
  // write command.
  EXPECT_EQ(commands_of(target), std::vector<int>{141});
  fs::remove(file);
}

TEST(SigoModels, SigoTlsHasUnitsOfItsOwn) {
  // The last argument makes the device report unit 39, which other models accept. The refusal
  // comes while receiving, so a value from the device passes the same check as one from a file.
  FakeSigoDevice device(2, 35, 16, 39);
  expect_failure<ValueError>([&] { sigo_model_case("SIGO_TLS").with_device(device)->download(); },
                             "Value has to be in choices [32, 33, 37, 57], but is 39");
}

TEST(SigoModels, DeviceIdentificationFromTheFile) {
  const auto& model = sigo_model_case("SIGO_TA");
  fs::path file = fs::temp_directory_path() / ("velmora-sigo-ident-" + std::to_string(::getpid()) + ".xml");
  FakeSigoDevice source = model.fake();
  model.with_device(source, file)->read();
  const std::string text = read_file(file);
  // The tag is sent with 6 bits per character, so 8 characters take 6 bytes. "AB" is filled with
  // blanks: 000001 000010 100000 100000 gives 04 28 20, and four more blanks give 82 08 20. An
  // empty or missing assemblyNr counts as 0, while a ninth tag character, another date format or
  // the version "1.0" is refused.
  struct Case {
    std::string from, to;
    std::string tag_bytes;  // the tag as sent with command 18; empty: the load fails
    std::int64_t assembly;
  } cases[] = {
      {"tag=\"TAG     \"", "tag=\"AB\"", "04 28 20 82 08 20", 16777215},
      {"assemblyNr=\"16777215\"", "assemblyNr=\"\"", "50 11 E0 82 08 20", 0},
      {" assemblyNr=\"16777215\"", "", "50 11 E0 82 08 20", 0},
      {"assemblyNr=\"16777215\"", "assemblyNr=\"123\"", "50 11 E0 82 08 20", 123},
      {"tag=\"TAG     \"", "tag=\"NINE CHAR\"", "", 0},
      {"date=\"03 March, 2040\"", "date=\"2040-03-03\"", "", 0},
      {"protocolVersion=\"16\"", "protocolVersion=\"1.0\"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    // Each case starts from the unchanged text, so earlier replacements don't carry over.
    std::ofstream(file) << replace_once(text, c.from, c.to);
    FakeSigoDevice target = model.fake();
    auto writer = model.with_device(target, file);
    if (c.tag_bytes.empty()) {
      EXPECT_THROW(writer->write(), ValueError);
      // A refused load happens before anything is written; the one request is the constructor's.
      EXPECT_EQ(commands_of(target), std::vector<int>{141});
      continue;
    }
    writer->write();
    // Request 0 is the query of the constructor, 1 is command 17 and 2 is command 18, whose data
    // starts with the tag. Six bytes in hex with five blanks between them are 17 characters.
    EXPECT_EQ(hex(target.requests[2].data).substr(0, 17), c.tag_bytes);
    // The assembly number is looked up in the telegram because a SIGO_TA write has no command that
    // sends it.
    auto assembly = writer->telegram<hart::HartResponse16>("HartResponse16").assembly_nr.as_int();
    EXPECT_EQ(assembly, c.assembly);
  }
  fs::remove(file);
}

// A SIGO_ALSA project names its mode under "SENSOR"; older projects under "Sensor". The older
// name counts only where "SENSOR" is missing altogether.
TEST(SigoAlsa, TakesTheOlderSensorParameterOnlyWhereSensorIsMissing) {
  // A small tree in memory replaces a project file. Unit and filter level stay the same, so the
  // cases differ only in the sensor parameters.
  auto project = [](const std::string& parameters) {
    return XmlDocument::parse_string("<FDT><Device><Group name=\"PARA_IN\">" + parameters +
                                     R"(<Variable name="Unit code" id="UNIT" value="39"/>)"
                                     R"(<Variable name="Filter level" id="FILTER" value="2"/></Group></Device></FDT>)");
  };
  // The raw strings need the delimiter x because the text contains )" after "2A", which would end
  // a plain R"( literal early.
  const std::string older = R"x(<Variable name="Sensor" id="Sensor" value="3" string="Current AC (2A)"/>)x";
  // The mode follows from the text of the parameter. With both names present, SENSOR wins: 36 for
  // direct current, not 37. A SENSOR without its text is refused although the older parameter
  // beside it is complete, so falling back depends on the name being absent and not on its value
  // being unusable.
  struct Case {
    const char* what;
    std::string parameters;
    std::optional<std::int64_t> mode;  // none: refused
  } cases[] = {
      {"both", R"x(<Variable name="Sensor" id="SENSOR" value="1" string="Current DC (2A)"/>)x" + older, 36},
      {"only the older one", older, 37},
      {"SENSOR without its text", R"x(<Variable name="Sensor" id="SENSOR" value="1"/>)x" + older, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new device for each case, so a mode set by an earlier one can't pass for a result.
    SigoAlsa device;
    auto& mode = device.telegram<SigoTelegram141InputOperationMode>("SigoTelegram141InputOperationMode");
    auto tree = project(c.parameters);
    if (!c.mode) {
      expect_failure<ValueError>([&] { mode.extract_device_data_old_xml(tree); },
                                 "Couldn't find the value for Sensor in pactware-xml-structure file.");
      continue;
    }
    mode.extract_device_data_old_xml(tree);
    EXPECT_EQ(mode.operation_mode.as_int(), *c.mode);
  }
}
