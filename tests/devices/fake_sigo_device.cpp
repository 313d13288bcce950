/*
 * Simulates a device behind a serial port and lists the models that are tested against it. A frame
 * written to the port is taken apart into a request, recorded, answered by reply_to and stored as
 * a framed reply, which the following reads hand out piece by piece. The constructor fills the
 * table of stored replies that reply_to searches. The second half holds one row per model, with
 * its factory and the command sequences expected of it.
 */
#include "fake_sigo_device.hpp"

#include <algorithm>

namespace velmora::testing {

namespace {

// Commands whose request data are simply sent back. 141 is not among them because it both reads
// and writes, and reply_to tells the two apart by length.
constexpr std::uint8_t kWriteCommands[] = {17, 18, 35, 65, 131, 133, 135, 137, 139};

// Holds one reply at a time: a new write replaces whatever was left unread of the last one.
class FakePort : public hart::SerialPort {
 public:
  explicit FakePort(FakeSigoDevice& device) : device_(device) {}
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  void discard_input() override {}
  std::size_t write(ByteView frame) override {
    // Preamble, 0x82, five address bytes, command, byte count, data, checksum.
    std::size_t start = 0;
    while (start < frame.size() && frame[start] == 0xFF) ++start;
    // Offsets count from the first byte after the preamble. With five 0xFF bytes start is 5, so
    // the command is at 11, the byte count at 12 and the data begin at 13. The frame must be
    // complete, since the count is used as it stands.
    FakeRequest request{frame[start + 6], Bytes(frame.begin() + static_cast<long>(start + 8),
                                                 frame.begin() + static_cast<long>(start + 8 + frame[start + 7]))};
    // Recorded before the reply is chosen, so requests refused with status 64 are in the list as
    // well.
    device_.requests.push_back(request);
    auto [status, data] = device_.reply_to(request);
    // The byte count covers the two status bytes too: 24 data bytes give a count of 26.
    pending_ = {0xFF, 0xFF, 0x86, 202, 0, 0, 0, 0, request.command, static_cast<std::uint8_t>(data.size() + 2), status, 0};
    pending_.insert(pending_.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    // The checksum is the XOR of all bytes from the delimiter on; index 2 skips the two preamble
    // bytes.
    for (std::size_t i = 2; i < pending_.size(); ++i) sum ^= pending_[i];
    pending_.push_back(sum);
    position_ = 0;
    return frame.size();
  }
  using SerialPort::read;
  // Returns at once with what is left, which may be fewer than n bytes or none. The timeout is not
  // waited for.
  Bytes read(std::size_t n, std::chrono::milliseconds) override {
    std::size_t take = std::min(n, pending_.size() - position_);
    Bytes out(pending_.begin() + static_cast<long>(position_), pending_.begin() + static_cast<long>(position_ + take));
    position_ += take;
    return out;
  }
  const std::string& name() const override { return name_; }
  std::chrono::milliseconds timeout() const override { return std::chrono::milliseconds(1000); }
  int baudrate() const override { return 9600; }

 private:
  FakeSigoDevice& device_;
  Bytes pending_;
  std::size_t position_ = 0;
  bool open_ = false;
  std::string name_ = "fake-sigo";
};

}  // namespace

FakeSigoDevice::FakeSigoDevice(std::uint8_t type_code, std::uint8_t mode, std::uint8_t mode_136, std::uint8_t unit) {
  set_read(0, {}, cat({h("FE CA"), {type_code}, h("05 05 01 10 01 00 00 00 01 05 04 00 00 00")}));
  set_read(12, {}, h("82 08 20 82 08 20 82 08 20 82 08 20 82 08 20 82 08 20 82 08 20 82 08 20"));
  // Tag "TAG" and blanks, descriptor of blanks, 3 March 2040.
  set_read(13, {}, h("50 11 E0 82 08 20 82 08 20 82 08 20 82 08 20 82 08 20 03 03 8C"));
  set_read(14, {}, cat({h("00 00 01 20"), f32(100.0f), f32(0.0f), f32(1.0f)}));
  set_read(16, {}, h("FF FF FF"));
  // Each stored 141 reply is 20 bytes long and repeats the request with its second byte one less,
  // here 6E to 6D.
  set_read(141, h("19 6E 46 2A"), cat({h("19 6D 46 2A 00 00"), Bytes(14, 0)}));
  set_read(141, h("05 46 46 2B"), cat({h("05 45 46 2B"), {mode}, f32(0.0f), {0x00, unit, 0x02}, Bytes(8, 0)}));
  for (std::uint8_t out = 0; out <= 2; ++out) {
    // 4 bytes of header, two floats, one byte and 7 reserved bytes again make 20.
    set_read(141, {0x15, 0xA6, 0x46, out}, cat({{0x15, 0xA5, 0x46, out}, f32(3.5f), f32(21.0f), {0x02}, Bytes(7, 0)}));
    set_read(63, {out}, cat({{out, 0x00, 0x00, 0x27}, f32(20.0f), f32(4.0f), f32(0.0f)}));
  }
  set_read(130, {}, cat({f32(3.5f), f32(21.0f), f32(21.0f), f32(3.5f), {0x02}}));
  // The last two values of each relay are the bytes of a NaN, written in hex to fix the exact bit
  // pattern.
  for (std::uint8_t relay = 0; relay <= 1; ++relay)
    set_read(138, {relay}, cat({{relay, 0x10, 0x45, 0x00, 0x0A, 0x00, 0x00}, f32(50.0f), f32(2.0f), h("7F C0 00 00"),
                                h("7F C0 00 00")}));
  // Point i is the pair i and 10 * i, so point 3 reads as 3 and 30 and a mixed-up index shows in
  // the values.
  for (std::uint8_t i = 0; i <= 9; ++i)
    set_read(132, {i}, cat({{i, 0x0A, 0x0A}, f32(static_cast<float>(i)), f32(10.0f * static_cast<float>(i))}));
  for (std::uint8_t i = 0; i <= 4; ++i) set_read(134, {i}, cat({{i, 0x05, 0x05}, f32(static_cast<float>(i + 1))}));
  set_read(136, {}, {mode_136, 0x01});
  // One float, then four pairs of a unit byte and a float: 4 + 4 * 5 = 24 bytes.
  set_read(3, {}, cat({f32(12.5f), {32}, f32(25.0f), {39}, f32(0.0f), {58}, f32(0.0f), {40}, f32(0.0f)}));
  set_read(140, {}, h("02 02 02 02 02 01 02 02 02 02 02 02 02"));  // memory error off, relay 1 alarm on
}

// The first match wins: the test's own answer, a stored read, a 141 write, a plain write, and last
// the refusal. Writes never change the stored reads, so reading after a write still gives the old
// data.
std::pair<std::uint8_t, Bytes> FakeSigoDevice::reply_to(const FakeRequest& request) const {
  if (answer)
    if (auto data = answer(request)) return {0, *data};
  // Command and data must both match. A 132 for point 10 finds nothing here and ends with status
  // 64.
  auto found = reads.find({request.command, request.data});
  if (found != reads.end()) return {0, found->second};
  // The stored 141 reads have four bytes of request data; anything longer carries values and is a
  // write.
  if (request.command == 141 && request.data.size() > 4) {
    Bytes echo = request.data;
    echo[1] = static_cast<std::uint8_t>(echo[1] - 1);
    // Brings the echo to the fixed reply length, with zeros for the reserved bytes.
    echo.resize(20, 0);
    return {0, echo};
  }
  if (std::find(std::begin(kWriteCommands), std::end(kWriteCommands), request.command) != std::end(kWriteCommands))
    return {0, request.data};
  return {64, {}};  // command not implemented
}

// Every link made here adds to the same request list of this device.
std::unique_ptr<hart::HartProtocol> FakeSigoDevice::link() {
  return std::make_unique<hart::HartProtocol>(std::make_unique<FakePort>(*this));
}

}  // namespace velmora::testing

// ---- The model cases -------------------------------------------------------------------------

#include <gtest/gtest.h>

#include "sigo_model_cases.hpp"

namespace velmora::testing {

namespace {

// Each instance is a plain function with the same signature, so models of different classes fit
// into one table column.
template <typename Model>
std::unique_ptr<SigoDevices> make_model(std::unique_ptr<hart::HartProtocol> link,
                                        std::optional<std::filesystem::path> path) {
  return std::make_unique<Model>(std::move(link), std::move(path));
}

}  // namespace

std::vector<int> repeated(int command, int times) { return std::vector<int>(static_cast<std::size_t>(times), command); }

// Keeps the order of the parts, as the lists stand for command sequences.
std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::vector<SigoModelCase>& sigo_model_cases() {
  using namespace devices::sigo;
  const std::vector<int> identification{17, 18, 35};
  // The counts match the stored replies: points 0 to 9 and coefficients 0 to 4.
  const auto points = repeated(133, 10), coefficients = repeated(135, 5);
  const auto read_points = repeated(132, 10), read_coefficients = repeated(134, 5);
  // Built on the first call, so it is ready even for code that runs during static initialisation.
  // The first list of each row holds read commands, the second the matching writes, and 141
  // appears in both. SIGO_TA writes 3 identification commands, 3 settings, 10 points and 5
  // coefficients, 21 in all.
  static const std::vector<SigoModelCase> cases = {
      {"SIGO_TA", make_model<SigoTa>, 0, 35, joined({{63, 130, 141}, read_points, read_coefficients}),
       joined({identification, {65, 131, 141}, points, coefficients}), "DeviceIdentification Input Output"},
      {"SIGO_AA", make_model<SigoAa>, 1, 0, joined({{63, 130, 136}, read_points}),
       joined({identification, {65, 131, 137}, points}), "DeviceIdentification Input Output"},
      {"SIGO_TLS", make_model<SigoTls>, 2, 35, joined({{138, 138, 141}, read_points, read_coefficients}),
       joined({identification, {139, 139, 141}, points, coefficients}), "DeviceIdentification Input Relays"},
      {"SIGO_ALS", make_model<SigoAls>, 3, 0, joined({{136, 138, 138}, read_points}),
       joined({identification, {137, 139, 139}, points}), "DeviceIdentification Input Relays"},
      {"SIGO_AALS", make_model<SigoAals>, 4, 16, joined({{63, 141, 138, 141}, read_points}),
       joined({identification, {65, 141, 139, 141}, points}), "DeviceIdentification Input Relays Output"},
      {"SIGO_AASP", make_model<SigoAasp>, 5, 48, joined({{63, 63, 141, 141, 141}, read_points}),
       joined({identification, {65, 65, 141, 141, 141}, points}), "DeviceIdentification Input Output1 Output2"},
      {"KORU_TA", make_model<KoruTa>, 8, 35, joined({{63, 130, 141}, read_points}),
       joined({identification, {65, 131, 141}, points}), "DeviceIdentification Input Output"},
      {"SIGO_ALSA", make_model<SigoAlsa>, 10, 18, joined({{63, 130, 138, 138, 141}, read_points}),
       joined({identification, {65, 131, 139, 139, 141}, points}), "DeviceIdentification Input Relays Output"},
      {"SIGO_TLSA", make_model<SigoTlsa>, 11, 35, joined({{63, 130, 138, 138, 141}, read_points, read_coefficients}),
       joined({identification, {65, 131, 139, 139, 141}, points, coefficients}),
       "DeviceIdentification Input Relays Output"},
  };
  return cases;
}

// The reference points into the static table and stays valid. An unknown identifier throws.
const SigoModelCase& sigo_model_case(const std::string& identifier) {
  for (const auto& c : sigo_model_cases())
    if (c.identifier == identifier) return c;
  throw std::out_of_range(identifier);
}

// GoogleTest needs unique names of letters, digits and underscores here, so new identifiers must
// keep to that.
std::string case_name(const ::testing::TestParamInfo<SigoModelCase>& info) { return info.param.identifier; }

}  // namespace velmora::testing
