// A HART field device on a pseudo-terminal, the test peer of the HART master.
//
//   velmora::sim::Simulator sim(velmora::sim::config_for("ZR"));
//   open(sim.port().c_str(), ...);            // 9600 8O1; parity means nothing on a pty
//   sim.set_fault(16, velmora::sim::Fault::wrong_checksum().times(1));
//   ... exchange ...
//   auto sent = sim.requests();              // every frame received, raw and parsed
//
// The simulator answers requests addressed to the broadcast address 00 00 00 00 00 or to its
// own long address 202, type code, 0, 0, 0 (or, in a short frame, its polling address); it
// stays silent on anything else, on a wrong checksum and on line noise, as a device would.
// Its replies are built byte by byte from the stored data of its model (devices.hpp).
//
// Like a real device it counts every write command it accepts in command 0's configuration
// change counter, and a write whose reply a fault spoils (silence, a wrong checksum, an error
// status, ...) leaves its data as they were: the master saw the write fail. Each simulator has
// a device ID (dev_id of command 0) of its own unless the configuration gives one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/bytes.hpp"
#include "sim/device_model.hpp"
#include "sim/devices.hpp"
#include "sim/fault.hpp"
#include "sim/field_setting.hpp"
#include "sim/frame.hpp"
#include "sim/time_relay.hpp"

namespace velmora::sim {

struct SimulatorOptions {
  // Silence after which the bytes of an incomplete request are dropped.
  std::chrono::milliseconds frame_gap{50};
  // Pause after a noise byte in front of a reply's delimiter. A master closes the port when it
  // meets the noise; the rest of the frame is then dropped, as a closed serial port loses it.
  // A client that keeps the port open gets the rest after the pause.
  std::chrono::milliseconds noise_pause{100};
  // Replies leave at the pace of a serial line of this many bits per second (11 bits per byte:
  // start bit, 8 data bits, parity, stop bit); 0 sends them as fast as the pseudo-terminal takes
  // them.
  int line_baud = 0;
  // A write whose reply a fault spoils is stored all the same (a device that took the data
  // and whose reply was lost); it then counts as a configuration change too.
  bool store_refused_writes = false;
  // Receives one line per event (request, reply, dropped bytes) when set; called on the
  // simulator's thread.
  std::function<void(const std::string& line)> log{};
};

class Simulator {
 public:
  // Opens the pseudo-terminal and starts serving it. Throws std::system_error on failure.
  explicit Simulator(const DeviceConfig& config = {}, SimulatorOptions options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The slave side's path (such as /dev/pts/5) that clients open as their serial port.
  const std::string& port() const { return port_; }
  const DeviceConfig& config() const { return config_; }
  std::string identifier() const;

  // ---- faults (per command; several kinds may be active at once) -----------------------------
  // Sets a fault for the replies to `command`, replacing one of the same kind.
  void set_fault(std::uint8_t command, Fault fault);
  // Sets a fault for the replies to every command.
  void set_fault_all(Fault fault);
  // Sets a fault for the replies to every write command (DeviceModel::is_write); its `skip`
  // and `count` count write commands only, so Fault::silence().after(2) falls silent from the
  // third write command on, whichever commands came before.
  void set_fault_writes(Fault fault);
  // Sets a fault as the command line gives it (CMD:KIND[:VALUE][@N]).
  void set_fault(const FaultSetting& setting);
  void clear_faults(std::uint8_t command);
  void clear_faults();

  // ---- what the master sent ------------------------------------------------------------------
  // Every complete request frame received since the start or the last clear, in order,
  // including those with a wrong checksum or a foreign address.
  std::vector<Request> requests() const;
  void clear_requests();
  // Waits until at least `count` requests are recorded and handled (the reply written out, or
  // no reply given); false on time-out. On a line that never rests, this sees the count
  // reached as well: it does not wait for a quiet moment.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until a request with `command` is recorded; false on time-out.
  bool wait_for_command(std::uint8_t command, std::chrono::milliseconds timeout) const;

  // ---- stored device data --------------------------------------------------------------------
  // The stored reply data of a read command (and record selector). Throws std::out_of_range.
  Bytes data(std::uint8_t read_command, const Bytes& selector = {}) const;
  void set_data(std::uint8_t read_command, Bytes data, const Bytes& selector = {});
  // A copy of everything the device stores (to compare before and after an action).
  std::map<DeviceModel::Key, Bytes> stored() const;
  // Second status byte of every reply.
  void set_device_status(std::uint8_t status);
  // Sets one value into the stored data, out of range included ("145:startup=1": a time relay
  // holding start-up delay 1 s). The text is the one of --set (field_setting.hpp). Throws
  // std::invalid_argument.
  void set_field(std::string_view setting);
  void set_field(const FieldSetting& setting);
  // Command 0's device ID and configuration change counter.
  std::uint32_t device_id() const;
  std::uint16_t config_change_count() const;
  void set_config_change_count(std::uint16_t count);
  // Runs `change` on the device model under the simulator's lock (to add commands at run time).
  void with_model(const std::function<void(DeviceModel&)>& change);

 private:
  void serve();
  void handle(Request request);
  // The faults for the reply to `request`, their skip and count taken down (under the lock).
  std::vector<Fault> take_faults(const Request& request, bool write);
  void send(const Bytes& frame, std::size_t pause_after);
  bool write_all(ByteView bytes);
  bool write_raw(ByteView bytes);
  // Closes the pseudo-terminal for good once the client has closed it (fault `vanish`).
  void vanish();
  // Takes the file events of the slave node; on a client's close drops what the client left
  // unread and any half-received request. True if a client closed the port.
  bool client_closed();
  // Whether a process other than the simulator has the port open.
  bool port_open_elsewhere() const;
  struct PortEvents {
    bool closed = false;              // someone closed the port
    bool opened = false;              // someone opened it
    bool opened_after_close = false;  // someone opened it after the last close
  };
  PortEvents port_events();
  void log(const std::string& line) const;

  DeviceConfig config_;
  SimulatorOptions options_;
  int master_fd_ = -1;
  int slave_fd_ = -1;
  int wake_fd_ = -1;
  int close_watch_fd_ = -1;  // inotify on the slave's node; -1 if unavailable
  std::string port_;
  Bytes own_address_;

  RequestParser parser_;  // used by the serving thread only
  bool vanishing_ = false;  // used by the serving thread only

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  DeviceModel model_;
  std::map<int, std::vector<Fault>> faults_;  // key -1: every command, -2: every write command
  std::vector<Request> requests_;
  std::size_t handled_ = 0;  // recorded requests whose reply is written out or not given
  std::size_t clears_ = 0;   // how often the record was cleared

  std::thread thread_;
};

}  // namespace velmora::sim
