// A device that answers as a script says: the fuzz input of the device-reply target.
//
// The script is a sequence of records, one per exchange, each starting with its kind:
//   0 framed:  S1 S2 N and N data bytes: a well-formed reply with these status bytes and data
//              for the request's address and command
//   1 echo:    S1 S2 P V M and M bytes: the request's own data with byte P set to V (when P
//              is inside them) and the M bytes appended, framed like the above
//   2 raw:     N and N bytes sent as they are
//   3 silence: no reply
//   4 the port takes only part of the request
// Kinds count modulo 5. Past the end of the script the device stays silent.
#pragma once

#include <functional>
#include <memory>

#include "common/bytes.hpp"
#include "fuzz_support.hpp"
#include "hart/serial_port.hpp"

namespace velmora::fuzz {

enum class RecordKind : std::uint8_t { framed, echo, raw, silence, short_write };
inline constexpr std::uint8_t kRecordKinds = 5;

// The record of a framed reply.
Bytes framed_record(std::uint8_t first_status, std::uint8_t second_status, ByteView data);

// A well-formed reply frame to a request frame.
Bytes reply_frame(ByteView request_frame, std::uint8_t first_status, std::uint8_t second_status, ByteView data);

// A port over the script; every port made from one reader shares its position.
class ScriptedPort : public hart::SerialPort {
 public:
  explicit ScriptedPort(ByteReader& script) : script_(script) {}
  void open() override { open_ = true; }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  void discard_input() override { pending_.clear(); }
  std::size_t write(ByteView frame) override;
  using SerialPort::read;
  Bytes read(std::size_t n, std::chrono::milliseconds wait) override;
  const std::string& name() const override { return name_; }
  std::chrono::milliseconds timeout() const override { return std::chrono::milliseconds(1000); }
  int baudrate() const override { return 9600; }

 private:
  ByteReader& script_;
  Bytes pending_;
  bool open_ = false;
  std::string name_ = "scripted";
};

// Makes a fresh port for each link of a session.
using PortFactory = std::function<std::unique_ptr<hart::SerialPort>()>;

// One run of the command line against the device behind the ports, failures taken as they
// come: the connected-device check, the model's construction, download, the file built from
// the values read, measurement, upload and every reset.
void run_device_session(const Model& model, const PortFactory& port);

}  // namespace velmora::fuzz
