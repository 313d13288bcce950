/*
 * Checks how a HART master builds request frames, reads replies and runs whole exchanges over a
 * serial port. The reply tests feed plain byte strings to the receiver through a small reader. The
 * exchange tests hand HartProtocol a fake port, keep a raw pointer to it and set its reply before
 * the call, because the fake loads that reply when it is opened. The deadline tests share one
 * manual clock between the protocol and a simulated line, so long waits take no real time; the
 * last of them runs the real port on a pseudo-terminal instead.
 */
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>

#include "common/errors.hpp"
#include "hart/hart_protocol.hpp"
#include "hart/standard_telegrams.hpp"
#include "test_support.hpp"

using namespace velmora;
using namespace velmora::hart;

namespace {

// An in-memory port: records what was written, answers from a queued reply.
class FakePort : public SerialPort {
 public:
  Bytes reply;
  Bytes stale;  // bytes waiting before the exchange
  // Grows by one entry per write and is not cleared by open(), so an exchange that sent nothing
  // shows as an unchanged size.
  std::vector<Bytes> written;
  int opens = 0;
  bool open_now = false;
  std::size_t pos = 0;
  void open() override {
    ++opens;
    open_now = true;
    // Each open starts the line afresh, stale bytes first and the reply behind them. Two exchanges
    // in a row therefore get the same reply, and a reply set while the port is open is not seen
    // until the next open.
    pending = stale;
    pending.insert(pending.end(), reply.begin(), reply.end());
    pos = 0;
  }
  void close() override { open_now = false; }
  bool is_open() const override { return open_now; }
  // Removes the stale bytes by count from the front and leaves pos alone. That is right only once
  // per open() and before the first read; a second call would eat into the reply.
  void discard_input() override { pending.erase(pending.begin(), pending.begin() + static_cast<long>(stale.size())); }
  std::size_t write(ByteView data) override {
    written.emplace_back(data.begin(), data.end());
    return data.size();
  }
  using SerialPort::read;
  Bytes read(std::size_t n, std::chrono::milliseconds) override {
    // Returns what is left, in the end nothing, and ignores the wait: a used-up reply looks like a
    // read that timed out at once.
    std::size_t take = std::min(n, pending.size() - pos);
    Bytes out(pending.begin() + static_cast<long>(pos), pending.begin() + static_cast<long>(pos + take));
    pos += take;
    return out;
  }
  const std::string& name() const override { return name_; }
  std::chrono::milliseconds timeout() const override { return std::chrono::milliseconds(1000); }
  int baudrate() const override { return 9600; }

 private:
  Bytes pending;
  std::string name_ = "fake";
};

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A line at 9600 baud under a manual clock: after the request, `bytes` arrive one by one,
// the first `delay` after the request; behind them the line keeps sending `endless` bytes, if
// set, or stays silent. A read waits until its bytes arrived or its wait is over.
class TimedLine : public SerialPort {
 public:
  // The clock variable belongs to the test and must outlive the port. The protocol's clock
  // function reads the same variable, and only read() moves it forward.
  explicit TimedLine(Clock::time_point& now) : now_(now) {}
  Bytes bytes;
  std::optional<std::uint8_t> endless;
  std::chrono::microseconds delay{0};
  Clock::time_point request_sent;

  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  void discard_input() override {}
  std::size_t write(ByteView data) override {
    // Writing takes no time on this clock, so arrivals count from the moment the request was
    // handed over. Resetting the position lets the same bytes answer the next request.
    request_sent = now_;
    pos_ = 0;
    return data.size();
  }
  using SerialPort::read;
  Bytes read(std::size_t n, std::chrono::milliseconds wait) override {
    Bytes out;
    const auto until = now_ + wait;
    while (out.size() < n) {
      bool more = pos_ < bytes.size() || endless;
      // Worked out from the request for all bytes so far, not added up byte by byte, so rounding
      // cannot pile up. With 11 bits per byte at 9600 baud, the byte at position 0 is complete
      // about 1146 µs after the delay, the one at position 1 about 2292 µs after it.
      auto arrival = request_sent + delay + wire_time(pos_ + 1, 9600);
      if (!more || arrival > until) {
        // The next byte comes too late or not at all, so the read uses up its whole wait and
        // returns what it has. The position stays where it is: a late byte is still there for the
        // next read.
        now_ = until;
        break;
      }
      // A byte that arrived before this read costs no further time, and the clock must not run
      // backwards.
      now_ = std::max(now_, arrival);
      out.push_back(pos_ < bytes.size() ? bytes[pos_] : *endless);
      // Without an overall deadline the master would read on for ever.
      if (++pos_ > 10'000'000) throw std::runtime_error("the master never gave up");
    }
    return out;
  }
  const std::string& name() const override { return name_; }
  std::chrono::milliseconds timeout() const override { return 1000ms; }
  int baudrate() const override { return 9600; }

