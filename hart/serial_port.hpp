// The serial line under the HART link: opened for one exchange and closed after it.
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
  int fd_ = -1;
};

}  // namespace velmora::hart
