#include "sim/simulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velmora::sim {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void set_flags(int fd, int fd_flags, int status_flags) {
  if (fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | fd_flags) < 0) fail("fcntl");
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | status_flags) < 0) fail("fcntl");
}

bool is_broadcast(const Bytes& address) {
  return address.size() == 5 && std::all_of(address.begin(), address.end(), [](auto b) { return b == 0; });
}

constexpr int kEveryCommand = -1;
constexpr int kEveryWrite = -2;

// A device ID of its own for every simulator: the process ID in the upper 16 bits, a count of
// the simulators this process started in the lower 8, so that two simulators of one test and
// two simulator processes side by side answer as two devices. Never 0.
std::uint32_t next_device_id() {
  static std::atomic<std::uint32_t> started{0};
  const std::uint32_t count = started.fetch_add(1) & 0xFF;
  const std::uint32_t id = ((static_cast<std::uint32_t>(getpid()) & 0xFFFF) << 8 | count) & 0xFFFFFF;
  return id == 0 ? 1 : id;
}

DeviceConfig with_device_id(DeviceConfig config) {
  if (!config.device_id) config.device_id = next_device_id();
  return config;
}

}  // namespace

Simulator::Simulator(const DeviceConfig& config, SimulatorOptions options)
    : config_(with_device_id(config)), options_(std::move(options)), own_address_(long_address(config_.type_code)),
      model_(make_model(config_)) {
  if (openpty(&master_fd_, &slave_fd_, nullptr, nullptr, nullptr) < 0) fail("openpty");
  try {
    char name[128];
    if (ttyname_r(slave_fd_, name, sizeof name) != 0) fail("ttyname_r");
    port_ = name;
    // The simulator keeps the slave side open itself: clients open and close it for every
    // exchange, and without a second holder the master side would see a hang-up each time.
    termios attributes{};
    if (tcgetattr(slave_fd_, &attributes) < 0) fail("tcgetattr");
    cfmakeraw(&attributes);
    cfsetispeed(&attributes, B9600);
    cfsetospeed(&attributes, B9600);
    if (tcsetattr(slave_fd_, TCSANOW, &attributes) < 0) fail("tcsetattr");
    set_flags(master_fd_, FD_CLOEXEC, O_NONBLOCK);
    set_flags(slave_fd_, FD_CLOEXEC, 0);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) fail("eventfd");
    // Clients closing the port are seen through file events on the slave's device node.
    close_watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (close_watch_fd_ >= 0 &&
        inotify_add_watch(close_watch_fd_, port_.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
      close(close_watch_fd_);
      close_watch_fd_ = -1;
    }
    thread_ = std::thread([this] { serve(); });
  } catch (...) {
    close(master_fd_);
    close(slave_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
    if (close_watch_fd_ >= 0) close(close_watch_fd_);
    throw;
  }
}

Simulator::~Simulator() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(wake_fd_);
  if (close_watch_fd_ >= 0) close(close_watch_fd_);
  if (master_fd_ >= 0) close(master_fd_);
  if (slave_fd_ >= 0) close(slave_fd_);
}

std::string Simulator::identifier() const {
  std::lock_guard lock(mutex_);
  return model_.identifier();
}

void Simulator::set_fault(std::uint8_t command, Fault fault) {
  std::lock_guard lock(mutex_);
  auto& list = faults_[command];
  std::erase_if(list, [&](const Fault& f) { return f.kind == fault.kind; });
  list.push_back(std::move(fault));
}

void Simulator::set_fault_all(Fault fault) {
  std::lock_guard lock(mutex_);
  auto& list = faults_[kEveryCommand];
  std::erase_if(list, [&](const Fault& f) { return f.kind == fault.kind; });
  list.push_back(std::move(fault));
}

void Simulator::set_fault_writes(Fault fault) {
  std::lock_guard lock(mutex_);
  auto& list = faults_[kEveryWrite];
  std::erase_if(list, [&](const Fault& f) { return f.kind == fault.kind; });
  list.push_back(std::move(fault));
}

