// Whole conversions with the delivered enum/parameter database: generated projects of both
// formats, the lookups the device models make, and the velmora-pwconvert program.
#include <sys/wait.h>

#include <cstdlib>
#include <set>

#include "common/errors.hpp"
#include "common/util.hpp"
#include "devices/hart_pw_devices.hpp"
#include "pactware_converter/formatter.hpp"
#include "pw_test_support.hpp"
#include "tools/pwgen/pw_project.hpp"

namespace velmora::pactware {
namespace {

namespace fs = std::filesystem;
using devices::HartPwDevices;
using pwtest::TempDir;

// One lookup of a device model: harvest_single_val(group, id, name) or, with a channel,
// harvest_relay_val(channel, group, name).
struct Lookup {
  // An empty channel selects the lookup by group, id and name. With a channel set the id is not
  // used, so the relay and output entries leave it blank. wanted names what is read from the
  // parameter, such as "value", "string" or "unit".
  std::string channel, group, id, name, wanted = "value";
};

// Date and message are looked up for the air blower as well. The other five entries are added for
// the SIGO types, which makes seven.
std::vector<Lookup> identification(bool sigo) {
  std::vector<Lookup> out{{"", "Device identification", "DEV_DATE", "Date"},
                          {"", "Device identification", "DEV_MESSAGE", "Message"}};
  if (sigo) {
    out.push_back({"", "Device identification", "DEV_TAG", "Tag (measuring point id)"});
    out.push_back({"", "Device identification", "DEV_DESC", "Device descriptor"});
    out.push_back({"", "Device identification", "DEV_ORDERNO", "Order number"});
    out.push_back({"", "PARA_IN", "BA", "Minimum input"});
    out.push_back({"", "PARA_IN", "BE", "Maximum input"});
  }
  return out;
}

void append(std::vector<Lookup>& to, const std::vector<Lookup>& more) { to.insert(to.end(), more.begin(), more.end()); }

std::vector<Lookup> support_points() {
  std::vector<Lookup> out;
  // Points count from 1 to 10 and have an x and a y each, so this gives 20 lookups, from IN_P1X to
  // IN_P10Y.
  for (int i = 1; i <= 10; ++i) {
    auto n = std::to_string(i);
    out.push_back({"", "Support points", "IN_P" + n + "X", "Support point " + n + " x"});
    out.push_back({"", "Support points", "IN_P" + n + "Y", "Support point " + n + " y"});
  }
  return out;
}

std::vector<Lookup> coefficients() {
  std::vector<Lookup> out;
  // Coefficients count from 0, unlike the support points: n0 to n4 are five lookups.
  for (int i = 0; i <= 4; ++i)
    out.push_back({"", "Polynomial coeffizients", "POLY_KOEFF" + std::to_string(i), "Coefficient n" + std::to_string(i)});
  return out;
}

// SE_CONN and SE_CONN3 share the name "Mode of connection", so it takes the id to tell them apart.
std::vector<Lookup> temperature_input() {
  return {{"", "PARA_IN", "Sensor", "Sensor"},         {"", "PARA_IN", "SE_CONN", "Mode of connection"},
          {"", "PARA_IN", "TE_TYPE", "Type of thermocouple"}, {"", "PARA_IN", "SE_CONN3", "Mode of connection"},
          {"", "PARA_IN", "UNIT", "Unit code"},          {"", "PARA_IN", "FILTER", "Filter level"},
          {"", "PARA_IN", "RESISTOR_2W", "Cable resistor 2-wire"},
          {"", "PARA_IN", "COLD_JUNC", "Reference point compensation"}};
}

std::vector<Lookup> output(bool sensor_errors) {
  std::vector<Lookup> out{{"", "PARA_OUT_ANA", "OUTMODE", "Unit code"},
                          {"", "PARA_OUT_ANA", "BAA", "Minimum output"},
                          {"", "PARA_OUT_ANA", "BEA", "Maximum output"},
                          {"", "PARA_OUT_ANA", "STDVAL", "Mode"},
                          {"", "PARA_OUT_ANA", "ERR_SENS_LOW", "Measuring range undershoot"},
                          {"", "PARA_OUT_ANA", "ERR_SENS_HIGH", "Measuring range excess"}};
  // The entries for short circuit and wire break are left out for SIGO_AALS, the one caller that
  // passes false.
  if (sensor_errors) {
    out.push_back({"", "Output values on sensor errors", "ERR_SENS_SC", "Short-circuit"});
    out.push_back({"", "Output values on sensor errors", "ERR_SENS_WB", "Wire break"});
  }
  return out;
}

// The name takes over the part of the id here, and the channel "Relay 1" or "Relay 2" separates
// two relays with the same parameters. Behaviour and tendency are read as texts, the other twelve
// entries as plain values.
std::vector<Lookup> relay(int number) {
  std::string channel = "Relay " + std::to_string(number);
  std::vector<Lookup> out{{channel, "PARA_RELAY", "", "Switching behaviour", "string"},
                          {channel, "PARA_RELAY", "", "Tendency", "string"}};
  for (const char* name : {"Inversion", "Alarm", "Hold", "Mode", "Switch-on delay", "Switch-off delay",
                           "Time (Tendency)", "Value (Tendency)"})
    out.push_back({channel, "PARA_RELAY", "", name});
  for (const char* name : {"Threshold 1", "Hysteresis 1", "Threshold 2", "Hysteresis 2"})
    out.push_back({channel, "Switching thresholds", "", name});
  return out;
}

// Collects the lookups for one device type by adding up the blocks that apply to it. SIGO_TLS, for
// example, gets identification, temperature input, support points, coefficients and both relays,
// but no analog output. A new type needs its name in each condition that fits; without that it
// would be tested for the identification block alone.
std::vector<Lookup> lookups_of(const std::string& type) {
  std::vector<Lookup> out;
  if (type == "ZEPA-AB-I") {
    out = identification(false);
    out.push_back({"", "ABI_AVER", "AVGTIME", "Averaging (Temperature)"});
    for (const char* group : {"ABI_ALARM@Para", "ABB_KLIMA@Para"}) {
      out.push_back({"", group, "ACT", "Operating mode"});
      out.push_back({"", group, "SCHWELLE", "Switching threshold"});
      out.push_back({"", group, "HYST", "Hysteresis"});
    }
    append(out, {{"", "ABI_TRIG@Para", "OVUNTEMP", "Overtemperature"},
                 {"", "ABI_TRIG@Para", "SENSFAIL", "Sensor error"},
                 {"", "ABI_TRIG@Para", "OVERLOAD", "Over-/Undervoltage (Supply voltage)"},
                 {"", "ABI_TRIG@Para", "OUTOPEN", "Open circuit (Fan output)"},
                 {"", "ABI_TRIG@Para", "OVUNVOLT", "Overload/Short circuit (Fan output)"},
                 {"", "ABI_FANOUT@Para", "MAX_CURRENT", "Maximum fan output current"},
                 {"", "ABI_FANOUT@Para", "MIN_CURRENT", "Minimum fan output current"}});
    for (int n = 1; n <= 3; ++n) {
      std::string group = "Sensor " + std::to_string(n);
      append(out, {{"", group, "ACT", "Sensor"}, {"", group, "SCHWELLE", "Switching threshold"},
                   {"", group, "HYST", "Hysteresis"}});
    }
    // The air blower shares no block with the SIGO types beyond the short identification, so it
    // leaves before out is filled afresh.
    return out;
  }
  out = identification(true);
  if (type == "SIGO_TA" || type == "SIGO_TLS" || type == "SIGO_TLSA") {
    append(out, temperature_input());
    append(out, support_points());
    append(out, coefficients());
  }
  if (type == "SIGO_AA" || type == "SIGO_ALS") {
    append(out, {{"", "PARA_IN", "SENSOR", "Sensor", "string"}, {"", "PARA_IN", "FILTER", "Filter level"}});
    append(out, support_points());
  }
  if (type == "SIGO_AALS" || type == "SIGO_AASP" || type == "SIGO_ALSA") {
    append(out, {{"", "PARA_IN", "SENSOR", "Sensor"},
                 {"", "PARA_IN", "UNIT", "Unit code"},
                 {"", "PARA_IN", "FILTER", "Filter level"}});
    append(out, support_points());
  }
  // This type asks for the same sensor parameter twice, first as value in the block above and here
  // as text.
  if (type == "SIGO_ALSA") out.push_back({"", "PARA_IN", "SENSOR", "Sensor", "string"});
  if (type == "SIGO_TA" || type == "SIGO_TLSA" || type == "SIGO_AA" || type == "SIGO_ALSA") append(out, output(true));
  if (type == "SIGO_AALS") append(out, output(false));
  // Two outputs carry the same parameters, so they are told apart by channel, as the relays are,
  // and not by id. This gives 2 * 6 = 12 lookups.
  if (type == "SIGO_AASP")
    for (const char* channel : {"Output 1", "Output 2"})
      for (const char* name : {"Mode", "Measuring range undershoot", "Measuring range excess", "Unit code",
                               "Minimum output", "Maximum output"})
        out.push_back({channel, "PARA_OUT_ANA", "", name});
  if (type == "SIGO_TLS" || type == "SIGO_TLSA" || type == "SIGO_ALS" || type == "SIGO_AALS" || type == "SIGO_ALSA")
    append(out, relay(1));
  // SIGO_AALS is missing from this list although it appears in the one above: relay 1 is looked up
  // for it, relay 2 is not.
  if (type == "SIGO_TLS" || type == "SIGO_TLSA" || type == "SIGO_ALS" || type == "SIGO_ALSA") append(out, relay(2));
  return out;
}

// Chooses the same function that a device model would call. The result is empty when the parameter
// has nothing of the wanted kind.
std::optional<std::string> harvest(const Lookup& l, const XmlDocument& tree) {
  if (l.channel.empty()) return HartPwDevices::harvest_single_val(l.group, l.id, l.name, tree, l.wanted);
  return HartPwDevices::harvest_relay_val(l.channel, l.group, l.name, tree, l.wanted);
}

// The parameter is the device type, so the test below runs once per sample type and a failure
// names the type.
class EveryModelType : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryModelType, FindsEveryParameterItReadsInConvertedProjectsOfBothFormats) {
  const std::string type = GetParam();
  TempDir dir;
  pwgen::PwProject project;
  // The wanted device stands between two others, so the conversion has to pick it by its type and
  // not by its position.
  project.devices = {pwgen::sample_device("VEGAPULS 61"), pwgen::sample_device(type),
                     pwgen::sample_device("Micropilot FMR51")};
  pwgen::write_pw4(project, dir / "p.pw4");
  pwgen::write_pw5(project, dir / "p.pw5");
  XmlDocument from_pw4 = pactware_convert(dir / "p.pw4", type);
  XmlDocument from_pw5 = pactware_convert(dir / "p.pw5", type);
  // Both formats must give the same tree. That is why the lookups below need to run on just one of
  // them.
  EXPECT_EQ(pwtest::dump(from_pw4), pwtest::dump(from_pw5));

