// Serial ports as the device endpoints see them: the list a client chooses from, the check
// that turns a client's "port" into a device the service may open, and the lock that keeps two
// requests off one port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "web/api/records.hpp"

namespace velmora::web::api {

// The serial ports of the machine as libserialport reports them, in its order, followed by the
// ports named in the service's configuration (simulated devices behind a link) that are not
// listed already. A description that is missing or "n/a" is the name again.
std::vector<Port> list_ports(const std::vector<std::string>& configured);

// Character devices of the kernel's terminal drivers that are serial lines (a serial driver or
// the slave side of a pseudo-terminal), read from /proc/tty/drivers: the console, /dev/tty and
// the pseudo-terminal multiplexer are terminals too, but carry no device.
class TerminalDrivers {
 public:
  // The drivers of this machine; none when the table cannot be read.
  static const TerminalDrivers& system();
  // A table in the form of /proc/tty/drivers.
  static TerminalDrivers parse(std::string_view table);
  bool is_serial_line(unsigned major, unsigned minor) const;

 private:
  struct Range {
    unsigned major;
    unsigned first_minor;
    unsigned last_minor;
  };
  std::vector<Range> ranges_;
};

// Turns the "port" query parameter into the path the device layer opens. The parameter is a
// port name as list_ports gives it or a device path; a bare name ("ttyUSB0") means /dev/ttyUSB0.
// Nothing is opened: the path is looked at with realpath() and stat(). Refused, as a serial-port
// failure (SerialPortError, 400):
//   - a text with a NUL character or a ".." path segment;
//   - a path that does not exist ("The port is not connected to the specified device", the same
//     answer as a port that disappears before it is opened);
//   - a path that resolves outside /dev, unless the configuration names it;
//   - anything that is not a character device of a serial-line terminal driver (a regular file,
//     a folder, /dev/null, the console).
// The result is the resolved real path: the file that was checked is the one that is opened,
// and a link and its target name the same port.
class PortResolver {
 public:
  PortResolver(std::vector<std::string> configured, const TerminalDrivers& drivers = TerminalDrivers::system())
      : configured_(std::move(configured)), drivers_(&drivers) {}
  std::string resolve(const std::string& port) const;
  const std::vector<std::string>& configured() const { return configured_; }

 private:
  std::vector<std::string> configured_;
  const TerminalDrivers* drivers_;
};

// One request per port at a time. A request takes the port for its whole device work
// (constructing the device object included). Requests that find the port taken wait in
// arrival order without holding a thread: their work runs on a worker once the port is theirs.
// A request that waits longer than `wait`, or comes while `max_waiting` others wait for the
// port already, is refused with 409 "Port is busy"; after close(), every waiting and every
// later request is refused with 503. Ports are keyed by their resolved real path.
class PortLocks {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // `post` runs a task on a worker thread.
  PortLocks(std::chrono::milliseconds wait, Post post, std::size_t max_waiting = 64);
  ~PortLocks();
  PortLocks(const PortLocks&) = delete;
  PortLocks& operator=(const PortLocks&) = delete;

  class Hold {
   public:
    Hold(PortLocks* locks, std::string key) : locks_(locks), key_(std::move(key)) {}
    Hold(Hold&& other) noexcept : locks_(other.locks_), key_(std::move(other.key_)) { other.locks_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (locks_) locks_->release(key_);
    }

   private:
    PortLocks* locks_;
    std::string key_;
  };

  // Hands the port to `granted`: on the calling thread when the port is free, else later on a
  // worker. `refused` gets the ApiError (409, 503) of a request that does not get the port;
  // it runs on the calling thread or a worker. Exactly one of the two runs.
  void enter(const std::string& real_path, std::function<void(Hold)> granted,
             std::function<void(std::exception_ptr)> refused);
  // Refuses every waiting request and every later one (503): the service is stopping.
  void close();
  // Ports taken or waited for at this moment (the table forgets ports nobody uses).
  std::size_t tracked() const;

 private:
  struct Waiter {
    std::function<void(Hold)> granted;
    std::function<void(std::exception_ptr)> refused;
    std::chrono::steady_clock::time_point deadline;
  };
  struct Slot {
    bool busy = false;
    std::deque<Waiter> waiting;
  };
  void release(const std::string& key);
  // Refuses the waiters whose wait is over, until the destructor.
  void watch();

  std::chrono::milliseconds wait_;
  Post post_;
  std::size_t max_waiting_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Slot, std::less<>> slots_;
  bool closed_ = false;
  bool ending_ = false;
  std::thread watcher_;
};

}  // namespace velmora::web::api