 private:
  Clock::time_point& now_;
  bool open_ = false;
  std::size_t pos_ = 0;
  std::string name_ = "timed";
};

// A slave reply frame: delimiter 0x86, address, command, count, status bytes, data, checksum.
Bytes reply_frame(std::uint8_t command, Bytes data, std::uint8_t s1 = 0, std::uint8_t s2 = 0) {
  // The count includes the two status bytes and is a single byte, which limits the data to 253
  // bytes. The last address byte sits at index 8, where a test below alters it.
  Bytes f{0xFF, 0xFF, 0xFF, 0x86, 0xCA, 0x06, 0x00, 0x00, 0x00, command,
          static_cast<std::uint8_t>(data.size() + 2), s1, s2};
  f.insert(f.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  // The XOR starts at the delimiter, index 3; the three preamble bytes are not part of the
  // checksum.
  for (std::size_t i = 3; i < f.size(); ++i) sum ^= f[i];
  f.push_back(sum);
  return f;
}

// Runs the receiver over a byte string. Once the bytes run out the reader returns nothing, which
// the receiver reports as a time-out.
HartReply parse(const Bytes& bytes) {
  std::size_t pos = 0;
  return receive_reply([&](std::size_t n) {
    std::size_t take = std::min(n, bytes.size() - pos);
    Bytes out(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + take));
    pos += take;
    return out;
  });
}

}  // namespace

// The address length picks the delimiter: 0x82 for five bytes, 0x02 for one. The last byte is the
// XOR from the delimiter on, so 82 ^ CA ^ 06 ^ 10 gives the 5E of the second frame.
TEST(Framing, BuildsTheDocumentedRequestFrames) {
  EXPECT_EQ(hex(build_frame(0, HART_BROADCAST_ADDRESS, {})), "FF FF FF FF FF 82 00 00 00 00 00 00 00 82");
  Bytes address{202, 6, 0, 0, 0};
  EXPECT_EQ(hex(build_frame(16, address, {})), "FF FF FF FF FF 82 CA 06 00 00 00 10 00 5E");
  Bytes short_address{0x01};
  EXPECT_EQ(hex(build_frame(0, short_address, {})), "FF FF FF FF FF 02 01 00 00 03");
  Bytes bad{1, 2};
  expect_failure<ValueError>([&] { build_frame(0, bad, {}); }, "Address has to be either 1 or 5 bytes long.");
}

