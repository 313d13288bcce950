/*
 * Opens serial lines at 8 data bits, odd parity and 1 stop bit, shares each one inside the
 * process, and moves bytes over it under time limits. PosixSerialPort::open gets its descriptor
 * from SerialLine::take, which either returns the line already held or opens, locks and sets up a
 * new one. The table of held lines has weak entries, so the ports' shared pointers alone decide
 * when a descriptor closes. Descriptors are non-blocking: read and write try first, then wait in
 * poll until their deadline. open has to come before read and write, which throw on a closed port.
 */
#include "hart/serial_port.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "common/errors.hpp"

namespace velmora::hart {

namespace {

speed_t speed_constant(int baudrate) {
  switch (baudrate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: throw SerialPortError("unsupported baud rate " + std::to_string(baudrate));
  }
}

// Unix98 pseudo-terminal slaves have the major numbers 136 to 143.
bool is_pseudo_terminal(int fd) {
  // A failed fstat counts as a real line, so the stricter path applies: TIOCEXCL is requested and
  // parity is checked.
  struct stat st{};
  if (fstat(fd, &st) != 0) return false;
  unsigned maj = major(st.st_rdev);
  return S_ISCHR(st.st_mode) && maj >= 136 && maj <= 143;
}

}  // namespace

// ---- SerialLine -------------------------------------------------------------------------------

namespace {

// The lines this process holds, by the device file they open (a link and its target are one
// line); entries of lines nobody holds any more are dropped on the next take().
std::mutex g_lines_mutex;
// Weak pointers keep the table from holding a line open after its last user has let go.
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SerialLine>> g_lines;

// Sets 8 data bits, odd parity, 1 stop bit and the speed, and checks what the driver kept.
void set_line(int fd, int baudrate, bool pty, const std::function<void(const std::string&)>& fail) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) fail(std::strerror(errno));
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
  // With XON/XOFF on, the driver would swallow data bytes 0x11 and 0x13 as flow control, and
  // ISTRIP would cut bit 7. INPCK off means the driver does not check the parity of received
  // bytes.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  // With both at 0 a read returns at once, with 0 when nothing has arrived; the loop in
  // PosixSerialPort::read takes that as a reason to wait, not as end of file.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  speed_t speed = speed_constant(baudrate);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    int err = errno;
    if (!(pty && err == EINVAL)) fail(std::strerror(err));
  }
  // Check what the driver kept: the character size, stop bits and speed always; parity
  // only on a real port.
  termios now{};
  // tcsetattr reports success when it could make any one of the changes, so only reading the
  // settings back shows whether all of them took hold.
  if (tcgetattr(fd, &now) != 0) fail(std::strerror(errno));
  bool ok = (now.c_cflag & CSIZE) == CS8 && !(now.c_cflag & CSTOPB) && cfgetospeed(&now) == speed;
  if (!pty) ok = ok && (now.c_cflag & PARENB) && (now.c_cflag & PARODD);
  if (!ok) fail("the port does not accept " + std::to_string(baudrate) + " baud, 8 data bits, odd parity, 1 stop bit");
}

}  // namespace

