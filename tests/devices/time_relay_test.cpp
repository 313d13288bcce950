/*
 * Checks that a time relay's settings keep their meaning across three forms: typed fields, a
 * telegram guarded by a CRC-8, and an XML file guarded by a sum of its own. The tests go from
 * bytes through times and checksums to whole files, where save_xml writes what load_config later
 * reads and verifies. Many file cases alter one default document with replace_once, so its text
 * must match what save_xml produces. Layouts 4.0 and 2.0 differ by a fourth time, which changes
 * the telegram's length, its CRC and the file's sum.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/errors.hpp"
#include "devices/time_relay/time_relay.hpp"
#include "test_files.hpp"
#include "test_support.hpp"

using namespace velmora;
using namespace velmora::devices;
namespace fs = std::filesystem;

namespace {

const char* kDefault40File =
    "<?xml version=\"1.0\" ?>\n"
    "<TimeRelay version=\"4.0\">\n"
    "    <GlobalData>\n"
    "        <GlobalNote val=\"Author: Date: Remark: \"/>\n"
    "    </GlobalData>\n"
    "    <DeviceData>\n"
    "        <ParameterSet majorVersion=\"0\" minorVersion=\"0\">\n"
    "            <Operational mode=\"0\">\n"
    "                <T1 val=\"50\" unit=\"0\" note=\"\"/>\n"
    "                <T2 val=\"50\" unit=\"0\" note=\"\"/>\n"
    "                <T3 val=\"50\" unit=\"0\" note=\"\"/>\n"
    "                <T4 val=\"50\" unit=\"0\" note=\"\"/>\n"
    "            </Operational>\n"
    "            <General>\n"
    "                <ProductVariant outputType=\"0\"/>\n"
    "                <DiagnosticOutput signalling=\"0\"/>\n"
    "                <DiagnosticDelay startup=\"2\"/>\n"
    "                <SupplyVoltageMonitoring on=\"0\" threshold=\"15\" hyteresis=\"5\"/>\n"
    "                <CurrentMonitoring channel=\"0\" underload=\"0\" overload=\"5\"/>\n"
    "            </General>\n"
    "        </ParameterSet>\n"
    "        <ChecksumParameterSet>0</ChecksumParameterSet>\n"
    "    </DeviceData>\n"
    "    <ChecksumKonfData>249</ChecksumKonfData>\n"
    "</TimeRelay>\n";

}  // namespace

using TimeRelayFiles = TempDirTest;

// The default time of 50 is 0x32. Layout 4.0 puts the fourth time behind the CRC at byte 23, so it
// has 28 bytes against 24, and the CRC changes from 66 to 5E because those last four bytes enter
// it too.
TEST(TimeRelayTelegram, DefaultByteFormsCarryTheirCrc) {
  TimeRelayTelegram40 t40;
  EXPECT_EQ(hex(t40.to_bytes()),
            "00 00 00 0F 05 00 05 00 00 00 00 32 00 00 00 32 00 00 00 32 02 00 00 5E 00 00 00 32");
  TimeRelayTelegram20 t20;
  EXPECT_EQ(hex(t20.to_bytes()), "00 00 00 0F 05 00 05 00 00 00 00 32 00 00 00 32 00 00 00 32 02 00 00 66");
}

// The two texts have 9 and 3 bytes, too short to reach byte 23, so they test the plain algorithm.
// Leaving out the CRC's own place lets the function run over a received telegram as it stands.
TEST(TimeRelayTelegram, Crc8MatchesItsCheckValuesAndSkipsItsOwnByte) {
  std::string digits = "123456789", letters = "abc";
  EXPECT_EQ(TimeRelayTelegram::calc_trdata_crc8(Bytes(digits.begin(), digits.end())), 0x1F);
  EXPECT_EQ(TimeRelayTelegram::calc_trdata_crc8(Bytes(letters.begin(), letters.end())), 0x28);
  TimeRelayTelegram40 t;
  Bytes data = t.to_bytes();
  auto crc = TimeRelayTelegram::calc_trdata_crc8(data);
  data[23] ^= 0xFF;
  EXPECT_EQ(TimeRelayTelegram::calc_trdata_crc8(data), crc);
  data[27] ^= 0x01;  // a byte of t_4
  EXPECT_NE(TimeRelayTelegram::calc_trdata_crc8(data), crc);
}

TEST(TimeRelayTelegram, ReplyWithWrongCrcIsRefusedWith204) {
  TimeRelayTelegram20 t;
  Bytes data = t.to_bytes();
  data[23] = 0x67;
  expect_failure<TransmissionError>(
      [&] { t.from_bytes(data); },
      "ERROR 204: CRC check failed. Data corrupted. Calculated checksum: 102, checksum from ZR-telegram: 103");
}

// Channel 3 is the answer outside the ranges of the other three: 40 still gives 0 and 41 gives 3,
// 45 and 80 give 1, 84 gives 3 again, 85 and 120 give 2, and 128 gives 3.
TEST(TimeRelayTelegram, ChannelFollowsTheOverloadRanges) {
  struct Case {
    int overload, channel;
  } cases[] = {{0, 0}, {40, 0}, {41, 3}, {45, 1}, {80, 1}, {84, 3}, {85, 2}, {120, 2}, {128, 3}};
  for (const auto& c : cases) EXPECT_EQ(TimeRelayTelegram::get_channel(c.overload), c.channel) << c.overload;
}

// Units 0 and 1 count milliseconds, 2 and 3 seconds, and 4 hours; 7 with unit 5 stores 0. The way
// back picks the unit from the size of the time, so a pair need not survive: 1 hour returns as
// 3600 seconds, while 2 hours stay 2 hours. The upper limit of 1152 hours fits four bytes only as
// an unsigned number.
TEST(TimeValue, ConvertsBetweenPairsAndMilliseconds) {
  struct Case {
    std::int64_t value;
    std::int64_t unit;
    std::int64_t ms;
    std::int64_t back_value;
    std::int64_t back_unit;
  } cases[] = {
      {50, 0, 50, 50, 0},        {1500, 1, 1500, 1500, 1},      {15, 2, 15000, 15, 2},
      {1, 4, 3600000, 3600, 3},  {2, 4, 7200000, 2, 4},         {995, 0, 995, 0, 0},
      {7, 5, 0, 0, 5},           {1152, 4, 4147200000, 1152, 4}, {150, 3, 150000, 150, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TimeValue t;
    t.set(c.value, c.unit);
    EXPECT_EQ(t.as_int(), c.ms);
    EXPECT_EQ(t.get_time(), std::make_pair(c.back_value, c.back_unit));
  }
  TimeValue t;
  // The time is 1.5 hours; whole hours are kept and the half is cut off.
  EXPECT_EQ(t._convert_from_ms(5400000), std::make_pair(std::int64_t{1}, std::int64_t{4}));
  expect_failure<ValueError>([&] { t.set(1153, 4); },
                             "Value has to be lower than upper bound 4147200000, but is 4150800000");
  // A fresh object keeps its constructed unit for a time in no range.
  TimeValue fresh;
  Bytes zero{0, 0, 0, 0};
  fresh.from_bytes(zero);
  EXPECT_EQ(fresh.get_time(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
}

TEST(TimeValue, UnknownUnitWarnsAndStoresZero) {
  TimeValue t;
  ::testing::internal::CaptureStderr();
  // Unlike a time above the limit, a unit outside the range does not throw.
  t.set(10, 7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING: TimeValue has unit 7 out of normal range (-1 - 5)\n");
  EXPECT_EQ(t.as_int(), 0);
}

// The permitted codes depend on the layout: 2 is refused by 4.0, whose choices are 0, 1, 3, 5 and
// 7, but names a semiconductor variant in 2.0.
TEST(HWVariantVariable, KnowsItsSemiconductorCodes) {
  TimeRelayTelegram40 t;
  t.output_type.set(Value(std::int64_t{7}));
  EXPECT_TRUE(t.output_type.is_semiconductor());
  EXPECT_THROW(t.output_type.set(Value(std::int64_t{2})), ValueError);
  TimeRelayTelegram20 old;
  old.output_type.set(Value(std::int64_t{2}));
  EXPECT_EQ(old.output_type.to_text(), "Semiconductor (15/+18: NO, 25/+28: NC)");
}

TEST(TimeRelayChecksum, FreshObjectsGive249And199AndNotesCountAsDocumented) {
  testing::internal::CaptureStdout();
  TimeRelay relay(std::nullopt);
  TimeRelay old(std::nullopt, std::nullopt, 2.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(relay.calc_checksum_konf(50, 50, 50, 50, 0, 0, 0, 0, 4.0), 249);
  EXPECT_EQ(old.calc_checksum_konf(50, 50, 50, 0, 0, 0, 0, 0, 2.0), 199);
  relay.t_2_note = "ab";
  EXPECT_EQ(relay.calc_checksum_konf(50, 50, 50, 50, 0, 0, 0, 0, 4.0), 249 + 195);
  relay.t_2_note.clear();
  relay.global_note = "ab";
  EXPECT_EQ(relay.calc_checksum_konf(50, 50, 50, 50, 0, 0, 0, 0, 4.0), 249 - 22 + 2);
  // The voltage monitoring switch is not part of the sum.
  relay.global_note = TimeRelay::DEFAULT_GLOBAL_NOTE;
  relay.parameters().voltmon_on.set(Value(std::int64_t{1}));
  EXPECT_EQ(relay.calc_checksum_konf(50, 50, 50, 50, 0, 0, 0, 0, 4.0), 249);
}

TEST(TimeRelayChecksum, CountsCharactersAndNeverOverflows) {
  testing::internal::CaptureStdout();
  TimeRelay relay(std::nullopt);
  testing::internal::GetCapturedStdout();
  // Notes add their code points (Ä is 196, € 8364); the global note its characters.
  relay.t_1_note = "Ä€";
  relay.global_note = "Ä€";
  // Without the 22 default characters 249 becomes 227; the note adds 196 + 8364 and the global
  // note 2, which makes 8789. Counting UTF-8 bytes would go wrong, as the same two characters take
  // five.
  EXPECT_EQ(decimal_text(relay.calc_checksum_konf(50, 50, 50, 50, 0, 0, 0, 0, 4.0)), "8789");
  // Switched-off times may carry any value; the sum is exact beyond 64 bits.
  relay.t_1_note.clear();
  relay.global_note.clear();
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  // Four times 9223372036854775807, plus four units of 5, plus 27 from the other defaults. The
  // result does not fit 64 bits, hence the comparison as decimal text.
  EXPECT_EQ(decimal_text(relay.calc_checksum_konf(most, most, most, most, 5, 5, 5, 5, 4.0)),
            "36893488147419103275");
}

TEST_F(TimeRelayFiles, DefaultObjectSavesTheDocumentedFileAndLoadsItBack) {
  testing::internal::CaptureStdout();
  TimeRelay relay(std::nullopt);
  auto path = dir / "default.xml";
  relay.save_xml(path);
  EXPECT_EQ(read_file(path), kDefault40File);

  TimeRelay loaded(std::nullopt, path);
  testing::internal::GetCapturedStdout();
  loaded.load_config();
  EXPECT_EQ(hex(loaded.parameters().to_bytes()), hex(relay.parameters().to_bytes()));
}

TEST_F(TimeRelayFiles, ValuesNotesAndTimesSurviveARoundTrip) {
  testing::internal::CaptureStdout();
  TimeRelay relay(std::nullopt);
  auto& p = relay.parameters();
  p.mode.set(Value(std::int64_t{76}));
  // This pair and the two after it read back unchanged from TimeValue, which the file comparison
  // below needs; 1 with unit 4 would come back as 3600 with unit 3.
  p.t_1.set(1500, 1);
  p.t_2.set(2, 4);
  p.t_3.set(0, 5);
  p.overload.set(Value(std::int64_t{55}));
  p.output_type.set(Value(std::int64_t{5}));
  // The note mixes a non-ASCII letter with characters that XML has to escape, so both encodings
  // are exercised.
  relay.t_1_note = "Zeit ä & <1>";
  relay.global_note = "Author: me";
  auto first = dir / "first.xml";
  relay.save_xml(first);
  // No channel was set; it follows from the overload of 55, which lies between 45 and 80.
  EXPECT_NE(read_file(first).find("<CurrentMonitoring channel=\"1\" underload=\"0\" overload=\"55\"/>"),
            std::string::npos);
  TimeRelay loaded(std::nullopt, first);
  loaded.load_config();
  auto second = dir / "second.xml";
  loaded.save_xml(second);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file(first), read_file(second));
  EXPECT_EQ(loaded.t_1_note, "Zeit ä & <1>");
}

TEST_F(TimeRelayFiles, FileChecksumUsesTheTimesAsWrittenInTheFile) {
  // val 1 unit 4 reads back from a device as 3600/3, but the file's own pair counts.
  auto text = replace_once(kDefault40File, R"(<T1 val="50" unit="0")", R"(<T1 val="1" unit="4")");
  // Value and unit both count, so the sum is 249 - 50 + 1 + 4 = 204. Using the pair 3600 and 3
  // instead would give 3802 and refuse the file.
  text = replace_once(text, "<ChecksumKonfData>249<", "<ChecksumKonfData>204<");
  testing::internal::CaptureStdout();
  TimeRelay relay(std::nullopt, write("t1.xml", text));
  testing::internal::GetCapturedStdout();
  relay.load_config();
  EXPECT_EQ(relay.parameters().t_1.as_int(), 3600000);
}

// A kind of -1 marks files that must load: channel and voltage switch may change while 249 stays
// valid, because neither enters the sum. A threshold of 121 would also upset the sum, yet its
// range error is what comes out, so values are checked before the sum.
TEST_F(TimeRelayFiles, LoadFailuresReportTheirOwnKinds) {
  struct Case {
    const char* what;
    std::string text;
    std::string failure;
    int kind;  // 0 value error, 1 transmission 204, 2 file error, 3 schema
  } cases[] = {
      {"checksum", replace_once(kDefault40File, ">249<", ">250<"),
       "ERROR 204: CRC check failed. Data corrupted. Calculated checksum: 249, checksum from xml: 250", 1},
      {"channel does not count", replace_once(kDefault40File, "channel=\"0\"", "channel=\"2\""), "", -1},
      {"voltage switch does not count", replace_once(kDefault40File, " on=\"0\"", " on=\"1\""), "", -1},
      {"threshold out of range", replace_once(kDefault40File, "threshold=\"15\"", "threshold=\"121\""),
       "Value has to be lower than upper bound 120, but is 121", 0},
      {"not a number", replace_once(kDefault40File, "startup=\"2\"", "startup=\"two\""),
       "invalid literal for int() with base 10: 'two'", 0},
      {"output type of 2.0 numbering", replace_once(kDefault40File, "outputType=\"0\"", "outputType=\"2\""),
       "Value has to be in choices [0, 1, 3, 5, 7], but is 2", 0},
      {"missing T4 in 4.0", replace_once(kDefault40File, "                <T4 val=\"50\" unit=\"0\" note=\"\"/>\n", ""),
       "Element 'Operational': Missing child element(s). Expected is ( T4 ) in a file of version 4.0.", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    TimeRelay relay(std::nullopt, write("case.xml", c.text));
    testing::internal::GetCapturedStdout();
    auto run = [&] { relay.load_config(); };
    switch (c.kind) {
      case -1: EXPECT_NO_THROW(run()); break;
      case 0: expect_failure<ValueError>(run, c.failure); break;
      case 1: expect_failure<TransmissionError>(run, c.failure); break;
      case 3: expect_failure<SchemaError>(run, c.failure); break;
    }
  }
}

TEST_F(TimeRelayFiles, WatchdogModeIsRefusedByTheOlderLayout) {
  auto text = replace_once(kDefault40File, "<TimeRelay version=\"4.0\">", "<TimeRelay version=\"2.0\">");
  text = replace_once(text, "mode=\"0\"", "mode=\"12\"");
  testing::internal::CaptureStdout();
  // File and object are both layout 2.0, so the refusal comes from the mode and not from a version
  // difference.
  TimeRelay relay(std::nullopt, write("w.xml", text), 2.0);
  testing::internal::GetCapturedStdout();
  expect_failure<FileError>([&] { relay.load_config(); },
                            "ERROR 306: Reading of xml-file failed. Reason: A value-check has failed. ZR mode Watchdog "
                            "not supported by target-device.");
}

TEST_F(TimeRelayFiles, OlderFileConvertedWithoutALinkBecomesVersion40WithDefaultT4) {
  testing::internal::CaptureStdout();
  TimeRelay old(std::nullopt, std::nullopt, 2.0);
  auto old_file = dir / "old.xml";
  old.save_xml(old_file);
  auto old_text = read_file(old_file);
  EXPECT_NE(old_text.find("<TimeRelay version=\"2.0\">"), std::string::npos);
  EXPECT_EQ(old_text.find("<T4"), std::string::npos);
  EXPECT_NE(old_text.find("<ChecksumKonfData>199</ChecksumKonfData>"), std::string::npos);

  TimeRelay relay(std::nullopt, old_file);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStderr();
  // Working as 4.0, the object only warns about the older file. The saved copy gains a T4 of 50
  // with unit 0, and the sum is worked out anew: 199 + 50 = 249.
  relay.load_config();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: Device version is higher than XML-version. Check if the correct device is connected or change "
            "file.\n");
  auto converted = dir / "old_new.xml";
  relay.save_xml(converted);
  auto text = read_file(converted);
  EXPECT_NE(text.find("<T4 val=\"50\" unit=\"0\" note=\"\"/>"), std::string::npos);
  EXPECT_NE(text.find("<ChecksumKonfData>249</ChecksumKonfData>"), std::string::npos);
}

TEST_F(TimeRelayFiles, SchemaAcceptsBothVersionsAndRefusesOtherLayoutsWithXmllint) {
  testing::internal::CaptureStdout();
  TimeRelay relay(std::nullopt);
  TimeRelay old(std::nullopt, std::nullopt, 2.0);
  testing::internal::GetCapturedStdout();
  auto v4 = dir / "v4.xml", v2 = dir / "v2.xml";
  relay.save_xml(v4);
  old.save_xml(v2);
  auto bad = write("bad.xml", replace_once(kDefault40File, "<DiagnosticDelay startup=\"2\"/>", "<DiagnosticDelay/>"));
  auto swapped = write("swapped.xml", replace_once(kDefault40File, "<ProductVariant outputType=\"0\"/>\n", "") );
  auto xsd = *relay.XSD_FILE_PATH();
  auto xmllint = [&](const fs::path& file) {
    std::string command = "xmllint --noout --nonet --schema '" + xsd.string() + "' '" + file.string() + "' 2>/dev/null";
    // The tool xmllint must be installed. A command that cannot be run also gives a non-zero
    // status, so the two refusals mean something only together with the two files that pass.
    return std::system(command.c_str());
  };
  EXPECT_EQ(xmllint(v4), 0);
  EXPECT_EQ(xmllint(v2), 0);
  EXPECT_NE(xmllint(bad), 0);
  EXPECT_NE(xmllint(swapped), 0);
  TimeRelay loader(std::nullopt, bad);
  EXPECT_THROW(loader.load_config(), SchemaError);
}

TEST(TimeRelayFileLayout, DocumentsOfAnotherShapeFailWithAValueErrorWithoutSchema) {
  testing::internal::CaptureStdout();
  TimeRelay relay(std::nullopt);
  testing::internal::GetCapturedStdout();
  for (const char* text : {"<TimeRelay version=\"4.0\"/>", "<TimeRelay version=\"2.0\"><GlobalData/></TimeRelay>",
                           "<Other/>"}) {
    SCOPED_TRACE(text);
    auto doc = XmlDocument::parse_string(text);
    // Calling xml_to_param directly leaves out the schema check of load_config, so the method has
    // to notice absent elements and a foreign root by itself.
    EXPECT_THROW(relay.xml_to_param(doc), ValueError);
  }
}
