// The command table of one simulated field device.
//
// A device is a set of stored reply data per read command, and write commands that overwrite
// a stretch of a read command's data and echo what they received. Indexed records (one
// support point, one sensor) are stored per selector: the leading request data bytes that
// choose the record. Commands that behave otherwise get a handler of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "sim/frame.hpp"

namespace velmora::sim {

// Command response codes of the first status byte that the device itself gives.
inline constexpr std::uint8_t kStatusInvalidSelection = 2;
inline constexpr std::uint8_t kStatusTooFewDataBytes = 5;
inline constexpr std::uint8_t kStatusTransmitterSpecificError = 6;
inline constexpr std::uint8_t kStatusAccessRestricted = 16;
inline constexpr std::uint8_t kStatusNotImplemented = 64;

// Whether a first status byte tells the master that the command failed: a communication error
// (bit 7 with one of bits 6..1) or one of the command response codes a HART master treats as
// an error (2..7, 16, 32, 64). Other codes are warnings: the command was carried out.
bool is_error_status(std::uint8_t first_status);

class DeviceModel;

// Answers one request; may read and change the model's stored data.
using Handler = std::function<Response(DeviceModel& model, const Request& request)>;
// Tells the write requests of a handler's command from its read requests (command 141 carries
// both, told apart by its sub-telegram header).
using WriteTest = std::function<bool(const Request& request)>;

// A named stretch of a read command's stored data, for starting a device with a given value
// (Simulator::set_field). The names are the simulator's own, after the field's meaning on the
// wire.
enum class FieldType {
  number,        // unsigned, big-endian, `width` bytes
  float32,       // IEEE 754 single precision, big-endian
  packed_ascii,  // HART packed ASCII filling `width` bytes
};
struct StoredField {
  std::uint8_t command = 0;  // the read command whose data hold it
  std::string_view name;
  std::size_t offset = 0;
  std::size_t width = 1;
  FieldType type = FieldType::number;
};
// Recomputes what a device derives from the rest of a record (a telegram CRC) after a value
// was set into it.
using Sealer = std::function<void(Bytes& data)>;

// A write command: takes `length` request data bytes and stores them in the data of read
// command `target` from `offset` on. With `selector_length` n > 0 the first n of those bytes
// choose the record of `target` (they are part of the stored bytes, so the record starts
// with its own index). The reply data echo the bytes taken; extra request bytes are ignored.
struct WriteRule {
  std::uint8_t target = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
  std::size_t selector_length = 0;
};

class DeviceModel {
 public:
  DeviceModel() = default;
  DeviceModel(std::string identifier, std::uint8_t type_code)
      : identifier_(std::move(identifier)), type_code_(type_code) {}

  const std::string& identifier() const { return identifier_; }
  std::uint8_t type_code() const { return type_code_; }

  // ---- building the table --------------------------------------------------------------------
  // A read command answering `data`. With selector_length n > 0 the command reads indexed
  // records: the first n request data bytes choose one, added with add_record.
  void add_read(std::uint8_t command, Bytes data, std::size_t selector_length = 0);
  void add_record(std::uint8_t command, Bytes selector, Bytes data);
  void add_write(std::uint8_t command, const WriteRule& rule);
  // A command answered by a handler; takes precedence over read and write rules. A handler
  // added with add_handler answers reads or actions (a reset); one added with
  // add_write_handler answers write commands (all its requests, or those `is_write` picks).
  void add_handler(std::uint8_t command, Handler handler);
  void add_write_handler(std::uint8_t command, Handler handler, WriteTest is_write = {});
  // Whether a request is a write command: one that changes the device's configuration when
  // the device accepts it (it counts in the configuration change counter of command 0).
  bool is_write(const Request& request) const;
  // Names a field of a read command's data, and what the device recomputes after a set.
  void add_field(const StoredField& field) { fields_.push_back(field); }
  const std::vector<StoredField>& fields() const { return fields_; }
  void set_sealer(std::uint8_t command, Sealer sealer) { sealers_[command] = std::move(sealer); }
  // Runs the command's sealer, if it has one, on `data`.
  void seal(std::uint8_t command, Bytes& data) const;
  // Marks the byte of a read command's data that holds the device's own telegram CRC.
  void set_telegram_crc_offset(std::uint8_t command, std::size_t offset) { crc_offsets_[command] = offset; }
  // Forgets every rule of a command: it then answers "command not implemented".
  void remove(std::uint8_t command);
  bool implements(std::uint8_t command) const;

  // ---- stored data ---------------------------------------------------------------------------
  // The stored reply data of a read command (and record). Throws std::out_of_range if absent.
  const Bytes& data(std::uint8_t command, const Bytes& selector = {}) const;
  // Replaces the stored reply data; adds the record if it is new.
  void set_data(std::uint8_t command, Bytes data, const Bytes& selector = {});
  // Everything the device stores, by read command and record selector.
  using Key = std::pair<std::uint8_t, Bytes>;
  const std::map<Key, Bytes>& stored() const { return records_; }
  // Puts back what stored() returned (a write the device refused leaves no trace).
  void restore(std::map<Key, Bytes> records) { records_ = std::move(records); }
  // Command 0's configuration change counter (data bytes 14 and 15): one up, wrapping at
  // 65535, for every write command the device accepted.
  std::uint16_t config_change_count() const;
  void set_config_change_count(std::uint16_t count);
  void count_config_change() { set_config_change_count(static_cast<std::uint16_t>(config_change_count() + 1)); }

  // Second status byte of every reply.
  std::uint8_t device_status() const { return device_status_; }
  void set_device_status(std::uint8_t status) { device_status_ = status; }

  // ---- answering -----------------------------------------------------------------------------
  // The device's answer to a request that is addressed to it and has a valid checksum.
  Response answer(const Request& request);
  // A write by its rule (for handlers that check the data first).
  Response apply_write(const WriteRule& rule, ByteView request_data);

 private:
  Response answer_command(const Request& request);
  Response answer_read(std::uint8_t command, ByteView request_data);
  Response with_status(std::uint8_t first_status, Bytes data = {}) const;

  std::string identifier_;
  std::uint8_t type_code_ = 0;
  std::uint8_t device_status_ = 0;
  std::map<std::uint8_t, std::size_t> reads_;  // command -> selector length
  std::map<Key, Bytes> records_;
  std::map<std::uint8_t, WriteRule> writes_;
  std::map<std::uint8_t, Handler> handlers_;
  std::map<std::uint8_t, WriteTest> write_handlers_;  // handler commands that write; empty test: every request
  std::vector<StoredField> fields_;
  std::map<std::uint8_t, Sealer> sealers_;
  std::map<std::uint8_t, std::size_t> crc_offsets_;
};

// HART packed ASCII: six bits per character, four characters in three bytes, padded with
// blanks to fill `byte_length` bytes. Characters outside 0x20..0x5F are taken modulo 64.
Bytes pack_ascii(std::string_view text, std::size_t byte_length);

// Unsigned big-endian integer of `width` bytes appended to `out`.
void put_be(Bytes& out, std::uint32_t value, std::size_t width);
// IEEE 754 single precision, big-endian.
void put_float(Bytes& out, float value);

}  // namespace velmora::sim
