// The piezo buzzer: parameter telegram and its CRC, the buzzer's times and frequency ranges,
// the configuration file and its checksum.
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "devices/piezo_buzzer/piezo_buzzer.hpp"
#include "devices/time_relay/time_relay_telegrams.hpp"
#include "test_files.hpp"
#include "test_support.hpp"

using namespace velmora;
using namespace velmora::devices;

namespace {

// The exact file of a fresh buzzer. Other tests derive their input from it by replacing fragments,
// so a change in its spacing or attribute order also affects the search strings there.
const char* kDefaultFile =
    "<?xml version=\"1.0\" ?>\n"
    "<PiezoBuzzer version=\"1.0\">\n"
    "    <GlobalData>\n"
    "        <GlobalNote val=\"Author: Date: Remark:\"/>\n"
    "    </GlobalData>\n"
    "    <DeviceData>\n"
    "        <ParameterSet majorVersion=\"0\" minorVersion=\"0\">\n"
    "            <Operational mode=\"0\">\n"
    "                <T1 val=\"50\" unit=\"0\" note=\"\"/>\n"
    "                <T2 val=\"50\" unit=\"0\" note=\"\"/>\n"
    "                <T3 val=\"50\" unit=\"0\" note=\"\"/>\n"
    "                <F1 val=\"0\" unit=\"-1\" note=\"\"/>\n"
    "                <F2 val=\"0\" unit=\"-1\" note=\"\"/>\n"
    "            </Operational>\n"
    "            <General>\n"
    "                <Volume val=\"0\"/>\n"
    "            </General>\n"
    "        </ParameterSet>\n"
    "        <ChecksumParameterSet>0</ChecksumParameterSet>\n"
    "    </DeviceData>\n"
    "    <ChecksumKonfData>169</ChecksumKonfData>\n"
    "</PiezoBuzzer>\n";

// Going through a string_view leaves out the terminating zero, which would otherwise count as a
// data byte in the CRC.
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A buzzer without a link; its notice on the standard output is swallowed.
std::unique_ptr<PiezoBuzzer> buzzer(std::optional<std::filesystem::path> path = std::nullopt) {
  testing::internal::CaptureStdout();
  auto device = std::make_unique<PiezoBuzzer>(std::nullopt, std::move(path));
  // GoogleTest allows only one capture of the standard output at a time, so it has to end before
  // the next buzzer is built.
  testing::internal::GetCapturedStdout();
  return device;
}

}  // namespace

TEST(PiezoBuzzerTelegram, DefaultByteFormEndsWithItsCrc) {
  PiezoBuzzerTelegram144and145 t(PiezoBuzzer::MODES);
  // One byte of mode, three times of four bytes (0x32 is 50 ms), two frequencies of two bytes, the
  // volume, two more bytes and the CRC: 21 bytes, high byte first.
  EXPECT_EQ(hex(t.to_bytes()), "00 00 00 00 32 00 00 00 32 00 00 00 32 00 00 00 00 00 00 00 5B");
  EXPECT_EQ(t.crc.as_int(), 0x5B);
}

TEST(PiezoBuzzerTelegram, TableCrcEqualsTheTimeRelaysBitwiseCrcWithoutTheLastByte) {
  // The relay's CRC skips its byte 23 only, so for shorter data it runs over every byte.
  for (const auto& data : {ascii("123456789"), ascii("abc"), Bytes{0x00}, Bytes{0xFF, 0x86, 0x23, 0xA5, 0x5B},
                           from_hex("02 00 00 01 F4 00 00 07 D0 00 00 00 00 03 20 09 60 07 01 00")}) {
    SCOPED_TRACE(hex(data));
    Bytes with_crc_byte = data;
    // The buzzer's function leaves out the last byte as the place of the CRC itself. This filler
    // takes that place, so both functions run over the same data.
    with_crc_byte.push_back(0x00);
    EXPECT_EQ(PiezoBuzzerTelegram144and145::calc_pbdata_crc8(with_crc_byte), TimeRelayTelegram::calc_trdata_crc8(data));
  }
  // The question mark is in the CRC's place and has no effect; the result is that of the nine
  // digits.
  EXPECT_EQ(PiezoBuzzerTelegram144and145::calc_pbdata_crc8(ascii("123456789?")), 0x1F);
  EXPECT_EQ(PiezoBuzzerTelegram144and145::calc_pbdata_crc8(Bytes{}), 0);
  // A single byte is taken for the CRC, which leaves no data and gives 0xFF. Input without any
  // byte gives 0 instead.
  EXPECT_EQ(PiezoBuzzerTelegram144and145::calc_pbdata_crc8(Bytes{0x42}), 0xFF);
}

