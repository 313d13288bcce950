/*
 * Answers requests from stored reply bytes keyed by command and selector, so what a write leaves
 * in a record is what the next read returns. A request passes from answer to answer_command, which
 * tries a handler, then a write rule, then a read, and otherwise replies "not implemented".
 * Handlers receive the model itself and may change any of its records. The table has to be filled
 * before requests arrive, and an indexed read needs both its selector length and its records.
 */
#include "sim/device_model.hpp"

#include <bit>
#include <stdexcept>

namespace velmora::sim {

// With a selector length above 0 the given data are dropped; requests get kStatusInvalidSelection
// until add_record supplies a matching record.
void DeviceModel::add_read(std::uint8_t command, Bytes data, std::size_t selector_length) {
  reads_[command] = selector_length;
  if (selector_length == 0) records_[{command, {}}] = std::move(data);
}

// The selector must have exactly the length given to add_read, because answer_read looks up that
// many bytes and nothing shorter or longer.
void DeviceModel::add_record(std::uint8_t command, Bytes selector, Bytes data) {
  records_[{command, std::move(selector)}] = std::move(data);
}

void DeviceModel::add_write(std::uint8_t command, const WriteRule& rule) { writes_[command] = rule; }

void DeviceModel::add_handler(std::uint8_t command, Handler handler) {
  handlers_[command] = std::move(handler);
  // Without this, a command that had a write handler before would still count as a write in
  // is_write.
  write_handlers_.erase(command);
}

void DeviceModel::add_write_handler(std::uint8_t command, Handler handler, WriteTest is_write) {
  handlers_[command] = std::move(handler);
  write_handlers_[command] = std::move(is_write);
}

bool DeviceModel::is_write(const Request& request) const {
  if (handlers_.contains(request.command)) {
    auto it = write_handlers_.find(request.command);
    // An empty test means every request writes; it is checked first because calling an empty
    // std::function throws.
    return it != write_handlers_.end() && (!it->second || it->second(request));
  }
  return writes_.contains(request.command);
}

void DeviceModel::seal(std::uint8_t command, Bytes& data) const {
  if (auto it = sealers_.find(command); it != sealers_.end()) it->second(data);
}

// Command 0 data: ... 14 and 15 the configuration change counter, 16 extended status.
namespace {
constexpr std::size_t kConfigChangeCountOffset = 14;
}

std::uint16_t DeviceModel::config_change_count() const {
  auto it = records_.find({0, {}});
  if (it == records_.end() || it->second.size() < kConfigChangeCountOffset + 2) return 0;
  return static_cast<std::uint16_t>(it->second[kConfigChangeCountOffset] << 8 | it->second[kConfigChangeCountOffset + 1]);
}

void DeviceModel::set_config_change_count(std::uint16_t count) {
  auto it = records_.find({0, {}});
  // A command 0 record that is absent or too short is left alone, so counting then has no effect
  // and the count reads as 0.
  if (it == records_.end() || it->second.size() < kConfigChangeCountOffset + 2) return;
  it->second[kConfigChangeCountOffset] = static_cast<std::uint8_t>(count >> 8);
  it->second[kConfigChangeCountOffset + 1] = static_cast<std::uint8_t>(count & 0xFF);
}

bool is_error_status(std::uint8_t first_status) {
  // The mask leaves out bit 0: 0x82 is an error, while 0x80 and 0x81 are not.
  if ((first_status & 0x80) != 0) return (first_status & 0x7E) != 0;
  switch (first_status) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 16: case 32: case 64:
      return true;
    default:
      return false;
  }
}

void DeviceModel::remove(std::uint8_t command) {
  reads_.erase(command);
  writes_.erase(command);
  handlers_.erase(command);
  write_handlers_.erase(command);
  sealers_.erase(command);
  std::erase_if(fields_, [&](const StoredField& field) { return field.command == command; });
  // Otherwise answer would still attach the offset to the "not implemented" reply.
  crc_offsets_.erase(command);
  std::erase_if(records_, [&](const auto& entry) { return entry.first.first == command; });
}

bool DeviceModel::implements(std::uint8_t command) const {
  return reads_.contains(command) || writes_.contains(command) || handlers_.contains(command);
}

