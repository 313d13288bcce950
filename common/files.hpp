// Reading and writing files that come from or go to the user: configuration files, projects,
// converted documents and downloads. Every reader of such a file and every writer goes
// through the pieces here, so the rules hold in one place for the command line, the converter
// and the web service alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// The largest XML configuration file that is read.
inline constexpr std::uintmax_t kMaxXmlFileBytes = std::uintmax_t{64} << 20;
// The largest PACTware project (.pw4 or .pw5) that is read. Real projects of large plants stay
// well below this; the bound keeps a wrong path from filling the memory.
inline constexpr std::uintmax_t kMaxProjectFileBytes = std::uintmax_t{512} << 20;

// ---- Input files -----------------------------------------------------------------------------

// A file opened for reading after it has passed the checks every input file must pass:
//   - a missing path is a FileNotFoundError, a refused one a PermissionError;
//   - a path that is not a regular file after symbolic links (a device node such as
//     /dev/zero, a FIFO, a socket, a directory) is an IoError;
//   - a file larger than `max_bytes` is an IoError.
// Nothing blocks: the path is looked at with stat() before it is opened, it is opened
// non-blocking, and the open descriptor is checked once more. Failure texts name the path.
class InputFile {
 public:
  InputFile(const std::filesystem::path& path, std::uintmax_t max_bytes);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `length` bytes into `buffer`; 0 at the end. Reading more than `max_bytes` in all (a
  // file that grows while it is read) is an IoError.
  std::size_t read(char* buffer, std::size_t length);
  // The rest of the file.
  std::string read_all();
  // The size when the file was opened.
  std::uintmax_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  std::uintmax_t max_bytes_;
  std::uintmax_t size_ = 0;
  std::uintmax_t read_ = 0;
  int fd_ = -1;
};

// The whole content of an input file, with the checks and failures of InputFile.
std::string read_input_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// Refuses, with the IoError of InputFile, a path that exists but can never be an input file:
// not a regular file, or larger than `max_bytes`. A missing or inaccessible path passes, for
// the reader to report in its own terms. Nothing is opened.
void refuse_unusable_input(const std::filesystem::path& path, std::uintmax_t max_bytes);

// ---- Output files ----------------------------------------------------------------------------

// Writes `bytes` as the new content of `target`. Guarantees:
//   - Atomic: the bytes go to a fresh file beside the real target, are flushed to the disk
//     and then renamed over it, so a reader sees the old content or the new one, never a part;
//     after a failure the target is untouched and the fresh file removed.
//   - A symbolic link is written through, as editors do: the file it points to (after every
//     link in the chain) gets the new content and the link stays a link. A link to a missing
//     file creates that file.
//   - An existing file keeps its permission bits; when run as root it also keeps its owner
//     and group. A new file gets 0666 less the process's umask, as any new file would.
//   - A target that exists but is not a regular file (a device node, a FIFO, a socket, a
//     directory) is refused with an IoError (the command line's 303) before anything is
//     written.
//   - A folder that does not exist is a FileNotFoundError and a refused one a
//     PermissionError; every other failure (disk full, too many links) is an IoError.
// Other hard links to an existing target keep the old content, as with any rename.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// A fresh directory of this process in the system's temporary area ($TMPDIR, else /tmp),
// removed with everything in it when the object goes. A temporary area that is missing or
// unusable is an IoError (the command line's 303) naming it.
class TemporaryDirectory {
 public:
  // In $TMPDIR, else /tmp.
  TemporaryDirectory();
  // In `area`.
  explicit TemporaryDirectory(const std::filesystem::path& area);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// ---- Names from data -------------------------------------------------------------------------

// Whether a name from data or from a request can name a file inside one folder and nothing
// else: not empty, neither "." nor "..", and without a slash or a NUL character.
bool is_plain_name(std::string_view name);

// Refuses with a ValueError a name from data that is to become a file name but is not a plain
// name (is_plain_name). `what` says whose name it is ("The device type").
void require_plain_name(std::string_view name, std::string_view what);

}  // namespace velmora
