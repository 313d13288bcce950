// A serial client on the simulator's port made of plain POSIX calls, opened and closed for
// every exchange the way the HART master does it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "common/bytes.hpp"

namespace velmora::sim::testing {

class PtyClient {
 public:
  explicit PtyClient(const std::string& port) {
    fd_ = ::open(port.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) throw std::runtime_error("cannot open " + port);
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;  // 8O1
    tio.c_cflag &= ~CSTOPB;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  ~PtyClient() { ::close(fd_); }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  void send(const Bytes& bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("short write");
    }
  }

  // Everything that arrives: waits up to `first` for the first byte, then reads until the
  // line has been quiet for `quiet`.
  Bytes receive(std::chrono::milliseconds first = std::chrono::milliseconds(2000),
                std::chrono::milliseconds quiet = std::chrono::milliseconds(30)) {
    Bytes out;
    auto wait = first;
    for (;;) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return out;
      std::uint8_t buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return out;
      out.insert(out.end(), buffer, buffer + n);
      wait = quiet;
    }
  }

  // At most n bytes, as they come within `first`.
  Bytes receive_up_to(std::size_t n, std::chrono::milliseconds first = std::chrono::milliseconds(2000)) {
    Bytes out;
    while (out.size() < n) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(first.count())) <= 0) break;
      std::uint8_t buffer[256];
      const ssize_t got = ::read(fd_, buffer, n - out.size());
      if (got <= 0) break;
      out.insert(out.end(), buffer, buffer + got);
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// One exchange as the master makes it: open, send, read the reply, close.
inline Bytes exchange(const std::string& port, const Bytes& request,
                      std::chrono::milliseconds first = std::chrono::milliseconds(2000),
                      std::chrono::milliseconds quiet = std::chrono::milliseconds(30)) {
  PtyClient client(port);
  client.send(request);
  return client.receive(first, quiet);
}

inline std::string exchange_hex(const std::string& port, const std::string& request_hex,
                                std::chrono::milliseconds first = std::chrono::milliseconds(2000),
                                std::chrono::milliseconds quiet = std::chrono::milliseconds(30)) {
  return hex(exchange(port, from_hex(request_hex), first, quiet));
}

}  // namespace velmora::sim::testing
