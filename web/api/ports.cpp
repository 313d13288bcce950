/*
 * Finds serial ports, turns a client's port text into a checked device path, and queues requests
 * for the same path. The path from resolve() is the key for PortLocks::enter(), whose `granted`
 * callback receives a Hold; destroying the Hold calls release(), which passes the port to the next
 * waiter. A watcher thread refuses waiters whose time is up. The slot table is shared under one
 * mutex, and callbacks are called or posted only after it is unlocked. close() has to run before
 * the destructor if queued requests are to be answered, and the PortLocks must outlive its Holds.
 */
#include "web/api/ports.hpp"

#include <libserialport.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/errors.hpp"
#include "web/api/api_messages.hpp"
#include "web/velmora/http.hpp"

namespace velmora::web::api {

namespace {

constexpr std::string_view kNotConnected = "The port is not connected to the specified device";

// The null test comes first because a string_view must not be built from a null pointer.
std::string description_or_name(const char* description, const std::string& name) {
  if (!description || !*description || std::string_view(description) == "n/a") return name;
  return description;
}

// Compares whole segments, so "/dev/../x" is caught while "/dev/a..b" passes. In "/dev/.." the
// last segment has no slash after it and runs to the end of the text.
bool has_dot_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto end = slash == std::string_view::npos ? path.size() : slash;
    if (path.substr(start, end - start) == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// The real path of an existing file, or none.
std::optional<std::string> real_path(const std::string& path) {
  // With a null buffer, realpath() allocates the result with malloc, so free() has to release it.
  // A null result covers every failure, not just a missing file.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Reads "N" or "N-M".
bool parse_minor_range(const std::string& text, unsigned& first, unsigned& last) {
  // For "64-111" the first number uses 2 characters and the second 3, and 2 + 1 + 3 is the full
  // length, so nothing trails. A lone "5" gives 5 to 5; "64-" makes stoul throw and returns false.
  // The outputs are written only on success.
  try {
    std::size_t used = 0;
    unsigned long a = std::stoul(text, &used);
    unsigned long b = a;
    if (used < text.size()) {
      if (text[used] != '-') return false;
      std::size_t more = 0;
      b = std::stoul(text.substr(used + 1), &more);
      if (used + 1 + more != text.size()) return false;
    }
    if (a > UINT_MAX || b > UINT_MAX || b < a) return false;
    first = static_cast<unsigned>(a);
    last = static_cast<unsigned>(b);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::vector<Port> list_ports(const std::vector<std::string>& configured) {
  std::vector<Port> out;
  sp_port** list = nullptr;
  if (sp_list_ports(&list) == SP_OK && list) {
    for (sp_port** p = list; *p; ++p) {
      const char* name = sp_get_port_name(*p);
      if (!name) continue;
      out.push_back({name, description_or_name(sp_get_port_description(*p), name)});
    }
  }
  // The names belong to the list, so it is freed only after they were copied into `out`.
  if (list) sp_free_port_list(list);
  for (const auto& name : configured) {
    // Searches the growing result, so a name configured twice is added once.
    bool listed = std::any_of(out.begin(), out.end(), [&](const Port& p) { return p.name == name; });
    if (!listed) out.push_back({name, name});
  }
  return out;
}

const TerminalDrivers& TerminalDrivers::system() {
  // The table is read once, at the first call; drivers loaded later are not seen. If it cannot be
  // read there are no ranges, and resolve() refuses every port.
  static const TerminalDrivers drivers = [] {
    std::ifstream in("/proc/tty/drivers");
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
  }();
  return drivers;
}

// Lines of "driver name, node, major, minors, type", for example
//   serial      /dev/ttyS   4 64-111 serial
//   pty_slave   /dev/pts  136 0-1048575 pty:slave
// Only the types "serial" and "pty:slave" are serial lines.
TerminalDrivers TerminalDrivers::parse(std::string_view table) {
  TerminalDrivers drivers;
  std::istringstream lines{std::string(table)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // The columns are counted from the end, so a driver name of several words does not shift them.
    // Rows that are too short or have unreadable numbers are skipped without giving up the table.
    if (w.size() < 5) continue;
    const auto& type = w.back();
    if (type != "serial" && type != "pty:slave") continue;
    Range r{};
    try {
      auto major = std::stoul(w[w.size() - 3]);
      if (major > UINT_MAX) continue;
      r.major = static_cast<unsigned>(major);
    } catch (const std::exception&) {
      continue;
    }
    if (!parse_minor_range(w[w.size() - 2], r.first_minor, r.last_minor)) continue;
    drivers.ranges_.push_back(r);
  }
  return drivers;
}

bool TerminalDrivers::is_serial_line(unsigned major, unsigned minor) const {
  // Both ends of the range count: with major 4 and minors 64-111, device 4:64 is accepted and 4:1
  // is not.
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& r) {
    return r.major == major && minor >= r.first_minor && minor <= r.last_minor;
  });
}

std::string PortResolver::resolve(const std::string& port) const {
  auto refuse = [&] { throw SerialPortError(port + " is not a serial port"); };
  // The NUL test matters because c_str() users such as realpath() would stop at it and check a
  // different path from the one given.
  if (port.find('\0') != std::string::npos || has_dot_dot_segment(port)) refuse();

  bool configured = std::find(configured_.begin(), configured_.end(), port) != configured_.end();
  std::string path = port.find('/') == std::string::npos ? "/dev/" + port : port;
  auto resolved = real_path(path);
  if (!resolved) throw SerialPortError(std::string(kNotConnected));
  // A client may name the target of a configured link instead of the link itself, so the real
  // paths are compared as well.
  if (!configured) {
    for (const auto& name : configured_) {
      if (real_path(name) == resolved) {
        configured = true;
        break;
      }
    }
  }
  // Judged on the resolved path, so a link inside /dev that points elsewhere is refused. The
  // closing slash keeps out names such as "/devices".
  if (!configured && resolved->rfind("/dev/", 0) != 0) refuse();

  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) throw SerialPortError(std::string(kNotConnected));
  // st_rdev is the device the node stands for, not the file system it lies on. Configured ports
  // must pass this test too.
  if (!S_ISCHR(st.st_mode) || !drivers_->is_serial_line(major(st.st_rdev), minor(st.st_rdev))) refuse();
  return *resolved;
}

PortLocks::PortLocks(std::chrono::milliseconds wait, Post post, std::size_t max_waiting)
    : wait_(wait), post_(std::move(post)), max_waiting_(max_waiting), watcher_([this] { watch(); }) {}

PortLocks::~PortLocks() {
  {
    // Set under the mutex so that the watcher cannot miss it between testing ending_ and starting
    // to wait.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

void PortLocks::enter(const std::string& real_path, std::function<void(Hold)> granted,
                      std::function<void(std::exception_ptr)> refused) {
  std::exception_ptr refusal;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      refusal = std::make_exception_ptr(ApiError(503, web::msg::kServiceStopping));
    } else {
      // Creates the slot on first use. With a limit of 64, one request holds the port, 64 wait,
      // and the next is refused.
      auto& slot = slots_[real_path];
      if (!slot.busy) {
        slot.busy = true;
      } else if (slot.waiting.size() >= max_waiting_) {
        refusal = std::make_exception_ptr(ApiError(409, msg::kPortBusy));
      } else {
        slot.waiting.push_back({std::move(granted), std::move(refused), std::chrono::steady_clock::now() + wait_});
        // Wakes the watcher, which may be sleeping without a deadline.
        changed_.notify_all();
        return;
      }
    }
  }
  // Runs unlocked: `granted` may drop its Hold at once, and release() takes the same mutex.
  if (refusal) return refused(refusal);
  granted(Hold(this, real_path));
}

void PortLocks::release(const std::string& key) {
  std::optional<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end()) return;
    if (it->second.waiting.empty()) {
      slots_.erase(it);
      return;
    }
    // The port passes straight to the first in line: it stays busy.
    next.emplace(std::move(it->second.waiting.front()));
    it->second.waiting.pop_front();
  }
  // The port stays busy until this task has run and its Hold is gone, so post_ must run every task
  // it is given.
  post_([this, key, granted = std::move(next->granted)] { granted(Hold(this, key)); });
}

void PortLocks::close() {
  std::vector<Waiter> refused;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Slots of current holders stay in the table; their release() finds an empty queue and erases
    // them.
    for (auto& [key, slot] : slots_) {
      for (auto& w : slot.waiting) refused.push_back(std::move(w));
      slot.waiting.clear();
    }
  }
  auto stopping = std::make_exception_ptr(ApiError(503, web::msg::kServiceStopping));
  for (auto& w : refused) post_([answer = std::move(w.refused), stopping] { answer(stopping); });
}

// Waiters are removed under the mutex here, in release() and in close(), so each is answered by
// just one of them.
void PortLocks::watch() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    std::vector<Waiter> expired;
    for (auto& [key, slot] : slots_) {
      // In arrival order, so the deadlines only grow along the queue.
      while (!slot.waiting.empty() && slot.waiting.front().deadline <= now) {
        expired.push_back(std::move(slot.waiting.front()));
        slot.waiting.pop_front();
      }
      if (!slot.waiting.empty()) next = std::min(next, slot.waiting.front().deadline);
    }
    if (!expired.empty()) {
      lock.unlock();
      auto busy = std::make_exception_ptr(ApiError(409, msg::kPortBusy));
      for (auto& w : expired) post_([refused = std::move(w.refused), busy] { refused(busy); });
      lock.lock();
      // The queues may have changed while unlocked, so the deadlines are worked out afresh.
      continue;
    }
    // time_point::max() means that nobody waits, so the thread sleeps until it is notified. Early
    // wake-ups do no harm, as the loop looks at everything again.
    if (next == std::chrono::steady_clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next);
    }
  }
}

std::size_t PortLocks::tracked() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

}  // namespace velmora::web::api