void Simulator::set_fault(const FaultSetting& setting) {
  if (setting.writes_only) {
    set_fault_writes(setting.fault);
  } else if (setting.command) {
    set_fault(*setting.command, setting.fault);
  } else {
    set_fault_all(setting.fault);
  }
}

void Simulator::clear_faults(std::uint8_t command) {
  std::lock_guard lock(mutex_);
  faults_.erase(command);
}

void Simulator::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<Request> Simulator::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Simulator::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  handled_ = 0;
  ++clears_;
}

bool Simulator::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return handled_ >= count; });
}

bool Simulator::wait_for_command(std::uint8_t command, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] {
    return std::any_of(requests_.begin(), requests_.end(), [&](const Request& r) { return r.command == command; });
  });
}

Bytes Simulator::data(std::uint8_t read_command, const Bytes& selector) const {
  std::lock_guard lock(mutex_);
  return model_.data(read_command, selector);
}

std::map<DeviceModel::Key, Bytes> Simulator::stored() const {
  std::lock_guard lock(mutex_);
  return model_.stored();
}

void Simulator::set_data(std::uint8_t read_command, Bytes data, const Bytes& selector) {
  std::lock_guard lock(mutex_);
  model_.set_data(read_command, std::move(data), selector);
}

void Simulator::set_device_status(std::uint8_t status) {
  std::lock_guard lock(mutex_);
  model_.set_device_status(status);
}

void Simulator::set_field(std::string_view setting) { set_field(parse_field_setting(setting)); }

void Simulator::set_field(const FieldSetting& setting) {
  std::lock_guard lock(mutex_);
  apply_field_setting(model_, setting);
}

std::uint32_t Simulator::device_id() const {
  std::lock_guard lock(mutex_);
  const Bytes& identity = model_.data(0);
  return identity.size() < 12 ? 0 : static_cast<std::uint32_t>(identity[9] << 16 | identity[10] << 8 | identity[11]);
}

std::uint16_t Simulator::config_change_count() const {
  std::lock_guard lock(mutex_);
  return model_.config_change_count();
}

void Simulator::set_config_change_count(std::uint16_t count) {
  std::lock_guard lock(mutex_);
  model_.set_config_change_count(count);
}

void Simulator::with_model(const std::function<void(DeviceModel&)>& change) {
  std::lock_guard lock(mutex_);
  change(model_);
}

void Simulator::log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

bool Simulator::port_open_elsewhere() const {
  struct stat own {};
  if (fstat(slave_fd_, &own) != 0) return false;
  // Every open descriptor of the slave side in any process, the simulator's own one left out.
  std::error_code ec;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const auto name = process.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_ec)) {
      struct stat st {};
      if (stat(fd.path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != own.st_rdev) continue;
      if (name == std::to_string(getpid()) && fd.path().filename() == std::to_string(slave_fd_)) continue;
      return true;
    }
  }
  return false;
}

// The port's open and close events since the last look: whether the port was closed, and
// whether it was opened again after its last close.
Simulator::PortEvents Simulator::port_events() {
  PortEvents seen;
  alignas(inotify_event) char events[1024];
  ssize_t n;
  while ((n = read(close_watch_fd_, events, sizeof events)) > 0) {
    for (char* p = events; p < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        seen.closed = true;
        seen.opened_after_close = false;
      } else if (event->mask & IN_OPEN) {
        seen.opened = true;
        seen.opened_after_close = seen.closed;
      }
      p += sizeof(inotify_event) + event->len;
    }
  }
  return seen;
}

bool Simulator::client_closed() {
  if (close_watch_fd_ < 0) return false;
  auto seen = port_events();
  bool closed = seen.closed;
  // A program that opens the port and closes it again while another one holds it (a second
  // program refused by the holder's lock) closes nothing of the holder's: the port stays open.
  // A program that has the port open now but opened it after the close is the next client.
  if (closed && !seen.opened_after_close && port_open_elsewhere()) {
    // Whoever has it open opened it before the close (the holder), unless an open has come
    // since: then it may be the next client, and the close was the last one's.
    auto later = port_events();
    closed = later.opened || later.closed;
  }
  if (closed) {
    // Closing a serial port loses what it had not read yet, and a device sees a request
    // broken off by a closed port as line noise.
    tcflush(slave_fd_, TCIFLUSH);
    if (parser_.pending()) log("dropped incomplete frame: " + hex(parser_.discard_partial()));
  }
  return closed;
}

