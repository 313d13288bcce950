// Settings of the web service: the fixed rules and what is read once at start.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::web {

// Host names a request may be addressed to (any port).
inline constexpr std::string_view kAllowedHosts[] = {"localhost", "127.0.0.1"};
// The one origin allowed to call across origins: the browser user interface.
inline constexpr std::string_view kCorsAllowedOrigin = "http://localhost:3000";
// The device answers' own headers (web/api): the configuration change counter of command 0
// and a write's warnings (a JSON array of texts).
inline constexpr std::string_view kChangeCountHeader = "X-Config-Change-Count";
inline constexpr std::string_view kWarningsHeader = "X-Warnings";
inline constexpr std::string_view kCorsExposeHeaders = "Content-Disposition, X-Config-Change-Count, X-Warnings";
inline constexpr std::string_view kCorsAllowHeaders =
    "accept, authorization, content-type, user-agent, x-csrftoken, x-requested-with";
inline constexpr std::string_view kCorsAllowMethods = "DELETE, GET, OPTIONS, PATCH, POST, PUT";
inline constexpr int kCorsMaxAgeSeconds = 86400;

// Tokens live 10 minutes after their last use; the stored expiry is rewritten at most every
// 10 s, and a user holds at most 5 live tokens.
inline constexpr std::chrono::seconds kTokenTtl{600};
inline constexpr std::chrono::seconds kTokenRefreshInterval{10};
inline constexpr int kTokenLimitPerUser = 5;
// How long the token of a closed tab stays live: long enough for the same tab's reload to use
// it again.
inline constexpr std::chrono::seconds kClosedTabGrace{20};

// Failed logins: a user name, and a client address, may fail 5 times; each further failure
// makes the next attempt wait, 1 s after the sixth and twice as long after each one more, at
// most 5 minutes. Attempts during a wait are refused with 429 without checking the password.
// A success clears the user's and the client's count; a count is forgotten 15 minutes after
// its last failure. At most 10 000 names and addresses are tracked (the oldest go first).
inline constexpr int kLoginFreeFailures = 5;
inline constexpr std::chrono::seconds kLoginFirstWait{1};
inline constexpr std::chrono::seconds kLoginMaxWait{300};
inline constexpr std::chrono::minutes kLoginForgetAfter{15};
inline constexpr std::size_t kLoginTrackedKeys = 10'000;
// Password checks waiting for a hashing thread; beyond that a login is refused with 429.
inline constexpr std::size_t kLoginMaxQueued = 32;

inline constexpr std::string_view kLanguages[] = {"de", "en"};
inline constexpr std::string_view kDefaultLanguage = "en";

inline constexpr std::string_view kDatabaseFile = "db.sqlite3";
inline constexpr std::string_view kHistoryDatabaseFile = "history.sqlite3";
inline constexpr std::string_view kSecretKeyFile = "secret_key";
inline constexpr std::string_view kSecretKeyEnv = "VELMORA_SECRET_KEY";
inline constexpr std::size_t kSecretKeyLength = 50;
inline constexpr std::string_view kDebugConfigFile = "config_service.json";
inline constexpr std::string_view kVersionFile = "version.json";
// The base directory of the system service (its state directory), used when none is named
// and the program does not run from a build tree.
inline constexpr std::string_view kSystemBaseDir = "/var/lib/velmora/service";
// The system service's configuration, a file of the form of config_service.json that the
// unit names with "serve --config".
inline constexpr std::string_view kSystemConfigFile = "/etc/velmora/config_service.json";
// The service's start failed on its configuration or its state (exit status of "serve"):
// starting it again as it is cannot help, so the system service's unit does not restart it.
// EX_CONFIG of <sysexits.h>.
inline constexpr int kConfigExitStatus = 78;
// The REST service's port when neither the command line nor the configuration names one.
inline constexpr int kDefaultServicePort = 8000;

// Bodies held in memory (JSON, forms) are limited to 2.5 MiB; the server refuses any body
// above 16 MiB outright (uploads are streamed to disk and may be larger than JSON bodies).
inline constexpr std::size_t kMaxMemoryBodyBytes = 2'621'440;
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} * 1024 * 1024;
// The load route takes configuration files and PACTware projects of up to 256 MiB (real
// projects reach tens of megabytes), streamed to a temporary file; the form around the file
// may add up to 1 MiB.
inline constexpr std::size_t kMaxUploadFileBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxUploadBytes = kMaxUploadFileBytes + (std::size_t{1} << 20);

// The service refuses to start.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The options of "serve" that a configuration file may hold; the command line's options win.
struct ServeOptions {
  std::optional<int> port;     // "port": the REST service's port
  std::optional<int> ui_port;  // "ui_port": the browser interface's port
  bool no_ui = false;          // "ui_port": null, no browser interface
};

