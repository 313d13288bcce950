/*
 * Gathers what the web service needs before it starts: base directory, optional JSON
 * configuration, version and signing secret. load_settings drives the sequence: it normalises the
 * base directory, reads the configuration from that directory's parent, picks the version file by
 * debug mode, narrows file permissions and only then obtains the secret. No state is kept between
 * calls; the results travel in the returned Settings. Bad configuration values and an unusable
 * secret file surface as StartupError, while loose permissions are only logged.
 */
#include "web/velmora/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "common/errors.hpp"
#include "common/util.hpp"
#include "web/velmora/crypto.hpp"

namespace velmora::web {

namespace fs = std::filesystem;

// The path is cleaned textually: a program directory of /src/build/bin gives
// /src/build/var/velmora. The error_code overload turns a failed lookup into "not a directory", so
// the system path is used instead of an exception being thrown.
fs::path default_base_dir() {
  auto local = (program_directory() / ".." / "var" / "velmora").lexically_normal();
  std::error_code ec;
  if (fs::is_directory(local, ec)) return local;
  return fs::path(kSystemBaseDir);
}

DebugConfig read_debug_config(const fs::path& file) {
  DebugConfig config;
  std::ifstream in(file);
  // A file that cannot be opened counts as absent: every option stays unset and the caller's
  // defaults apply. An empty file does open, and then fails as a parse error.
  if (!in) return config;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(in);
  } catch (const nlohmann::json::parse_error& e) {
    throw StartupError(file.string() + ": " + e.what());
  }
  if (!doc.is_object()) throw StartupError(file.string() + ": the configuration must be a JSON object");
  if (auto it = doc.find("debug_mode"); it != doc.end()) {
    if (!it->is_boolean()) throw StartupError(file.string() + ": \"debug_mode\" must be true or false");
    config.debug_mode = it->get<bool>();
  }
  if (auto it = doc.find("ports"); it != doc.end()) {
    auto bad = [&] { return StartupError(file.string() + ": \"ports\" must be a list of port paths"); };
    // An empty list passes and leaves no ports; one entry that is empty or not a string rejects
    // the whole file.
    if (!it->is_array()) throw bad();
    for (const auto& port : *it) {
      if (!port.is_string() || port.get_ref<const std::string&>().empty()) throw bad();
      config.ports.push_back(port.get<std::string>());
    }
  }
  if (auto it = doc.find("history"); it != doc.end()) {
    if (!it->is_boolean()) throw StartupError(file.string() + ": \"history\" must be true or false");
    config.history = it->get<bool>();
  }
  if (auto it = doc.find("history_keep"); it != doc.end()) {
    // The parser stores non-negative integers as unsigned, so -1, 2.0 and "5" fail the first test
    // and 0 fails the second. The kind is tested first because get() on a string would throw a
    // type error, which nothing here turns into a StartupError.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() == 0)
      throw StartupError(file.string() + ": \"history_keep\" must be a whole number of configurations, at least 1");
    config.history_keep = it->get<std::size_t>();
  }
  if (auto it = doc.find("station_name"); it != doc.end()) {
    if (!it->is_string() || it->get_ref<const std::string&>().empty() || it->get_ref<const std::string&>().size() > 255)
      throw StartupError(file.string() + ": \"station_name\" must be a name of 1 to 255 characters");
    config.station_name = it->get<std::string>();
  }
  return config;
}

namespace {

std::string host_name() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is never offered to gethostname, so the name stays
  // terminated even when it is cut off.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// Strips line ends only, so a key file edited by hand gives the same key with or without a final
// newline, while spaces remain part of the key. A file of nothing but newlines counts as empty.
std::string read_secret_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw StartupError("cannot read the secret key file " + file.string());
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  if (key.empty()) throw StartupError("the secret key file " + file.string() + " is empty");
  return key;
}

}  // namespace

std::string load_secret_key(const fs::path& base_dir) {
  // A variable that is set but empty is treated as unset, and the secret file decides.
  if (const char* env = std::getenv(std::string(kSecretKeyEnv).c_str()); env && *env) return env;
  auto file = base_dir / kSecretKeyFile;
  // O_EXCL makes the check and the creation one step: an existing file is never truncated but read
  // through the EEXIST branch. Mode 0600 applies from creation, so the key is at no moment
  // readable by others.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_secret_file(file);
    throw StartupError("cannot create the secret key file " + file.string() + ": " + std::strerror(errno));
  }
  auto key = random_string(kSecretKeyLength, kSecretAlphabet);
  auto line = key + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // fsync stands left of && so that it runs even after a failed write. A short write counts as
  // failure too.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) {
    // A partial file left behind would meet the next start as EEXIST and be read as the key.
    fs::remove(file);
    throw StartupError("cannot write the secret key file " + file.string());
  }
  return key;
}

void tighten_private_files(const fs::path& base_dir, std::ostream& log) {
  const std::string db(kDatabaseFile);
  for (const auto& name : {db, db + "-wal", db + "-shm", std::string(kSecretKeyFile)}) {
    auto file = base_dir / name;
    // The check and the change both go through this one descriptor, so they concern the same file
    // even if the name is replaced meanwhile. O_NONBLOCK keeps the open from hanging on a named
    // pipe. Files that do not exist, often -wal and -shm, are skipped.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The mask 077 picks the group and other bits: 0644 leaves 044 and is tightened, 0600 leaves 0
    // and is not.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      auto mode = fmt::format("{:04o}", st.st_mode & 07777);
      if (::fchmod(fd, 0600) == 0)
        log << fmt::format("WARNING: {} was open to other users (mode {}); tightened to 0600", file.string(), mode)
            << std::endl;
      else
        log << fmt::format("WARNING: {} is open to other users (mode {}) and could not be tightened: {}",
                           file.string(), mode, std::strerror(errno))
            << std::endl;
    }
    ::close(fd);
  }
}

Settings load_settings(const fs::path& base_dir_arg, const fs::path& data_dir, std::ostream& out, std::ostream& log) {
  auto base_dir = fs::absolute(base_dir_arg).lexically_normal();
  // "/srv/state/" has an empty file name, and its parent_path() would be "/srv/state" itself; the
  // configuration would then be sought inside the base directory instead of beside it.
  if (!base_dir.has_filename()) base_dir = base_dir.parent_path();  // drop a trailing "/"
  Settings settings;
  settings.base_dir = base_dir;
  settings.data_dir = data_dir;
  if (!fs::is_directory(base_dir)) throw StartupError("base directory " + base_dir.string() + " does not exist");

  auto config = read_debug_config(base_dir.parent_path() / kDebugConfigFile);
  // Tests whether the key was present, not its value: an explicit false also prints its line, a
  // missing key prints nothing.
  if (auto debug = config.debug_mode) {
    settings.debug = *debug;
    out << (*debug ? "###### DebugMode enabled ######" : "###### DebugMode disabled ######") << std::endl;
  }
  settings.ports = std::move(config.ports);
  if (config.history) settings.history = *config.history;
  settings.history_keep = config.history_keep;
  settings.station_name = config.station_name ? *config.station_name : host_name();

  auto version_file = settings.debug ? (base_dir / kDebugVersionFile).lexically_normal() : data_dir / kVersionFile;
  try {
    settings.version = read_version_file(version_file);
  } catch (const ValueError& e) {
    throw StartupError(e.what());
  }

  // Runs before the secret is loaded, so an existing key file is narrowed before it is read; a
  // newly created one already has mode 0600.
  tighten_private_files(base_dir, log);
  settings.secret_key = load_secret_key(base_dir);
  return settings;
}

}  // namespace velmora::web