void Simulator::serve() {
  std::uint8_t buffer[256];
  for (;;) {
    pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {close_watch_fd_, POLLIN, 0}, {master_fd_, POLLIN, 0}};
    const int timeout = parser_.pending() ? static_cast<int>(options_.frame_gap.count()) : -1;
    const int ready = poll(fds, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log("poll failed, simulator stops serving");
      return;
    }
    if (fds[0].revents != 0) return;
    if (ready == 0) {
      log("dropped incomplete frame: " + hex(parser_.discard_partial()));
      continue;
    }
    // A close before the new bytes belongs to the earlier client: handled first.
    if (fds[1].revents != 0) client_closed();
    if (fds[2].revents == 0) continue;
    if ((fds[2].revents & POLLIN) == 0) {
      // With the slave side held open the master side never hangs up; if it does anyway,
      // wait for the stop request instead of spinning.
      log("pseudo-terminal failed, simulator stops serving");
      pollfd wake = {wake_fd_, POLLIN, 0};
      while (poll(&wake, 1, -1) < 0 && errno == EINTR) {
      }
      return;
    }
    const ssize_t got = read(master_fd_, buffer, sizeof buffer);
    if (got <= 0) continue;  // EAGAIN / EINTR
    parser_.feed(ByteView(buffer, static_cast<std::size_t>(got)));
    while (auto request = parser_.next()) {
      if (auto dropped = parser_.take_dropped(); !dropped.empty()) log("dropped noise: " + hex(dropped));
      handle(std::move(*request));
      if (vanishing_) {
        vanish();
        pollfd wake = {wake_fd_, POLLIN, 0};
        while (poll(&wake, 1, -1) < 0 && errno == EINTR) {
        }
        return;
      }
    }
    if (auto dropped = parser_.take_dropped(); !dropped.empty()) log("dropped noise: " + hex(dropped));
  }
}

void Simulator::handle(Request request) {
  std::string silence_reason;
  std::size_t pause_after = 0;
  std::size_t recorded_in = 0;  // how often the record was cleared when this request went in
  {
    std::lock_guard lock(mutex_);
    const bool addressed = request.address.size() == 1
                               ? (request.address[0] & 0x3F) == config_.polling_address
                               : is_broadcast(request.address) || request.address == own_address_;
    if (!request.checksum_ok) {
      silence_reason = "wrong checksum";
    } else if (!addressed) {
      silence_reason = "foreign address";
    } else {
      const bool write = model_.is_write(request);
      std::vector<Fault> active = take_faults(request, write);
      try {
        // A write the master sees fail leaves the device as it was: its data are put back.
        std::optional<std::map<DeviceModel::Key, Bytes>> before;
        if (write && !active.empty() && !options_.store_refused_writes) before = model_.stored();
        Response response = model_.answer(request);
        const bool refused = std::any_of(active.begin(), active.end(),
                                         [&](const Fault& f) { return refuses_write(f, response); });
        if (write && refused && before) {
          model_.restore(std::move(*before));
        } else if (write && !is_error_status(response.first_status)) {
          model_.count_config_change();
        }
        request.reply = reply_with_faults(request, std::move(response), active);
        if (std::any_of(active.begin(), active.end(), [](const Fault& f) { return f.kind == FaultKind::noise; })) {
          auto noise = std::find_if(request.reply.begin(), request.reply.end(), [](auto b) { return b != kPreambleByte; });
          if (noise != request.reply.end()) pause_after = static_cast<std::size_t>(noise - request.reply.begin()) + 1;
        }
        request.answered = !request.reply.empty();
        if (!request.answered) silence_reason = "fault";
        vanishing_ = std::any_of(active.begin(), active.end(), [](const Fault& f) { return f.kind == FaultKind::vanish; });
      } catch (const std::exception& error) {
        // A broken command handler must not take the simulator down; the master sees silence.
        silence_reason = std::string("handler failed: ") + error.what();
      }
    }
    // Recorded before the reply goes out, so that whoever reads the reply finds the request.
    requests_.push_back(request);
    if (!request.answered) ++handled_;
    recorded_in = clears_;
  }
  if (!request.answered) recorded_.notify_all();

  log("request " + hex(request.raw) + " (command " + std::to_string(request.command) + ")");
  if (request.answered) {
    log("reply   " + hex(request.reply));
    send(request.reply, pause_after);
    {
      std::lock_guard lock(mutex_);
      if (clears_ == recorded_in) ++handled_;  // not if the record was cleared meanwhile
    }
    recorded_.notify_all();
  } else {
    log("no reply (" + silence_reason + ")");
  }
}

