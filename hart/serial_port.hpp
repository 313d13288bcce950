// The serial line under the HART link.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/bytes.hpp"

namespace velmora::hart {

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Failures are SerialPortError with the system's reason.
  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Drops bytes that arrived before this exchange (a late reply to an earlier one).
  virtual void discard_input() = 0;
  // Drops what arrived and what the line still delivers until it has been quiet for `quiet`,
  // for at most `limit` (the rest of a reply to a program that ended in the middle of its
  // exchange). A port without a line of its own (an in-memory fake) only discards.
  virtual void drain_input(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    (void)quiet;
    (void)limit;
    discard_input();
  }
  // Writes the whole block; returns the number of bytes written.
  virtual std::size_t write(ByteView data) = 0;
  // Up to n bytes: returns when n bytes arrived or `wait` has passed.
  virtual Bytes read(std::size_t n, std::chrono::milliseconds wait) = 0;
  // Up to n bytes within the read time-out.
  Bytes read(std::size_t n) { return read(n, timeout()); }
  virtual const std::string& name() const = 0;
  // The read time-out: how long a read waits for its bytes.
  virtual std::chrono::milliseconds timeout() const = 0;
  virtual int baudrate() const = 0;
};

// One program per serial line. A line this process uses is open once, on one descriptor that
// every link object of the process shares, and stays taken as long as anyone holds it: the
// command-line tool and the service hold it for a whole device session (device check to last
// telegram), so that no other program can put its frames between theirs and no reply goes to
// the wrong process. Another process is kept off by flock(LOCK_EX | LOCK_NB) on that
// descriptor, and on a real serial line also by TIOCEXCL; both end with the descriptor, so a
// process that crashes frees the line. (A pseudo-terminal does not get TIOCEXCL: its flag
// lives as long as the master side, so a holder that was killed would leave the simulator's
// line closed to every other program that does not run as root.)
class SerialLine {
 public:
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // The line at `path` ("ttyUSB0" means /dev/ttyUSB0), set to `baudrate` and 8O1: this
  // process's descriptor of the line if it has one, else a new one. SerialPortError when the
  // line cannot be opened or set up; LineBusyError when another program holds it.
  static std::shared_ptr<SerialLine> take(const std::string& path, int baudrate = 9600);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int baudrate() const { return baudrate_; }

 private:
  SerialLine(int fd, std::string path, int baudrate, bool exclusive)
      : fd_(fd), path_(std::move(path)), baudrate_(baudrate), exclusive_(exclusive) {}
  int fd_;
  std::string path_;
  int baudrate_;
  bool exclusive_;
};

// A POSIX termios port: 9600 baud, 8 data bits, odd parity, 1 stop bit, no flow control.
//
// A pseudo-terminal ignores parity: Linux drops PARENB from its settings (and may refuse a
// repeated identical tcsetattr with EINVAL). On a pseudo-terminal that is accepted; a real
// port that does not keep 8O1 at the requested speed is refused.
class PosixSerialPort : public SerialPort {
 public:
  explicit PosixSerialPort(std::string name, int baudrate = 9600,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  ~PosixSerialPort() override;
  void open() override;
  void close() override;
  bool is_open() const override { return fd_ >= 0; }
  void discard_input() override;
  void drain_input(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) override;
  std::size_t write(ByteView data) override;
  using SerialPort::read;
  Bytes read(std::size_t n, std::chrono::milliseconds wait) override;
  const std::string& name() const override { return name_; }
  std::chrono::milliseconds timeout() const override { return timeout_; }
  int baudrate() const override { return baudrate_; }

  // "ttyUSB0" means /dev/ttyUSB0; a path is taken as it is.
  static std::string device_path(const std::string& name);

 private:
  std::string name_;
  std::string path_;
  int baudrate_;
  std::chrono::milliseconds timeout_;
  // The line while the port is open (see SerialLine).
  std::shared_ptr<SerialLine> line_;
  int fd_ = -1;
};

}  // namespace velmora::hart
