#include "common/files.hpp"

#include <fcntl.h>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/errors.hpp"
#include "common/util.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What every input file must be, checked on what stat() or fstat() says about it.
void check_input_kind(const struct stat& st, const fs::path& path, std::uintmax_t max_bytes) {
  if (!S_ISREG(st.st_mode)) throw IoError(quoted(path) + " is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    throw IoError(quoted(path) + " holds " + std::to_string(st.st_size) + " bytes, more than the " +
                  std::to_string(max_bytes) + " bytes a file may have here");
}

int close_keeping_errno(int fd) {
  int saved = errno;
  int rc = ::close(fd);
  errno = saved;
  return rc;
}

// The file a target names after every symbolic link in the chain has been followed; a link to
// a missing file gives that file's path.
fs::path follow_links(const fs::path& target) {
  fs::path current = target;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      throw_os_error(errno, target);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    fs::path link = fs::read_symlink(current, ec);
    if (ec) throw_os_error(ec.value(), target);
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  throw IoError("Too many levels of symbolic links: " + quoted(target));
}

// Creates a fresh file beside `file` that nothing else uses: a random name, O_EXCL.
int create_staging_file(const fs::path& file, fs::path& staging) {
  fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".velmora-";
    for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    staging = folder / name;
    // 0666: the kernel takes the umask off, as for any new file.
    int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) throw_os_error(errno, file);
  }
  throw IoError("No fresh file can be created beside " + quoted(file));
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(std::string("write failed: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// ---- Input files -----------------------------------------------------------------------------

InputFile::InputFile(const fs::path& path, std::uintmax_t max_bytes) : path_(path), max_bytes_(max_bytes) {
  // stat() first: a FIFO or a device node is refused before open() could block or start it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw_os_error(errno, path);
  check_input_kind(st, path, max_bytes);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw_os_error(errno, path);
  // The path may have been replaced in between: what counts is what was opened.
  if (::fstat(fd, &st) != 0) {
    close_keeping_errno(fd);
    throw_os_error(errno, path);
  }
  try {
    check_input_kind(st, path, max_bytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  fd_ = fd;
  size_ = static_cast<std::uintmax_t>(st.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::read(char* buffer, std::size_t length) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(quoted(path_) + ": read failed: " + std::strerror(errno));
    }
    read_ += static_cast<std::uintmax_t>(n);
    if (read_ > max_bytes_)
      throw IoError(quoted(path_) + " grew beyond the " + std::to_string(max_bytes_) +
                    " bytes a file may have here while it was read");
    return static_cast<std::size_t>(n);
  }
}

std::string InputFile::read_all() {
  std::string out;
  out.reserve(static_cast<std::size_t>(size_ - std::min(size_, read_)));
  char buffer[1 << 16];
  while (std::size_t n = read(buffer, sizeof buffer)) out.append(buffer, n);
  return out;
}

std::string read_input_file(const fs::path& path, std::uintmax_t max_bytes) {
  return InputFile(path, max_bytes).read_all();
}

void refuse_unusable_input(const fs::path& path, std::uintmax_t max_bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  check_input_kind(st, path, max_bytes);
}

// ---- Output files ----------------------------------------------------------------------------

void write_file_atomically(const fs::path& target, std::string_view bytes) {
  const fs::path file = follow_links(target);
  struct stat existing {};
  bool exists = ::stat(file.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) throw IoError(quoted(target) + " is not a regular file");

  fs::path staging;
  int fd = create_staging_file(file, staging);
  try {
    if (exists) {
      // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
      if (::geteuid() == 0 && ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        throw IoError("cannot keep the owner of " + quoted(target) + ": " + std::strerror(errno));
      if (::fchmod(fd, existing.st_mode & 07777) != 0)
        throw IoError("cannot keep the permissions of " + quoted(target) + ": " + std::strerror(errno));
    }
    write_all(fd, bytes);
    if (::fsync(fd) != 0) throw IoError("cannot flush " + quoted(target) + ": " + std::strerror(errno));
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) throw IoError("cannot write " + quoted(target) + ": " + std::strerror(errno));
    if (::rename(staging.c_str(), file.c_str()) != 0) throw_os_error(errno, target);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(staging.c_str());
    throw;
  }
  // The new name is on the disk once its folder is; a failure here loses nothing written.
  fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

namespace {
fs::path temporary_area() {
  const char* env = std::getenv("TMPDIR");
  return env && *env ? fs::path(env) : fs::path("/tmp");
}
}  // namespace

TemporaryDirectory::TemporaryDirectory() : TemporaryDirectory(temporary_area()) {}

TemporaryDirectory::TemporaryDirectory(const fs::path& area) {
  std::string pattern = (area / "velmora-XXXXXX").string();
  // Not a FileNotFoundError when the area is missing: that would read as the user's file.
  if (!::mkdtemp(pattern.data()))
    throw IoError("The temporary area " + quoted(area) + " cannot be used: " + std::strerror(errno));
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// ---- Names from data -------------------------------------------------------------------------

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void require_plain_name(std::string_view name, std::string_view what) {
  if (!is_plain_name(name))
    throw ValueError(std::string(what) + " \"" + std::string(name) +
                     R"(" cannot name a file: it must be a plain name without "/", and neither "." nor "..".)");
}

}  // namespace velmora
