// The simulator's byte-level pieces without a pseudo-terminal: request framing, reply
// encoding with faults, packed ASCII and the command-line fault syntax.
#include <gtest/gtest.h>

#include "sim/device_model.hpp"
#include "sim/fault.hpp"
#include "sim/frame.hpp"

namespace velmora::sim {
namespace {

// The loop feeds the first 13 of 14 bytes, and next() must stay empty each time. The byte count 00
// says that no data follow, so the 14th byte is the checksum and completes the frame.
TEST(RequestParser, CompletesAFrameFedByteByByteOnlyWithItsChecksum) {
  const Bytes frame = from_hex("FF FF FF FF FF 82 CA 06 00 00 00 10 00 5E");
  RequestParser parser;
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    parser.feed(ByteView(&frame[i], 1));
    EXPECT_FALSE(parser.next().has_value()) << "after byte " << i;
  }
  parser.feed(ByteView(&frame.back(), 1));
  auto request = parser.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(hex(request->raw), "FF FF FF FF FF 82 CA 06 00 00 00 10 00 5E");
  EXPECT_EQ(request->preamble_length, 5u);
  EXPECT_EQ(request->delimiter, 0x82);
  EXPECT_EQ(hex(request->address), "CA 06 00 00 00");
  EXPECT_EQ(request->command, 16);
  EXPECT_TRUE(request->data.empty());
  EXPECT_TRUE(request->checksum_ok);
  EXPECT_FALSE(parser.pending());
}

TEST(RequestParser, DropsNoiseAndPreamblesWithoutAMasterDelimiterBeforeTheNextFrame) {
  RequestParser parser;
  // Noise, a preamble with a slave delimiter, a lone preamble byte before a delimiter, a frame.
  parser.feed(from_hex("12 34 FF FF 86 FF 82 FF FF 02 00 00 00 02"));
  auto request = parser.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(hex(request->raw), "FF FF 02 00 00 00 02");
  EXPECT_EQ(hex(request->address), "00");
  EXPECT_TRUE(request->checksum_ok);
  // The dropped bytes come back in order: 12 34 as noise, FF FF 86 because 86 is a slave
  // delimiter, FF 82 because one preamble byte is too few. The frame behind them shows that two
  // are enough.
  EXPECT_EQ(hex(parser.take_dropped()), "12 34 FF FF 86 FF 82");
}

TEST(RequestParser, ReturnsAFrameWithAWrongChecksumMarkedAsSuch) {
  RequestParser parser;
  // The first frame's bytes give 82^01^AA = 29, but it carries 00. Its byte count still marks its
  // end, so the next frame is found behind it.
  parser.feed(from_hex("FF FF FF FF FF 82 00 00 00 00 00 00 01 AA 00 FF FF FF FF FF 82 00 00 00 00 00 00 00 82"));
  auto bad = parser.next();
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(bad->checksum_ok);
  EXPECT_EQ(hex(bad->data), "AA");
  auto good = parser.next();
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(good->checksum_ok);
}

TEST(RequestParser, DiscardsAnIncompleteFrame) {
  RequestParser parser;
  parser.feed(from_hex("FF FF FF 82 CA 06"));
  EXPECT_FALSE(parser.next().has_value());
  EXPECT_TRUE(parser.pending());
  // discard_partial returns the six held bytes and empties the parser, so they cannot run into a
  // later frame.
  EXPECT_EQ(hex(parser.discard_partial()), "FF FF FF 82 CA 06");
  EXPECT_FALSE(parser.pending());
}

TEST(PackedAscii, PacksFourCharactersIntoThreeBytesAndFillsWithBlanks) {
  // Each character keeps its low six bits: A to D are 000001 000010 000011 000100, which regroup
  // into 04 20 C4.
  EXPECT_EQ(hex(pack_ascii("ABCD", 3)), "04 20 C4");
  // The length counts packed bytes: six hold eight characters, so TAG is followed by five blanks
  // of 100000 each.
  EXPECT_EQ(hex(pack_ascii("TAG", 6)), "50 11 E0 82 08 20");
}

Request request_16() {
  RequestParser parser;
  parser.feed(from_hex("FF FF FF FF FF 82 CA 06 00 00 00 10 00 5E"));
  // The optional is taken without a check, so the frame above must stay complete; with a shortened
  // one this would be undefined.
  return *parser.next();
}

TEST(ReplyWithFaults, CombinesAStatusFaultWithAWrongChecksum) {
  const Response response{0, 0, from_hex("FF FF FF")};
  EXPECT_EQ(hex(reply_with_faults(request_16(), response, {})),
            "FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 00 FF FF FF A0");
  // The status fault acts before the checksum is formed: 40 turns the right sum A0 into E0, and
  // the checksum fault sends its complement, 1F.
  EXPECT_EQ(hex(reply_with_faults(request_16(), response, {Fault::first_status(0x40), Fault::wrong_checksum()})),
            "FF FF FF FF FF 86 CA 06 00 00 00 10 05 40 00 FF FF FF 1F");
}

TEST(ReplyWithFaults, PutsNoiseDirectlyInFrontOfTheDelimiterWithoutPreamble) {
  const Response response{0, 0, from_hex("FF FF FF")};
  // The checksum stays A0, since the noise byte 33 lies outside the summed bytes.
  EXPECT_EQ(hex(reply_with_faults(request_16(), response, {Fault::no_preamble(), Fault::noise(0x33)})),
            "33 86 CA 06 00 00 00 10 05 00 00 FF FF FF A0");
}

TEST(FaultSetting, ParsesCommandKindAndValue) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> command;
    FaultKind kind;
    std::uint32_t value;
    const char* data;
    std::uint32_t skip = 0;
  };
  // Values may be decimal or 0x hex. Left out, noise falls back to 0x12, missing and address to 1;
  // @n sets skip.
  const Case cases[] = {
      {"16:status1:64", 16, FaultKind::first_status, 64, ""},
      {"0:status2:0x80", 0, FaultKind::second_status, 0x80, ""},
      {"*:silence", std::nullopt, FaultKind::silence, 0, ""},
      {"0:noise", 0, FaultKind::noise, 0x12, ""},
      {"0:noise:0x55", 0, FaultKind::noise, 0x55, ""},
      {"14:extra:3", 14, FaultKind::extra_data, 3, ""},
      {"14:missing", 14, FaultKind::missing_data, 1, ""},
      {"12:truncated:4", 12, FaultKind::truncated, 4, ""},
      {"12:checksum", 12, FaultKind::wrong_checksum, 0, ""},
      {"12:no-preamble", 12, FaultKind::no_preamble, 0, ""},
      {"12:preamble-only", 12, FaultKind::preamble_only, 0, ""},
      {"145:crc", 145, FaultKind::wrong_telegram_crc, 0, ""},
      {"13:data:4153 50F3", 13, FaultKind::replace_data, 0, "41 53 50 F3"},
      {"12:address", 12, FaultKind::other_address, 1, ""},
      {"12:command:0x10", 12, FaultKind::other_command, 0x10, ""},
      {"*:vanish", std::nullopt, FaultKind::vanish, 0, ""},
      {"*:silence@3", std::nullopt, FaultKind::silence, 0, "", 3},
      {"13:data:41@1", 13, FaultKind::replace_data, 0, "41", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const FaultSetting setting = parse_fault_setting(c.text);
    EXPECT_EQ(setting.command, c.command);
    EXPECT_EQ(setting.fault.kind, c.kind);
    EXPECT_EQ(setting.fault.value, c.value);
    EXPECT_EQ(hex(setting.fault.data), c.data);
    EXPECT_EQ(setting.fault.count, 0u);
    EXPECT_EQ(setting.fault.skip, c.skip);
  }
}

TEST(FaultSetting, RefusesMalformedFaults) {
  // Refused are numbers above 255, a missing or unwanted value, broken hex data and an @ without a
  // number. Noise 0xFF is refused too; it could not be told from a preamble byte.
  for (const char* text : {"16", "16:bogus", "256:silence", "x:silence", "16:status1", "16:status1:256",
                           "16:silence:3", "13:data", "13:data:XYZ", "0:noise:0xFF", "16:vanish:1",
                           "16:command:256", "*:silence@", "*:silence@x"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_fault_setting(text), std::invalid_argument);
  }
}

}  // namespace
}  // namespace velmora::sim