TEST(ReceiveReply, AcceptsRepliesWithAndWithoutPreamble) {
  auto frame = reply_frame(16, {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(hex(parse(frame).data), "FF FF FF");
  Bytes bare(frame.begin() + 3, frame.end());
  EXPECT_EQ(hex(parse(bare).data), "FF FF FF");
  // Short frame from a one-byte address.
  Bytes short_frame{0x06, 0x01, 0x00, 0x03, 0x00, 0x00, 0x07};
  // The count 3 stands for two status bytes and one data byte. The last byte first becomes the
  // checksum, 0x03, and then the data byte goes in before it, giving 06 01 00 03 00 00 07 03.
  short_frame.back() = 0x06 ^ 0x01 ^ 0x00 ^ 0x03 ^ 0x07;
  short_frame.insert(short_frame.end() - 1, 0x07);
  EXPECT_EQ(hex(parse(short_frame).data), "07");
}

TEST(ReceiveReply, EachMalformedReplyEndsInItsDocumentedFailure) {
  auto good = reply_frame(0, {0x01, 0x02});
  auto corrupt = good;
  // The right checksum here is 0x4D and the altered one 0x18, so the failure text reads "shall be
  // 77, but is 24".
  corrupt.back() ^= 0x55;
  // Wrong in two ways at once, to pin the order of the checks: the status byte is judged before
  // the checksum.
  auto status_and_corrupt = reply_frame(0, {}, 0xC0);
  status_and_corrupt.back() ^= 0x55;
  // Loses its last data byte and the checksum while the count still announces them, so the
  // receiver waits for bytes that never come.
  Bytes truncated(good.begin(), good.end() - 2);
  // Its last byte would not pass as a checksum either, so the expected LengthError also shows that
  // the count is checked first.
  Bytes count_one{0x86, 0xCA, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};

  enum Kind { Timeout, NotImpl, Comm, Command, Checksum, Length };
  struct Case {
    const char* what;
    Bytes bytes;
    Kind kind;
    std::string text;
  } cases[] = {
      {"silence", {}, Timeout, "Could not read from COM-port."},
      {"only preamble", {0xFF, 0xFF, 0xFF}, Timeout, "Could not read from COM-port."},
      {"truncated", truncated, Timeout, "Could not read from COM-port."},
      {"noise before delimiter", {0xFF, 0x12, 0x86}, NotImpl, "start-character wrong or not implemented."},
      {"master delimiter", {0x82}, NotImpl, "start-character wrong or not implemented."},
      {"parity", reply_frame(0, {}, 0xC0), Comm,
       "Communication error in HART-transmission: parity error, communication status bits: 0b11000000"},
      {"checksum bit", reply_frame(0, {}, 0x88), Comm,
       "Communication error in HART-transmission: checksum is wrong, communication status bits: 0b10001000"},
      {"status before checksum", status_and_corrupt, Comm,
       "Communication error in HART-transmission: parity error, communication status bits: 0b11000000"},
      {"not implemented", reply_frame(0, {}, 0x40), Command,
       "Command error in HART-transmission: command not implemented"},
      {"busy", reply_frame(0, {}, 32), Command, "Command error in HART-transmission: device is busy"},
      {"wrong checksum", corrupt, Checksum,
       "Received Checksum shall be " + std::to_string(good.back()) + ", but is " + std::to_string(corrupt.back())},
      {"byte count below two", count_one, Length, "Reply byte count 1 leaves no room for the two status bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&] { parse(c.bytes); };
    switch (c.kind) {
      case Timeout: expect_failure<TimeoutError>(run, c.text); break;
      case NotImpl: expect_failure<NotImplementedError>(run, c.text); break;
      case Comm: expect_failure<CommunicationError>(run, c.text); break;
      case Command: expect_failure<CommandError>(run, c.text); break;
      case Checksum: expect_failure<ChecksumError>(run, c.text); break;
      case Length: expect_failure<LengthError>(run, c.text); break;
    }
  }
}

// Bit 7 of the first status byte decides how the rest is read: 0x08 alone passes as a warning,
// while 0x88 is a checksum error in the table above. 0x80 and 0x81 have bit 7 set but name no
// error that ends the exchange. The second status byte comes back as device_status and causes no
// failure.
TEST(ReceiveReply, WarningCodesAndBareCommunicationBitPass) {
  for (std::uint8_t status : {0x00, 0x01, 0x08, 0x80, 0x81}) {
    SCOPED_TRACE(static_cast<int>(status));
    EXPECT_EQ(parse(reply_frame(0, {0x05}, status, 0x40)).device_status, 0x40);
  }
}

// The two texts differ only when a description is given; without one, what() falls back to the
// fixed message.
TEST(ReceiveReply, ChecksumErrorMessageIsTheFixedTextAndTheDescriptionNamesTheChecksums) {
  ChecksumError e("Received Checksum shall be 146, but is 200");
  EXPECT_EQ(e.message(), "Telegram-Checksum isn't correct, please check.");
  EXPECT_STREQ(e.what(), "Received Checksum shall be 146, but is 200");
  EXPECT_EQ(ChecksumError().message(), ChecksumError().what());
  // The other HART errors show their description as their message.
  CommunicationError parity("0b11000000", "Communication error in HART-transmission: parity error");
  EXPECT_EQ(parity.message(), parity.what());
}

TEST(HartProtocol, ReadSendsTheRequestDiscardsStaleBytesAndClosesThePort) {
  auto port = std::make_unique<FakePort>();
  // The protocol takes ownership of the port, so this pointer is good only while the protocol
  // lives.
  auto* fake = port.get();
  fake->stale = reply_frame(0, {0x99});  // a late reply to an earlier exchange
  // The three data bytes form one number, highest byte first: 00 00 2A is 42. The second status
  // byte, 0x10, has to reach the telegram.
  fake->reply = reply_frame(16, {0x00, 0x00, 0x2A}, 0, 0x10);
  HartProtocol protocol(std::move(port));
  HartResponse16 t;
  Bytes address{202, 6, 0, 0, 0};
  protocol.read_telegram(t, address);
  EXPECT_EQ(t.assembly_nr.as_int(), 42);
  EXPECT_EQ(t.device_status, 0x10);
  ASSERT_EQ(fake->written.size(), 1u);
  EXPECT_EQ(hex(fake->written[0]), "FF FF FF FF FF 82 CA 06 00 00 00 10 00 5E");
  EXPECT_FALSE(fake->is_open());
}

// Status 0x40 makes the exchange end in an exception, so the port must be closed on that way out
// as well, not just after a good reply.
TEST(HartProtocol, PortIsClosedAfterAFailedExchange) {
  auto port = std::make_unique<FakePort>();
  auto* fake = port.get();
  fake->reply = reply_frame(0, {}, 0x40);
  HartProtocol protocol(std::move(port));
  HartResponse0 t;
  EXPECT_THROW(protocol.read_telegram(t, HART_BROADCAST_ADDRESS), CommandError);
  EXPECT_FALSE(fake->is_open());
}

// A request's count of exchanges grows with each valid reply, not with a failed one; once its
// cancel flag is set, the next exchange sends nothing and fails.
TEST(HartProtocol, CountsValidRepliesAndStopsBeforeTheNextExchangeOnceCancelled) {
  auto port = std::make_unique<FakePort>();
  auto* fake = port.get();
  HartProtocol protocol(std::move(port));
  std::atomic<std::size_t> done{0};
  std::atomic<bool> cancel{false};
  // The counter and the flag are passed by address, so setting the flag later takes effect without
  // another call to the protocol.
  protocol.set_exchange_counter(&done);
  protocol.set_cancel_flag(&cancel);
  HartResponse16 t;
  Bytes address{202, 6, 0, 0, 0};
  fake->reply = reply_frame(16, {0x00, 0x00, 0x2A});
  protocol.read_telegram(t, address);
  protocol.read_telegram(t, address);
  EXPECT_EQ(done, 2u);
  fake->reply = reply_frame(16, {}, 0x40);
  EXPECT_THROW(protocol.read_telegram(t, address), CommandError);
  EXPECT_EQ(done, 2u);

  cancel = true;
  fake->reply = reply_frame(16, {0x00, 0x00, 0x2A});
  expect_failure<InterruptedError>([&] { protocol.read_telegram(t, address); },
                                   "Stopped before command 16: the request was cancelled.");
  // Two good exchanges and the failed one were sent; the cancelled one adds nothing.
  EXPECT_EQ(fake->written.size(), 3u);
  EXPECT_EQ(done, 2u);
}

TEST(HartProtocol, WriteComparesTheEchoAfterStoringTheStatus) {
  auto port = std::make_unique<FakePort>();
  auto* fake = port.get();
  HartTelegram14and35 t;
  // The echo differs from the data sent only in its last byte, 1 instead of 0. The device status
  // 0x44 must be stored before that comparison fails, so that the caller can still see it.
  fake->reply = reply_frame(35, {0x20, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 0x44);
  HartProtocol protocol(std::move(port));
  Bytes address{202, 1, 0, 0, 0};
  t.range_units_code.set(Value(std::int64_t{32}));
  // The failure text shows the data as a byte string, in which the units code 32 (0x20) appears as
  // a plain space.
  expect_failure<ValueError>(
      [&] { protocol.write_telegram(t, address); },
      "data_in_reply b' \\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x01' of telegram HartTelegram14and35 is different than "
      "data_to_write b' \\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'.Check if device works correctly.");
  EXPECT_EQ(t.device_status, 0x44);
  EXPECT_FALSE(fake->is_open());
  EXPECT_EQ(hex(fake->written[0]), "FF FF FF FF FF 82 CA 01 00 00 00 23 09 20 00 00 00 00 00 00 00 00 " +
                                       hex(Bytes{static_cast<std::uint8_t>(0x82 ^ 0xCA ^ 0x01 ^ 0x23 ^ 0x09 ^ 0x20)}));
}

TEST(HartProtocol, PassesOverAReplyToAnotherCommandButTakesOneUnderAnotherAddress) {
  auto port = std::make_unique<FakePort>();
  auto* fake = port.get();
  HartProtocol protocol(std::move(port));
  HartResponse16 t;
  Bytes address{202, 6, 0, 0, 0};
  // Command 13's reply has the length of command 16's: taken, it would pass as the assembly
  // number.
  fake->reply = reply_frame(13, {0x00, 0x00, 0x2A});
  // With no other reply behind it, the failure names the command that did arrive instead of
  // reporting a time-out.
  expect_failure<TransmissionError>([&] { protocol.read_telegram(t, address); },
                                    "ERROR 202: Telegram transmission failed. Expected command 16 in the reply, got "
                                    "command 13.");
  EXPECT_NE(t.assembly_nr.as_int(), 42);
  EXPECT_FALSE(fake->is_open());

  // Another command's reply in front of the device's own (the answer to a request of a program
  // that left the line in the middle of its exchange): passed over, the own reply is taken.
  fake->reply = reply_frame(13, {0x00, 0x00, 0x07});
  Bytes own = reply_frame(16, {0x00, 0x00, 0x2A});
  fake->reply.insert(fake->reply.end(), own.begin(), own.end());
  protocol.read_telegram(t, address);
  EXPECT_EQ(t.assembly_nr.as_int(), 42);
  // Clears the 42 just read, so that the last check can only pass on a value from the next
  // exchange.
  t.assembly_nr.set(Value(std::int64_t{0}));

  Bytes other_address = reply_frame(16, {0x00, 0x00, 0x2A});
  other_address[8] ^= 0x01;       // the device's own address differs in its last byte
  other_address.back() ^= 0x01;   // and the checksum with it
  fake->reply = other_address;
  // A device answers a broadcast under its own address, so insisting on equal addresses would
  // refuse such a reply.
  protocol.read_telegram(t, HART_BROADCAST_ADDRESS);
  EXPECT_EQ(t.assembly_nr.as_int(), 42);
}

// The missing write command is noticed before the port is touched, hence no open at all.
TEST(HartProtocol, TelegramWithoutTheNeededCommandIsRefusedBeforeSending) {
  auto port = std::make_unique<FakePort>();
  auto* fake = port.get();
  HartProtocol protocol(std::move(port));
  HartResponse0 t;
  expect_failure<ValueError>([&] { protocol.write_telegram(t, HART_BROADCAST_ADDRESS); },
                             "COMMAND_CODE_WRITE of telegram HartResponse0 is None,check if it is set wrong.");
  EXPECT_EQ(fake->opens, 0);
}

TEST(ReplyDeadline, IsTheRequestTheTimeOutAndTheLongestLegalReplyOnTheLine) {
  Clock::time_point now{};
  // The 284 reply bytes are 20 of preamble, 8 from delimiter to count, 255 counted bytes and the
  // checksum. Each line time is rounded down to whole microseconds on its own before the sum,
  // which comes to 1,341,457 µs.
  HartProtocol protocol(std::make_unique<TimedLine>(now), 5, [&] { return now; });
  // 14 request bytes and 284 reply bytes (20 preamble bytes, 255 after the byte count) at
  // 11 bits per byte and 9600 baud, and the read time-out of 1 s.
  EXPECT_EQ(protocol.reply_time_limit(14), 16041us + 1000000us + 325416us);
}

TEST(ReplyDeadline, AnEndlessPreambleEndsInTheTimeOutOnceTheLongestReplyWouldBeOver) {
  Clock::time_point now{};
  auto line = std::make_unique<TimedLine>(now);
  auto* fake = line.get();
  // Every read gets its bytes in time, so the time-out of a single read never ends this exchange;
  // only the overall deadline can.
  fake->endless = 0xFF;
  HartProtocol protocol(std::move(line), 5, [&] { return now; });
  HartResponse0 t;
  expect_failure<TimeoutError>([&] { protocol.read_telegram(t, HART_BROADCAST_ADDRESS); },
                               "Could not read from COM-port.");
  auto limit = protocol.reply_time_limit(14);
  // Reads wait whole milliseconds, so the last one may end up to 1 ms behind the deadline.
  EXPECT_LE(now - fake->request_sent, limit + 1ms);
  // The lower bound shows that the master does not give up early: at most about one byte's time
  // may be left before the deadline.
  EXPECT_GT(now - fake->request_sent, limit - wire_time(1, 9600));
  EXPECT_FALSE(fake->is_open());
}

TEST(ReplyDeadline, TheLongestLegalReplyStartingLateIsReadWhole) {
  Clock::time_point now{};
  auto line = std::make_unique<TimedLine>(now);
  auto* fake = line.get();
  // 20 preamble bytes and 255 bytes of status and data, the first byte just within the
  // read time-out: the whole frame arrives, and only the telegram finds it too long.
  fake->bytes = Bytes(17, 0xFF);
  auto frame = reply_frame(16, Bytes(253, 0x00));
  fake->bytes.insert(fake->bytes.end(), frame.begin(), frame.end());
  ASSERT_EQ(fake->bytes.size(), kLongestReplyBytes);
  // The first byte is complete at about 991 ms, within the 1 s time-out, and the last at about
  // 1315 ms, before the limit of about 1341 ms. Getting a LengthError rather than a TimeoutError
  // proves that the whole frame was read.
  fake->delay = 990ms;
  HartProtocol protocol(std::move(line), 5, [&] { return now; });
  HartResponse16 t;
  expect_failure<LengthError>([&] { protocol.read_telegram(t, HART_BROADCAST_ADDRESS); },
                              "rawbytes is not empty, too many bytes received. Check variable_list.");
}

// The real port on a pseudo-terminal whose other side streams 0xFF: the master gives up at its
// deadline while the line is still streaming.
TEST(ReplyDeadline, APseudoTerminalStreamingPreambleBytesEndsInTheTimeOut) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  std::atomic<bool> stop{false}, streaming{true};
  std::thread writer([&] {
    const Bytes chunk(32, 0xFF);
    // Bounds the writer, so that a master that never gives up meets a silent line after 20 s. The
    // test then fails on the streaming flag instead of hanging.
    auto give_up = Clock::now() + 20s;
    while (!stop && Clock::now() < give_up) {
      ssize_t ignored = ::write(master, chunk.data(), chunk.size());
      (void)ignored;
      std::this_thread::sleep_for(1ms);
    }
    streaming = false;
  });
  // With a 50 ms time-out the deadline lies near 0.4 s, far below the writer's 20 s.
  HartProtocol protocol(std::make_unique<PosixSerialPort>(name, 9600, 50ms));
  HartResponse0 t;
  EXPECT_THROW(protocol.read_telegram(t, HART_BROADCAST_ADDRESS), TimeoutError);
  EXPECT_TRUE(streaming);
  // Has to come before the join, which would otherwise wait until the writer's own limit.
  stop = true;
  writer.join();
  ::close(master);
}

// The missing port already fails in the constructor, before any telegram is exchanged. A bare name
// gets /dev/ put in front, while a full path stays as it is.
TEST(PosixSerialPort, MissingPortIsASerialPortError) {
  EXPECT_THROW(HartProtocol("/dev/velmora-no-such-port"), SerialPortError);
  EXPECT_EQ(PosixSerialPort::device_path("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(PosixSerialPort::device_path("/dev/pts/3"), "/dev/pts/3");
}