TEST(PiezoBuzzerTelegram, ReplyWithWrongCrcIsRefusedWith204) {
  PiezoBuzzerTelegram144and145 t(PiezoBuzzer::MODES);
  Bytes data = t.to_bytes();
  // One more than the right 0x5B. The message shows both in decimal, 91 and 92.
  data.back() = 0x5C;
  expect_failure<TransmissionError>(
      [&] { t.from_bytes(data); },
      "ERROR 204: CRC check failed. Data corrupted. Calculated checksum: 91, checksum from PST-telegram: 92");
  data.back() = 0x5B;
  data[0] = 3;  // mode 3, with its CRC right, still fails its variable's check
  // Can be computed in place, because the old CRC still in the last byte is not read.
  data.back() = PiezoBuzzerTelegram144and145::calc_pbdata_crc8(data);
  EXPECT_THROW(t.from_bytes(data), ValueError);
}

TEST(TimeValuePB, ConvertsMillisecondsWithoutAnHourUnitUpTo24Hours) {
  // The pairs show the steps: unit 0 holds 50 to 990 ms, unit 1 holds 1000 to 9900 ms, and units 2
  // and 3 count whole seconds from 10 and from 100. A time that fits no step, such as 995 between
  // 990 and 1000, reads back as value 0 with unit -1.
  struct Case {
    std::int64_t ms;
    std::int64_t value;
    std::int64_t unit;
  } cases[] = {
      {50, 50, 0},           {990, 990, 0},          {995, 0, -1},           {1000, 1000, 1},
      {9900, 9900, 1},       {9950, 0, -1},          {10'000, 10, 2},        {99'000, 99, 2},
      {99'500, 0, -1},       {100'000, 100, 3},      {7'200'000, 7200, 3},   {86'400'000, 86400, 3},
      {0, 0, -1},            {40, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    TimeValuePB t;
    t.set(Value(c.ms));
    EXPECT_EQ(t.get_time(), std::make_pair(c.value, c.unit));
  }
  TimeValuePB t;
  // One past the limit: 24 * 3600 * 1000 = 86,400,000 ms is itself still accepted.
  expect_failure<ValueError>([&] { t.set(Value(std::int64_t{86'400'001})); },
                             "Value has to be lower than upper bound 86400000, but is 86400001");
  // Setting with a unit is inherited: unit 4 counts hours, unit 5 switches off; neither
  // comes back from the milliseconds.
  t.set(2, 4);
  EXPECT_EQ(t.as_int(), 7'200'000);
  EXPECT_EQ(t.get_time(), std::make_pair(std::int64_t{7200}, std::int64_t{3}));
  t.set(0, 5);
  EXPECT_EQ(t.get_time(), std::make_pair(std::int64_t{0}, std::int64_t{-1}));
}

TEST(PiezoBuzzerTelegram, RangeCodesFollowTheFrequencyTable) {
  // The frequency is a Value because numbers, numeric strings and floats are all accepted. 0 Hz is
  // no error but has the code -1.
  struct Case {
    Value frequency;
    std::int64_t code;
  } cases[] = {
      {Value(std::int64_t{200}), 0},  {Value(std::int64_t{495}), 0},  {Value(std::int64_t{500}), 1},
      {Value(std::int64_t{990}), 1},  {Value(std::int64_t{1000}), 2}, {Value(std::int64_t{1950}), 2},
      {Value(std::int64_t{2000}), 3}, {Value(std::int64_t{4000}), 3}, {Value(std::int64_t{0}), -1},
      {Value(std::string("300")), 0}, {Value(2500.0), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(PiezoBuzzerTelegram144and145::calculate_range(c.frequency), c.code) << to_text(c.frequency);
  // The first three lie in the gaps between neighbouring ranges, the last two outside the table.
  // The message names only the outer limits, so 995 is called out of range although it lies
  // between 200 and 4000.
  for (std::int64_t gap : {496, 995, 1960, 100, 4100}) {
    SCOPED_TRACE(gap);
    expect_failure<DataError>([&] { PiezoBuzzerTelegram144and145::calculate_range(Value(gap)); },
                              "ERROR 401: A value-check has failed. Reason: Frequency \"" + std::to_string(gap) +
                                  "\" is out of allowed range 200 - 4000 Hz.");
  }
  expect_failure<DataError>([] { PiezoBuzzerTelegram144and145::calculate_range(Value(std::string("3 kHz"))); },
                            "ERROR 401: A value-check has failed. Reason: Frequency \"3 kHz\" is of type str and not "
                            "convertable to int.");
}

TEST(PiezoBuzzerChecksum, FreshDeviceGives169AndSwitchedOffTimesCountTheirUnits) {
  auto device = buzzer();
  auto& p = device->parameters();
  // The sum is 3 * 50 for the times, 21 for the length of the default global note, and -1 twice
  // for the range codes of the two frequencies at 0: 150 + 21 - 2 = 169.
  EXPECT_EQ(device->calc_checksum_konf(), 169);
  // t_3 of 0 ms is switched off: value 0, unit 4, which t_3 then remembers.
  p.t_3.set(Value(std::int64_t{0}));
  // The value 50 drops out and the unit 4 comes in: 123.
  EXPECT_EQ(device->calc_checksum_konf(), 169 - 50 + 4);
  EXPECT_EQ(p.t_3.unit(), 4);
  // t_1 of 0 ms is not settable: value 0, unit -1.
  p.t_1.set(Value(std::int64_t{0}));
  // Here the unit is -1, so the sum falls by 51 to 72. Only t_3 counts 0 ms with unit 4.
  EXPECT_EQ(device->calc_checksum_konf(), 169 - 50 + 4 - 50 - 1);
  device->t_2_note = "ab";
  device->global_note = "ab";
  // The same text counts in two ways. The note of t_2 adds its character codes, 97 + 98 = 195,
  // while the global note counts by its length, which falls from 21 to 2. The sum becomes 248.
  EXPECT_EQ(device->calc_checksum_konf(), 169 - 50 + 4 - 50 - 1 + 195 - 21 + 2);
}

TEST(PiezoBuzzerMeasurement, IsRefusedEvenForADryRun) {
  auto device = buzzer();
  // The buzzer has no link, yet the error is the missing feature and not the missing link, with
  // the same text for both arguments.
  for (bool dry_run : {false, true})
    expect_failure<NotImplementedError>([&] { device->get_measured_data(dry_run); },
                                        "Piezobuzzer does not provide any measurement-data.");
}

using PiezoBuzzerFiles = TempDirTest;

TEST_F(PiezoBuzzerFiles, FreshDeviceSavesTheDefaultFileAndLoadsItBack) {
  auto path = dir / "default.xml";
  buzzer()->save_xml(path);
  EXPECT_EQ(read_file(path), kDefaultFile);
  auto loaded = buzzer(path);
  // Building the buzzer with a path does not replace this step; the values are taken from the file
  // here.
  loaded->load_config();
  EXPECT_EQ(hex(loaded->parameters().to_bytes()), "00 00 00 00 32 00 00 00 32 00 00 00 32 00 00 00 00 00 00 00 5B");
}

TEST_F(PiezoBuzzerFiles, ValuesNotesAndASwitchedOffT3SurviveARoundTrip) {
  auto device = buzzer();
  auto& p = device->parameters();
  // The mode, times, frequencies and volume all differ from the defaults, so a value lost on the
  // way shows up. The last byte must be the right CRC or from_bytes refuses the data.
  p.from_bytes(from_hex("02 00 00 01 F4 00 00 07 D0 00 00 00 00 03 20 09 60 07 01 00 B2"));
  // The ampersand and angle brackets must be escaped in the file and come back as typed.
  device->t_3_note = "aus & <still>";
  device->f_2_note = "Wechselton ä";
  auto first = dir / "first.xml";
  device->save_xml(first);
  auto text = read_file(first);
  // Times are written with the value and unit they read back as, so 2000 ms becomes 2000 with unit
  // 1. The unit of a frequency is its range code: 800 Hz gives 1 and 2400 Hz gives 3. The
  // parameter checksum 178 is the CRC byte 0xB2 in decimal.
  for (const char* line : {R"(<Operational mode="2">)", R"(<T2 val="2000" unit="1" note=""/>)",
                           R"(<T3 val="0" unit="4" note="aus &amp; &lt;still&gt;"/>)",
                           R"(<F1 val="800" unit="1" note=""/>)", R"(<F2 val="2400" unit="3" note="Wechselton ä"/>)",
                           "<Volume val=\"7\"/>", "<ChecksumParameterSet>178</ChecksumParameterSet>"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  auto loaded = buzzer(first);
  loaded->load_config();
  EXPECT_EQ(loaded->t_3_note, "aus & <still>");
  EXPECT_EQ(hex(loaded->parameters().to_bytes()), "02 00 00 01 F4 00 00 07 D0 00 00 00 00 03 20 09 60 07 01 00 B2");
  auto second = dir / "second.xml";
  loaded->save_xml(second);
  // Equal text shows that loading and saving again changes nothing, the checksums included.
  EXPECT_EQ(read_file(second), text);
}

TEST_F(PiezoBuzzerFiles, ChecksumTakesTimesAsTheyReadBackAndIgnoresFrequencyUnits) {
  // T1 1 s written as (1, 3) loads as 1000 ms but counts as (1000, 1); the unit of F1 does
  // not matter.
  auto text = replace_once(kDefaultFile, R"(<T1 val="50" unit="0")", R"(<T1 val="1" unit="3")");
  text = replace_once(text, R"(<F1 val="0" unit="-1")", R"(<F1 val="300" unit="3")");
  // Starting from 169, T1 goes from 50 + 0 to 1000 + 1, which makes 1120. F1 goes from 0 - 1 to
  // 300 + 0, where 0 is the range code of 300 Hz and not the 3 in the file. That adds 301 and
  // gives 1421.
  auto device = buzzer(write("counted.xml", replace_once(text, ">169<", ">1421<")));
  device->load_config();
  EXPECT_EQ(device->parameters().t_1.as_int(), 1000);
  EXPECT_EQ(device->parameters().f_1.as_int(), 300);
  auto as_written = buzzer(write("as_written.xml", replace_once(text, ">169<", ">421<")));
  // The message puts the computed sum first and the one stored in the file second.
  expect_failure<TransmissionError>([&] { as_written->load_config(); },
                                    "ERROR 204: CRC check failed. Data corrupted. Calculated checksum: 1421, checksum "
                                    "from xml: 421");
}

TEST_F(PiezoBuzzerFiles, ValuesTheSchemaLetsThroughFailWithTheirOwnMessages) {
  // As plain function pointers, the instances for different error types share one type, so each
  // row can name the error it expects.
  const auto value_error = expect_failure<ValueError>, data_error = expect_failure<DataError>;
  // Each row changes one place of the default file. A bad mode or a frequency without a range is a
  // DataError with code 401, while a broken bound is a ValueError. 25 hours make 25 * 3,600,000 =
  // 90,000,000 ms, above the limit. The largest time exceeds 64 bits once multiplied, and its
  // message must show the exact product and not a wrapped number.
  struct Case {
    const char* what;
    std::string text;
    void (*expect)(const std::function<void()>&, const std::string&);
    std::string failure;
  } cases[] = {
      {"mode out of range", replace_once(kDefaultFile, "mode=\"0\"", "mode=\"3\""), data_error,
       "ERROR 401: A value-check has failed. Reason: PST mode 3 not supported by target-device."},
      {"mode not a number", replace_once(kDefaultFile, "mode=\"0\"", "mode=\"Pulse\""), data_error,
       "ERROR 401: A value-check has failed. Reason: PST mode Pulse not supported by target-device."},
      // 100 Hz lies within 0 to 4000: the value is set, the checksum's range code fails.
      {"frequency in no range", replace_once(kDefaultFile, "<F2 val=\"0\"", "<F2 val=\"100\""), data_error,
       "ERROR 401: A value-check has failed. Reason: Frequency \"100\" is out of allowed range 200 - 4000 Hz."},
      {"frequency above 4000", replace_once(kDefaultFile, "<F2 val=\"0\"", "<F2 val=\"4100\""), value_error,
       "Value has to be lower than upper bound 4000, but is 4100"},
      {"volume above 10", replace_once(kDefaultFile, "<Volume val=\"0\"", "<Volume val=\"11\""), value_error,
       "Value has to be lower than upper bound 10, but is 11"},
      {"time above 24 h", replace_once(kDefaultFile, R"(<T2 val="50" unit="0")", R"(<T2 val="25" unit="4")"),
       value_error, "Value has to be lower than upper bound 86400000, but is 90000000"},
      {"time beyond 64 bits",
       replace_once(kDefaultFile, R"(<T2 val="50" unit="0")", R"(<T2 val="9223372036854775" unit="4")"), value_error,
       "value has to be in range 0 to 4294967296, but is 33204139332677190000000"},
      {"volume not a number", replace_once(kDefaultFile, "<Volume val=\"0\"", "<Volume val=\"--5\""), value_error,
       "invalid literal for int() with base 10: '--5'"},
      {"checksum", replace_once(kDefaultFile, ">169<", ">170<"), expect_failure<TransmissionError>,
       "ERROR 204: CRC check failed. Data corrupted. Calculated checksum: 169, checksum from xml: 170"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built outside the checked call, so the expected error has to come from load_config. Each
    // pass writes the same file name anew.
    auto device = buzzer(write("case.xml", c.text));
    c.expect([&] { device->load_config(); }, c.failure);
  }
}

TEST_F(PiezoBuzzerFiles, SchemaRefusesOtherLayoutsBeforeAnyValueIsRead) {
  // The three texts lack an element, lack an attribute, and have a different root element.
  for (const std::string& text :
       {replace_once(kDefaultFile, "                <Volume val=\"0\"/>\n", ""),
        replace_once(kDefaultFile, R"(<T3 val="50" unit="0" note=""/>)", R"(<T3 val="50" note=""/>)"),
        std::string("<?xml version=\"1.0\" ?>\n<Device id=\"ZEPA-AB-I\" fileVersion=\"1.0\"/>\n")}) {
    auto device = buzzer(write("other.xml", text));
    EXPECT_THROW(device->load_config(), SchemaError);
    // 169 is the sum of a fresh buzzer, so the refused file has left the device's values as they
    // were.
    EXPECT_EQ(device->calc_checksum_konf(), 169);
  }
}