const Bytes& DeviceModel::data(std::uint8_t command, const Bytes& selector) const {
  auto it = records_.find({command, selector});
  if (it == records_.end()) {
    throw std::out_of_range("no stored data for command " + std::to_string(command));
  }
  return it->second;
}

void DeviceModel::set_data(std::uint8_t command, Bytes data, const Bytes& selector) {
  // A selector length registered earlier is kept; only a new command takes it from this selector.
  if (!reads_.contains(command)) reads_[command] = selector.size();
  records_[{command, selector}] = std::move(data);
}

Response DeviceModel::with_status(std::uint8_t first_status, Bytes data) const {
  return Response{first_status, device_status_, std::move(data)};
}

Response DeviceModel::answer(const Request& request) {
  Response response = answer_command(request);
  if (auto it = crc_offsets_.find(request.command); it != crc_offsets_.end()) response.telegram_crc_offset = it->second;
  return response;
}

Response DeviceModel::answer_command(const Request& request) {
  if (auto it = handlers_.find(request.command); it != handlers_.end()) return it->second(*this, request);
  if (auto it = writes_.find(request.command); it != writes_.end()) {
    return apply_write(it->second, request.data);
  }
  if (reads_.contains(request.command)) return answer_read(request.command, request.data);
  return with_status(kStatusNotImplemented);
}

Response DeviceModel::answer_read(std::uint8_t command, ByteView request_data) {
  const std::size_t selector_length = reads_.at(command);
  // This check must precede the copy below, which would otherwise run past the request's end.
  if (request_data.size() < selector_length) return with_status(kStatusTooFewDataBytes);
  Bytes selector(request_data.begin(), request_data.begin() + static_cast<std::ptrdiff_t>(selector_length));
  auto it = records_.find({command, selector});
  if (it == records_.end()) return with_status(kStatusInvalidSelection);
  return with_status(0, it->second);
}

Response DeviceModel::apply_write(const WriteRule& rule, ByteView request_data) {
  if (request_data.size() < rule.length) return with_status(kStatusTooFewDataBytes);
  const ByteView taken = request_data.first(rule.length);
  Bytes selector(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(rule.selector_length));
  auto it = records_.find({rule.target, selector});
  if (it == records_.end()) {
    // An unknown index is refused, whereas an unindexed target is created empty and made readable.
    if (rule.selector_length > 0) return with_status(kStatusInvalidSelection);
    it = records_.emplace(Key{rule.target, selector}, Bytes{}).first;
    reads_.try_emplace(rule.target, 0);
  }
  Bytes& stored = it->second;
  // Growth fills with zeros: offset 4 and length 2 on an empty record give six bytes, the first
  // four 0. Bytes beyond the written stretch stay.
  if (stored.size() < rule.offset + rule.length) stored.resize(rule.offset + rule.length);
  std::copy(taken.begin(), taken.end(), stored.begin() + static_cast<std::ptrdiff_t>(rule.offset));
  return with_status(0, Bytes(taken.begin(), taken.end()));
}

Bytes pack_ascii(std::string_view text, std::size_t byte_length) {
  Bytes out(byte_length, 0);
  // Three bytes hold four characters; longer text is cut off. "A" in three bytes becomes codes 1,
  // 32, 32, 32, packed as 06 08 20 hex.
  const std::size_t characters = byte_length * 4 / 3;
  std::size_t bit = 0;
  for (std::size_t i = 0; i < characters; ++i) {
    const std::uint8_t code = static_cast<std::uint8_t>((i < text.size() ? text[i] : ' ') & 0x3F);
    for (int b = 5; b >= 0; --b, ++bit) {
      if (code >> b & 1) out[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
  }
  return out;
}

void put_be(Bytes& out, std::uint32_t value, std::size_t width) {
  // The test precedes the decrement, so the unsigned index ends at 0 without wrapping. Width may
  // be at most 4, as larger shifts are undefined; 300 in two bytes gives 01 2C hex.
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_float(Bytes& out, float value) { put_be(out, std::bit_cast<std::uint32_t>(value), 4); }

}  // namespace velmora::sim
