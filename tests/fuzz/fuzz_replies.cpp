// The reply path: raw bytes through the receive state machine into any telegram of any model,
// and whole device sessions against a scripted device.
#include <sstream>

#include "cli/device_check.hpp"
#include "common/errors.hpp"
#include "common/xml.hpp"
#include "fuzz_support.hpp"
#include "hart/hart_protocol.hpp"
#include "reply_script.hpp"

namespace velmora::fuzz {

namespace {

// Feeds arbitrary bytes to the reply handling in two ways, with the first input byte picking the
// model in both. hart_reply passes them straight to the receive routine and then to one telegram's
// decoders. device_replies treats them as a script: a request written during a device session
// consumes one record, from which ScriptedPort::write prepares the pending bytes that read then
// hands out. attempt swallows the expected failures step by step, so other exceptions thrown in a
// step reach the caller.
constexpr std::uint8_t kPreamble = 0xFF;

struct RequestFrame {
  Bytes address;
  std::uint8_t command = 0;
  Bytes data;
};

// The parts of a request that the master built (preamble, delimiter, address, command, byte
// count, data, checksum); a frame cut short gives what is there.
RequestFrame parse_request(ByteView frame) {
  ByteReader in(frame);
  std::uint8_t delimiter = in.byte();
  while (delimiter == kPreamble && !in.empty()) delimiter = in.byte();
  RequestFrame request;
  // Delimiter 0x02 marks a short frame with a one-byte address; any other value is read as a long
  // frame with five.
  request.address = in.take(delimiter == 0x02 ? 1 : 5);
  request.command = in.byte();
  request.data = in.take(in.byte());
  return request;
}

template <typename Step>
void attempt(Step&& step) {
  try {
    step();
  } catch (const Failure&) {
  }
}

}  // namespace

Bytes framed_record(std::uint8_t first_status, std::uint8_t second_status, ByteView data) {
  Bytes record{static_cast<std::uint8_t>(RecordKind::framed), first_status, second_status,
               static_cast<std::uint8_t>(data.size())};
  record.insert(record.end(), data.begin(), data.end());
  return record;
}

Bytes reply_frame(ByteView request_frame, std::uint8_t first_status, std::uint8_t second_status, ByteView data) {
  RequestFrame request = parse_request(request_frame);
  // The count byte covers the two status bytes as well, so 253 bytes of data is the limit: 253 + 2
  // = 255.
  data = data.first(std::min<std::size_t>(data.size(), 253));
  Bytes frame(5, kPreamble);
  std::size_t start = frame.size();
  frame.push_back(request.address.size() == 1 ? 0x06 : 0x86);
  frame.insert(frame.end(), request.address.begin(), request.address.end());
  frame.push_back(request.command);
  frame.push_back(static_cast<std::uint8_t>(data.size() + 2));
  frame.push_back(first_status);
  frame.push_back(second_status);
  frame.insert(frame.end(), data.begin(), data.end());
  // The checksum leaves out the five preambles: short address 0x80, command 0, zero statuses and
  // no data give 06 ^ 80 ^ 00 ^ 02 ^ 00 ^ 00 = 84 in hex.
  frame.push_back(hart::xor_checksum(ByteView(frame).subspan(start)));
  return frame;
}

std::size_t ScriptedPort::write(ByteView frame) {
  pending_.clear();
  // Once the script is used up, further requests are accepted whole and stay unanswered.
  if (script_.empty()) return frame.size();
  switch (static_cast<RecordKind>(script_.byte() % kRecordKinds)) {
    case RecordKind::framed: {
      // Separate declarations fix the order of the script reads; as arguments of one call they
      // could be evaluated in any order.
      std::uint8_t s1 = script_.byte(), s2 = script_.byte();
      pending_ = reply_frame(frame, s1, s2, script_.take(script_.byte()));
      break;
    }
    case RecordKind::echo: {
      std::uint8_t s1 = script_.byte(), s2 = script_.byte(), position = script_.byte(), value = script_.byte();
      Bytes data = parse_request(frame).data;
      // A position past the end leaves the echoed data unchanged: with three bytes, position 1
      // replaces the second and position 3 none.
      if (position < data.size()) data[position] = value;
      Bytes extra = script_.take(script_.byte());
      data.insert(data.end(), extra.begin(), extra.end());
      pending_ = reply_frame(frame, s1, s2, data);
      break;
    }
    case RecordKind::raw:
      pending_ = script_.take(script_.byte());
      break;
    case RecordKind::silence:
      break;
    case RecordKind::short_write:
      return frame.size() / 2;
  }
  return frame.size();
}

Bytes ScriptedPort::read(std::size_t n, std::chrono::milliseconds) {
  n = std::min(n, pending_.size());
  Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

void run_device_session(const Model& model, const PortFactory& port) {
  {
    // The block destroys this link before the factory is asked for the second port.
    hart::HartProtocol link(port());
    std::ostringstream out;
    attempt([&] { cli::check_connected_device(link, model.identifier, out); });
  }
  std::unique_ptr<devices::HartDevice> device;
  attempt([&] { device = model.make(std::make_unique<hart::HartProtocol>(port()), std::nullopt); });
  if (!device) return;
  attempt([&] { device->download(); });
  attempt([&] { prettify_an_xml(device->param_to_xml().root()); });
  attempt([&] { device->get_measured_data(); });
  attempt([&] { device->upload(); });
  // The names are copied first, so no iterator into the dictionary is held while reset works on
  // the device.
  std::vector<std::string> resets;
  for (const auto& [name, telegram] : device->reset_telegram_dict) resets.push_back(name);
  for (const auto& name : resets) attempt([&] { device->reset(name); });
}

void hart_reply(ByteView input) {
  QuietStreams quiet;
  ByteReader in(input);
  const Model& model = model_for(in.byte());
  std::uint8_t choice = in.byte();
  auto device = model.make(nullptr, std::nullopt);
  const auto telegrams = telegrams_of(*device);
  hart::HartTelegram& telegram = *telegrams[choice % telegrams.size()];

  attempt([&] {
    hart::HartReply reply = hart::receive_reply([&](std::size_t n) { return in.take(n); });
    // The nested attempts keep the two checks apart: a refused read decoding still lets the write
    // check run, while a failed receive skips both.
    if (telegram.COMMAND_CODE_READ) attempt([&] { telegram.from_bytes(reply.data); });
    if (telegram.COMMAND_CODE_WRITE) attempt([&] { telegram.custom_write_reply(reply.data); });
  });
}

void device_replies(ByteView input) {
  QuietStreams quiet;
  ByteReader script(input);
  const Model& model = model_for(script.byte());
  run_device_session(model, [&] { return std::make_unique<ScriptedPort>(script); });
}

}  // namespace velmora::fuzz