std::vector<Fault> Simulator::take_faults(const Request& request, bool write) {
  std::vector<Fault> active;
  std::vector<int> keys = {kEveryCommand, static_cast<int>(request.command)};
  if (write) keys.push_back(kEveryWrite);
  for (int key : keys) {
    auto it = faults_.find(key);
    if (it == faults_.end()) continue;
    auto& list = it->second;
    for (auto fault = list.begin(); fault != list.end();) {
      if (fault->skip > 0) {
        --fault->skip;
        ++fault;
        continue;
      }
      active.push_back(*fault);
      // A fault limited to N replies is used up when its count reaches 0.
      if (fault->count > 0 && --fault->count == 0) {
        fault = list.erase(fault);
      } else {
        ++fault;
      }
    }
  }
  return active;
}

void Simulator::vanish() {
  // The client gets the whole reply first: the port goes when the client has closed it (or
  // after a second).
  if (close_watch_fd_ >= 0) {
    pollfd closing = {close_watch_fd_, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (poll(&closing, 1, static_cast<int>(left.count())) > 0 && client_closed()) break;
    }
  }
  // Closing the master side removes the slave's device node: the port is gone.
  close(master_fd_);
  close(slave_fd_);
  master_fd_ = slave_fd_ = -1;
  log("port vanished");
}

bool Simulator::write_all(ByteView bytes) {
  if (options_.line_baud <= 0) return write_raw(bytes);
  // Each byte leaves when a line at that speed would have carried the ones before it.
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto due = start + std::chrono::microseconds(static_cast<std::int64_t>(i) * 11'000'000 / options_.line_baud);
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wake{wake_fd_, POLLIN, 0};
      if (poll(&wake, 1, static_cast<int>(left.count())) > 0) return false;
    }
    if (!write_raw(bytes.subspan(i, 1))) return false;
  }
  return true;
}

bool Simulator::write_raw(ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master_fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      log("write failed, reply dropped");
      return false;
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {master_fd_, POLLOUT, 0}};
    if (poll(fds, 2, -1) > 0 && fds[0].revents != 0) return false;
  }
  return true;
}

void Simulator::send(const Bytes& frame, std::size_t pause_after) {
  // A client that gave up on an earlier reply may have left its rest in the line; a real
  // serial line loses it when the port closes, so it goes before the new reply.
  client_closed();
  tcflush(slave_fd_, TCIFLUSH);
  const ByteView all(frame);
  if (pause_after == 0 || pause_after >= frame.size() || close_watch_fd_ < 0) {
    write_all(all);
    return;
  }
  // Noise in front of the delimiter: the master gives up there and closes the port, which
  // loses the rest of the frame. The pause lets the close arrive before the rest is sent, so
  // that the rest never reaches the next exchange.
  if (!write_all(all.first(pause_after))) return;
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {close_watch_fd_, POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + options_.noise_pause;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = poll(fds, 2, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (fds[0].revents != 0) return;
    if (client_closed()) {
      log("client closed the port, rest of the reply dropped");
      return;
    }
  }
  write_all(all.subspan(pause_after));
}

}  // namespace velmora::sim