struct Settings {
  // The service's own writable state: the account database with its -wal and -shm files and
  // the signing secret. config_service.json lies in its parent.
  std::filesystem::path base_dir;
  // The delivered read-only data (translations, message catalogues, field dictionaries, help
  // pages and pictures, the API description, the version file): root_directory() of the program.
  std::filesystem::path data_dir;
  bool debug = false;
  std::optional<std::string> version;  // nullopt: no version file
  std::string secret_key;
  // Serial ports named in config_service.json under "ports" (paths, for example the link of a
  // simulated device): listed with the machine's ports and accepted as a "port" even where
  // they resolve outside /dev.
  std::vector<std::string> ports;
  // The origin admitted across origins: the browser interface, moved with its listener.
  std::string cors_origin{kCorsAllowedOrigin};
  // The configuration file read at start, and the serve options it holds.
  std::filesystem::path config_file;
  ServeOptions serve;

  // The page's listener binds 127.0.0.1, so the page may be opened as localhost or as
  // 127.0.0.1 of its port: exactly these two origins are admitted, nothing else.
  bool admits_origin(std::string_view origin) const {
    constexpr std::string_view local = "http://localhost:";
    constexpr std::string_view loopback = "http://127.0.0.1:";
    if (origin.empty()) return false;
    if (origin == cors_origin) return true;
    std::string_view own = cors_origin;
    if (own.substr(0, local.size()) == local)
      return origin.substr(0, loopback.size()) == loopback && origin.substr(loopback.size()) == own.substr(local.size());
    if (own.substr(0, loopback.size()) == loopback)
      return origin.substr(0, local.size()) == local && origin.substr(local.size()) == own.substr(loopback.size());
    return false;
  }
  // The plant's shared history (libpq's URL, "postgresql://HOST/DB?..."), from
  // config_service.json's "history_url"; empty: the history is the station's own file alone.
  // May hold a password: never print it as it is (history::redact_url).
  std::string history_url;
  // The configuration history (history.sqlite3 in base_dir): kept unless "history" is false;
  // "history_keep" configurations per device are kept (none: all).
  bool history = true;
  std::optional<std::size_t> history_keep;
  // The name this station records its events under: "station_name", else the host name.
  std::string station_name;

  std::filesystem::path database_path() const { return base_dir / kDatabaseFile; }
  std::filesystem::path history_path() const { return base_dir / kHistoryDatabaseFile; }
  std::filesystem::path translations_dir() const { return data_dir / "translations"; }
  std::filesystem::path locale_dir() const { return data_dir / "locale"; }
  std::filesystem::path dictionaries_dir() const { return data_dir / "dictionaries"; }
  std::filesystem::path help_dir() const { return data_dir / "help"; }
  std::filesystem::path openapi_dir() const { return data_dir / "openapi"; }
  // Uploads on their way in; the service empties it at start.
  std::filesystem::path spool_dir() const { return base_dir / "spool"; }
};

// The base directory when none is named: var/velmora beside the program's bin/ folder where
// there is one (a build tree: build/var/velmora), else the system service's kSystemBaseDir.
std::filesystem::path default_base_dir();

// Reads the configuration (`config_file`, or when that is empty config_service.json in the
// parent of base_dir; a file there is then not read, with a warning on `log`), the version file (from
// data_dir, in either mode; a warning when there is none) and the signing secret.
// Prints the debug-mode line to `out` when the configuration names the mode, and warnings
// (tightened file permissions) to `log`. Malformed configuration or a version
// file without its key: StartupError.
Settings load_settings(const std::filesystem::path& base_dir, const std::filesystem::path& data_dir, std::ostream& out,
                       std::ostream& log, const std::filesystem::path& config_file = {});

// The files in base_dir that hold secrets (the account database with its -wal and -shm files,
// the secret key) are the owner's alone: one that exists with any access for the group or
// others is set to 0600, with a warning on `log`.
void tighten_private_files(const std::filesystem::path& base_dir, std::ostream& log);

// What config_service.json says: the debug flag (nullopt when the file or the key is missing),
// the configured serial ports and the serve options. Keys it does not know are left to others
// (the history settings are "history_*"); a known key with a value of the wrong kind stops the
// start.
struct DebugConfig {
  std::optional<bool> debug_mode;
  std::vector<std::string> ports;
  ServeOptions serve;
  std::string history_url;   // "history_url": the plant's PostgreSQL history ("" for none)
  std::optional<bool> history;                   // "history"
  std::optional<std::size_t> history_keep;       // "history_keep"
  std::optional<std::string> station_name;       // "station_name"
};
DebugConfig read_debug_config(const std::filesystem::path& file);

// The entries of base_dir (the folder itself first, then its files, in name order) that do not
// belong to the user `uid`: a service running as `uid` cannot use a database, a secret or an
// upload folder that another user made there (root, say, with an account command).
std::vector<std::filesystem::path> foreign_state_files(const std::filesystem::path& base_dir, unsigned uid);

// What to do when the service cannot use its state: "" when everything in base_dir belongs to
// `uid`, else a sentence naming the other owners' files and the chown command that mends them.
std::string state_ownership_hint(const std::filesystem::path& base_dir, unsigned uid);

// The name of a system user, or "#<uid>" when it has none.
std::string user_name(unsigned uid);

// The signing secret: the environment variable, else the secret file in base_dir, created with
// 50 random characters and owner-only permissions when missing.
std::string load_secret_key(const std::filesystem::path& base_dir);

}  // namespace velmora::web