  auto lookups = lookups_of(type);
  ASSERT_FALSE(lookups.empty());
  for (const auto& l : lookups) {
    // Declared inside the loop so that a lookup that throws leaves it empty and cannot pass with
    // the value of the one before.
    std::optional<std::string> value;
    EXPECT_NO_THROW(value = harvest(l, from_pw5)) << type << ": " << l.group << " / " << l.id << " / " << l.name;
    EXPECT_TRUE(value.has_value()) << type << ": " << l.name << " has no " << l.wanted;
  }
}

INSTANTIATE_TEST_SUITE_P(PactwareConversion, EveryModelType, ::testing::ValuesIn(pwgen::sample_device_types()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in such
                           // names, so "ZEPA-AB-I" becomes "ZEPA_AB_I". The cast is needed because
                           // std::isalnum must not be given a negative value.
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(PactwareConversion, ModeTextsMatchTheModelTables) {
  // The models set modes and relay behaviours from these texts.
  TempDir dir;
  pwgen::PwProject project;
  // The calls below address the devices by index, so this order matters: 0 is SIGO_AA, 1 is
  // SIGO_AALS and 2 is SIGO_ALSA.
  for (const char* type : {"SIGO_AA", "SIGO_AALS", "SIGO_ALSA"}) project.devices.push_back(pwgen::sample_device(type));
  pwgen::set_value(project.devices[0], "CH_IN", "PARA_IN", "SENSOR", "4");
  pwgen::set_value(project.devices[1], "CH_IN", "PARA_IN", "SENSOR", "6");
  pwgen::set_value(project.devices[2], "CH_IN", "PARA_IN", "SENSOR", "105");
  // The project stores the second relay as channel CH_REL2, while the converted tree is asked for
  // "Relay 2".
  pwgen::set_value(project.devices[2], "CH_REL2", "PARA_RELAY", "SW_BEHAV", "3");
  pwgen::set_value(project.devices[2], "CH_REL2", "PARA_RELAY", "TENDENCY", "2");
  pwgen::write_pw5(project, dir / "p.pw5");
  // The project holds numeric codes; asking for "string" returns the text that belongs to the
  // code, for example "Current (mA) Support points" for 4 in SIGO_AA.
  auto sensor_text = [&](const char* type) {
    return HartPwDevices::harvest_single_val("PARA_IN", "SENSOR", "Sensor", pactware_convert(dir / "p.pw5", type),
                                             "string");
  };
  EXPECT_EQ(sensor_text("SIGO_AA"), "Current (mA) Support points");
  EXPECT_EQ(sensor_text("SIGO_AALS"), "Voltage (V) Support Points");
  EXPECT_EQ(sensor_text("SIGO_ALSA"), "Voltage AC (300V) Support points");
  XmlDocument alsa = pactware_convert(dir / "p.pw5", "SIGO_ALSA");
  EXPECT_EQ(HartPwDevices::harvest_relay_val("Relay 2", "PARA_RELAY", "Switching behaviour", alsa, "string"), "Tendency");
  EXPECT_EQ(HartPwDevices::harvest_relay_val("Relay 2", "PARA_RELAY", "Tendency", alsa, "string"), "Both");
  // Relay 1 was not changed above, so this is the threshold the sample device comes with. Without
  // a last argument the plain value is read.
  EXPECT_EQ(HartPwDevices::harvest_relay_val("Relay 1", "Switching thresholds", "Threshold 1", alsa), "80.0");
}

TEST(PactwareConversion, AirBlowerValuesUnitsAndTexts) {
  TempDir dir;
  pwgen::PwProject project;
  project.devices = {pwgen::sample_device("ZEPA-AB-I")};
  pwgen::write_pw4(project, dir / "p.pw4");
  XmlDocument tree = pactware_convert(dir / "p.pw4", "ZEPA-AB-I");
  // wanted selects among value, unit and text of the same parameter: SCHWELLE of ABI_ALARM@Para
  // gives "45.0" or the degree sign with C. That unit is split into two literals because C is a
  // hex digit and would be read into the escape.
  struct Case {
    const char *group, *id, *name, *wanted, *expected;
  } cases[] = {
      {"ABI_ALARM@Para", "SCHWELLE", "Switching threshold", "value", "45.0"},
      {"ABI_ALARM@Para", "SCHWELLE", "Switching threshold", "unit", "\xC2\xB0""C"},
      {"ABI_ALARM@Para", "ACT", "Operating mode", "string", "overtemperature_nc"},
      {"ABB_KLIMA@Para", "HYST", "Hysteresis", "value", "-1.0"},
      {"ABI_AVER", "AVGTIME", "Averaging (Temperature)", "value", "300"},
      {"Sensor 2", "SCHWELLE", "Switching threshold", "value", "40.0"},
      {"Sensor 3", "ACT", "Sensor", "value", "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HartPwDevices::harvest_single_val(c.group, c.id, c.name, tree, c.wanted), c.expected) << c.group << c.id;
}

// ---- velmora-pwconvert ----------------------------------------------------------------------------

struct ProgramRun {
  // The exit code of the program, or -1 if it did not end by exiting normally, for instance
  // through a signal.
  int status;
  std::string err;
};

// Runs the program through the shell and keeps its error output. The arguments are not quoted, so
// a blank separates two of them and the paths must not contain any. The folder dir has to exist
// beforehand, because the shell opens out.txt and err.txt in it.
ProgramRun run_pwconvert(const std::string& arguments, const TempDir& dir) {
  std::string command = (program_directory() / "velmora-pwconvert").string() + " " + arguments + " >" +
                        (dir / "out.txt").string() + " 2>" + (dir / "err.txt").string();
  int rc = std::system(command.c_str());
  // std::system returns a wait status, not the exit code itself, so it has to be unpacked first.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, pwtest::read_text(dir / "err.txt")};
}

TEST(Pwconvert, WritesTheConvertedDeviceAsDeviceTypeXml) {
  TempDir dir;
  pwgen::PwProject project;
  project.devices = {pwgen::sample_device("SIGO_TLSA"), pwgen::sample_device("ZEPA-AB-I")};
  pwgen::write_pw5(project, dir / "p.pw5");
  // The target folder is created here because the program does not create it: the next test passes
  // a folder that is missing and expects a failure.
  fs::create_directory(dir / "out");
  ProgramRun run = run_pwconvert((dir / "p.pw5").string() + " ZEPA-AB-I " + (dir / "out").string(), dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string written = pwtest::read_text(dir / "out" / "ZEPA-AB-I.xml");
  // The file must equal the result of the library call on the same project, so the program adds
  // and drops nothing.
  EXPECT_EQ(written, pwtest::dump(pactware_convert(dir / "p.pw5", "ZEPA-AB-I")));
  // rfind with position 0 can match at the start only, which makes this a test for the prefix.
  EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FDT xmlns=\"", 0), 0u);
}

TEST(Pwconvert, ReportsAFailureWithItsTextAndANonZeroStatus) {
  TempDir dir;
  pwgen::PwProject project;
  project.devices = {pwgen::sample_device("SIGO_TA")};
  pwgen::write_pw4(project, dir / "p.pw4");
  // The project holds a SIGO_TA and is asked for a SIGO_AA. The whole error output is compared,
  // including the line end.
  ProgramRun other = run_pwconvert((dir / "p.pw4").string() + " SIGO_AA " + dir.path().string(), dir);
  EXPECT_NE(other.status, 0);
  EXPECT_EQ(other.err,
            "No data found in .pw-file for device SIGO_AA. Please select a pw4-file containing data for your device.\n");
  EXPECT_FALSE(fs::exists(dir / "SIGO_AA.xml"));

  ProgramRun missing_folder = run_pwconvert((dir / "p.pw4").string() + " SIGO_TA " + (dir / "nowhere").string(), dir);
  EXPECT_NE(missing_folder.status, 0);
  // This text comes from the system, so the test looks for it within the message instead of
  // comparing the whole.
  EXPECT_NE(missing_folder.err.find("No such file or directory"), std::string::npos) << missing_folder.err;

  // The target folder is left out, which must fail as well.
  EXPECT_NE(run_pwconvert((dir / "p.pw4").string() + " SIGO_TA", dir).status, 0);
}

TEST(Pwconvert, ADeviceTypeThatIsNoPlainNameWritesNothing) {
  TempDir dir;
  pwgen::PwProject project;
  pwgen::PwDevice crafted = pwgen::sample_device("SIGO_AA");
  // With this type text the device is found in the project, so the failure can only come from the
  // check of the name and not from a missing device.
  crafted.type_text = "../../X";  // the row that the crafted device type finds
  project.devices = {crafted};
  pwgen::write_pw5(project, dir / "p.pw5");
  fs::create_directories(dir / "a" / "b" / "out");
  ProgramRun run = run_pwconvert((dir / "p.pw5").string() + " ../../X " + (dir / "a" / "b" / "out").string(), dir);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err,
            "The device type \"../../X\" cannot name a file: it must be a plain name without \"/\", and neither \".\" "
            "nor \"..\".\n");
  // From a/b/out the name ../../X.xml would lead to a/X.xml, so that is where a file would appear
  // if the name were used as a path.
  EXPECT_FALSE(fs::exists(dir / "a" / "X.xml"));
}

TEST(Pwconvert, AProjectWithADamagedDataStreamFailsAndWritesNothing) {
  TempDir dir;
  pwgen::PwProject project;
  project.devices = {pwgen::sample_device("SIGO_TA")};
  pwgen::write_pw5(project, dir / "p.pw5");
  // The length of 14 is given because the data contains zero bytes. After four leading bytes come
  // four UTF-16 characters of two bytes each, low byte first, so the pair 00 DC stands at byte 4 +
  // 8 = 12, the offset named in the message. 0xDC00 is a low surrogate and would need a high one
  // before it, but follows an "m".
  pwtest::replace_data_streams(dir / "p.pw5", std::string("\x93\xB2\x00\x00<\0?\0x\0m\0\x00\xDC", 14));
  ProgramRun run = run_pwconvert((dir / "p.pw5").string() + " SIGO_TA " + dir.path().string(), dir);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err,
            "The device data stream of SIGO_TA is not valid UTF-16: low surrogate 0xDC00 at byte 12 follows no high "
            "surrogate\n");
  // The stream has to be checked before the output file is opened, or a partial file would stay
  // behind.
  EXPECT_FALSE(fs::exists(dir / "SIGO_TA.xml"));
}

}  // namespace
}  // namespace velmora::pactware
