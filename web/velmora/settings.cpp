#include "web/velmora/settings.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "common/errors.hpp"
#include "common/util.hpp"
#include "web/velmora/crypto.hpp"

namespace velmora::web {

namespace fs = std::filesystem;

fs::path default_base_dir() {
  auto local = (program_directory() / ".." / "var" / "velmora").lexically_normal();
  std::error_code ec;
  if (fs::is_directory(local, ec)) return local;
  return fs::path(kSystemBaseDir);
}

DebugConfig read_debug_config(const fs::path& file) {
  DebugConfig config;
  std::ifstream in(file);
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
    if (!it->is_array()) throw bad();
    for (const auto& port : *it) {
      if (!port.is_string() || port.get_ref<const std::string&>().empty()) throw bad();
      config.ports.push_back(port.get<std::string>());
    }
  }
  auto port_number = [&](const char* key, const nlohmann::json& value) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 65535)
      throw StartupError(fmt::format("{}: \"{}\" must be a port number from 1 to 65535{}", file.string(), key,
                                     std::string_view(key) == "ui_port" ? ", or null for no browser interface" : ""));
    return value.get<int>();
  };
  if (auto it = doc.find("port"); it != doc.end()) config.serve.port = port_number("port", *it);
  if (auto it = doc.find("ui_port"); it != doc.end()) {
    if (it->is_null()) config.serve.no_ui = true;
    else config.serve.ui_port = port_number("ui_port", *it);
  }
  if (auto it = doc.find("history_url"); it != doc.end()) {
    const bool url = it->is_string() && (it->get_ref<const std::string&>().starts_with("postgresql://") ||
                                         it->get_ref<const std::string&>().starts_with("postgres://"));
    if (!url) throw StartupError(file.string() + ": \"history_url\" must be a URL postgresql://HOST/DATABASE?...");
    config.history_url = it->get<std::string>();
  }
  if (auto it = doc.find("history"); it != doc.end()) {
    if (!it->is_boolean()) throw StartupError(file.string() + ": \"history\" must be true or false");
    config.history = it->get<bool>();
  }
  if (auto it = doc.find("history_keep"); it != doc.end()) {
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
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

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
  if (const char* env = std::getenv(std::string(kSecretKeyEnv).c_str()); env && *env) return env;
  auto file = base_dir / kSecretKeyFile;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_secret_file(file);
    throw StartupError("cannot create the secret key file " + file.string() + ": " + std::strerror(errno));
  }
  auto key = random_string(kSecretKeyLength, kSecretAlphabet);
  auto line = key + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) {
    fs::remove(file);
    throw StartupError("cannot write the secret key file " + file.string());
  }
  return key;
}

std::vector<fs::path> foreign_state_files(const fs::path& base_dir, unsigned uid) {
  std::vector<fs::path> foreign;
  struct stat st {};
  if (::lstat(base_dir.c_str(), &st) == 0 && st.st_uid != uid) foreign.push_back(base_dir);
  std::set<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(base_dir, ec), end; !ec && it != end; it.increment(ec)) entries.insert(it->path());
  for (const auto& entry : entries)
    if (::lstat(entry.c_str(), &st) == 0 && st.st_uid != uid) foreign.push_back(entry);
  return foreign;
}

std::string user_name(unsigned uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return "#" + std::to_string(uid);
}

std::string state_ownership_hint(const fs::path& base_dir, unsigned uid) {
  auto foreign = foreign_state_files(base_dir, uid);
  if (foreign.empty()) return "";
  std::string list;
  for (const auto& file : foreign) {
    struct stat st {};
    ::lstat(file.c_str(), &st);
    if (!list.empty()) list += ", ";
    list += fmt::format("{} (owner {})", file.string(), user_name(st.st_uid));
  }
  auto me = user_name(uid);
  return fmt::format("the service runs as {} but {} {} to another user; as root, run: chown -R {}: {}", me, list,
                     foreign.size() == 1 ? "belongs" : "belong", me, base_dir.string());
}

void tighten_private_files(const fs::path& base_dir, std::ostream& log) {
  const std::string db(kDatabaseFile);
  const std::string history(kHistoryDatabaseFile);
  for (const auto& name : {db, db + "-wal", db + "-shm", history, history + "-wal", history + "-shm",
                           std::string(kSecretKeyFile)}) {
    auto file = base_dir / name;
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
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

Settings load_settings(const fs::path& base_dir_arg, const fs::path& data_dir, std::ostream& out, std::ostream& log,
                       const fs::path& config_file) {
  auto base_dir = fs::absolute(base_dir_arg).lexically_normal();
  if (!base_dir.has_filename()) base_dir = base_dir.parent_path();  // drop a trailing "/"
  Settings settings;
  settings.base_dir = base_dir;
  settings.data_dir = data_dir;
  if (!fs::is_directory(base_dir)) throw StartupError("base directory " + base_dir.string() + " does not exist");

  auto beside = base_dir.parent_path() / kDebugConfigFile;
  settings.config_file = config_file.empty() ? beside : config_file;
  // Where an earlier install kept its configuration beside the base directory, that file is
  // not read any more once another is named; say so rather than drop its settings silently.
  std::error_code ec;
  if (!config_file.empty() && fs::exists(beside, ec) && !fs::equivalent(beside, config_file, ec))
    log << fmt::format("WARNING: {} is not read; the configuration is {}", beside.string(), config_file.string())
        << std::endl;
  auto config = read_debug_config(settings.config_file);
  if (auto debug = config.debug_mode) {
    settings.debug = *debug;
    out << (*debug ? "###### DebugMode enabled ######" : "###### DebugMode disabled ######") << std::endl;
  }
  settings.ports = std::move(config.ports);
  settings.serve = config.serve;
  settings.history_url = std::move(config.history_url);
  if (config.history) settings.history = *config.history;
  settings.history_keep = config.history_keep;
  settings.station_name = config.station_name ? *config.station_name : host_name();

  // One version file in either mode: the build writes it into the data folder of the build tree
  // and the package installs it into its own, wherever the base directory lies.
  auto version_file = data_dir / kVersionFile;
  try {
    settings.version = read_version_file(version_file);
  } catch (const ValueError& e) {
    throw StartupError(e.what());
  }
  if (!settings.version)
    log << fmt::format("WARNING: no version file {}; the version is answered as null", version_file.string())
        << std::endl;

  tighten_private_files(base_dir, log);
  settings.secret_key = load_secret_key(base_dir);
  return settings;
}

}  // namespace velmora::web