std::shared_ptr<SerialLine> SerialLine::take(const std::string& name, int baudrate) {
  const std::string path = PosixSerialPort::device_path(name);
  int fd = -1;
  auto fail = [&](const std::string& reason) {
    if (fd >= 0) ::close(fd);
    throw SerialPortError("could not open port " + name + ": " + reason);
  };
  auto busy = [&] {
    if (fd >= 0) ::close(fd);
    throw LineBusyError("port " + name + " is in use by another program");
  };

  // Held until the new line is in the table; otherwise two threads could both miss the entry and
  // open the same device twice.
  std::lock_guard lock(g_lines_mutex);
  std::erase_if(g_lines, [](const auto& entry) { return entry.second.expired(); });
  // A line this process holds already is not opened again: with TIOCEXCL set, the kernel
  // would refuse this process too.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto it = g_lines.find({st.st_dev, st.st_ino}); it != g_lines.end()) {
      if (auto held = it->second.lock()) {
        // One descriptor has one speed: a line held at 9600 and asked for at 19200 is refused,
        // since changing it would disturb the present holder.
        if (held->baudrate() != baudrate)
          fail("it is in use at " + std::to_string(held->baudrate()) + " baud");
        return held;
      }
    }
  }

  // O_NONBLOCK keeps open from waiting for a carrier. O_CLOEXEC keeps the descriptor out of
  // programs started with exec, where a copy would go on holding the flock.
  fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A line that another program holds with TIOCEXCL refuses to open.
    if (err == EBUSY) busy();
    fail("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'");
  }
  if (!isatty(fd)) fail("'" + path + "' is not a serial port");
  // Refills st from the open descriptor, so the table key belongs to the file really opened, even
  // if the path changed after the stat above.
  if (fstat(fd, &st) != 0) fail(std::strerror(errno));
  // Nothing about the line changes before it is ours.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) busy();
    fail(std::string("cannot lock the line: ") + std::strerror(errno));
  }
  const bool pty = is_pseudo_terminal(fd);
  if (!pty && ::ioctl(fd, TIOCEXCL) != 0) fail(std::string("cannot take the line exclusively: ") + std::strerror(errno));
  set_line(fd, baudrate, pty, [&](const std::string& reason) {
    // Must come before fail, which closes the descriptor this ioctl needs.
    if (!pty) ::ioctl(fd, TIOCNXCL);
    fail(reason);
  });
  std::shared_ptr<SerialLine> line(new SerialLine(fd, path, baudrate, !pty));
  g_lines[{st.st_dev, st.st_ino}] = line;
  return line;
}

SerialLine::~SerialLine() {
  // The exclusive flag belongs to the terminal, not to the descriptor, so it is cleared while the
  // descriptor is still open.
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // ends the flock too
}

// ---- PosixSerialPort ---------------------------------------------------------------------------

PosixSerialPort::PosixSerialPort(std::string name, int baudrate, std::chrono::milliseconds timeout)
    : name_(std::move(name)), path_(device_path(name_)), baudrate_(baudrate), timeout_(timeout) {}

PosixSerialPort::~PosixSerialPort() { PosixSerialPort::close(); }

std::string PosixSerialPort::device_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

void PosixSerialPort::open() {
  if (fd_ >= 0) return;
  line_ = SerialLine::take(path_, baudrate_);
  fd_ = line_->fd();
}

// Gives up this port's share only; the descriptor stays open while another port holds the same
// line.
void PosixSerialPort::close() {
  fd_ = -1;
  line_.reset();
}

void PosixSerialPort::discard_input() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

void PosixSerialPort::drain_input(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  discard_input();
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Rounded up, so 0.4 ms left still counts as 1 ms and the loop ends only once the limit has
    // passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // An empty read means a whole quiet period without a byte. With 20 ms, a single byte at 19 ms
    // starts another full wait, cut short only by the limit.
    if (read(256, std::min(quiet, left)).empty()) return;
  }
}

std::size_t PosixSerialPort::write(ByteView data) {
  if (fd_ < 0) throw SerialPortError("Attempting to use a port that is not open");
  std::size_t done = 0;
  // Allows 2 ms per byte on top of the time-out: 30 bytes with 1000 ms give 1060 ms. At 9600 baud
  // a byte of 11 bits takes about 1.15 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout_ + std::chrono::milliseconds(data.size() * 2);
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) throw SerialPortError(std::string("write failed: ") + std::strerror(errno));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  // Less than data.size() when the deadline passed first; the caller has to compare.
  return done;
}

Bytes PosixSerialPort::read(std::size_t n, std::chrono::milliseconds wait) {
  if (fd_ < 0) throw SerialPortError("Attempting to use a port that is not open");
  Bytes out;
  out.reserve(n);
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (out.size() < n) {
    std::uint8_t buf[256];
    // Never asks for more than is still missing, so bytes beyond n stay in the driver for the next
    // read.
    ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
    if (got > 0) {
      out.insert(out.end(), buf, buf + got);
      continue;
    }
    if (got < 0 && errno != EAGAIN && errno != EINTR) throw SerialPortError(std::string("read failed: ") + std::strerror(errno));
    // The deadline covers the whole read and is checked only when no byte was waiting, so even a
    // wait of 0 collects what has already arrived.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno != EINTR) throw SerialPortError(std::string("poll failed: ") + std::strerror(errno));
    if (rc > 0 && (p.revents & (POLLERR | POLLNVAL))) throw SerialPortError("the port reported an error");
  }
  return out;
}

}  // namespace velmora::hart
