// What the service reads at start, its refusals to start, and the administration commands.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/web/service_fixture.hpp"
#include "tests/web/service_program.hpp"
#include "test_paths.hpp"

namespace velmora::web::testing {
namespace {

// Checks the settings read at start in two ways: in process through load_settings, with printed
// text and log kept apart in string streams, and through the built service program, judged by its
// exit status and output. The fixture gives a test its own base directory and data folder. The
// configuration file lies outside the base directory, in the root folder, and has to be written
// before the load that should see it. Because a load reads the files anew, the loops rewrite or
// remove them between cases, and a file left from one case would decide the next.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Keeps VELMORA_SECRET_KEY out of the way and restores it afterwards.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string before the variable is removed, because the pointer from
    // getenv may no longer be valid after unsetenv.
    if (const char* v = std::getenv("VELMORA_SECRET_KEY")) saved_ = v;
    ::unsetenv("VELMORA_SECRET_KEY");
  }
  void TearDown() override {
    // This also removes a value that the test itself set. A variable that was set but empty comes
    // back as empty, and one that was unset stays unset.
    if (saved_) ::setenv("VELMORA_SECRET_KEY", saved_->c_str(), 1);
    else ::unsetenv("VELMORA_SECRET_KEY");
  }
  // Loads from the fixture's folders and hands back the printed text and the warnings separately,
  // so a test can compare either one exactly. When load_settings throws, neither string is
  // written.
  Settings load(std::string* printed = nullptr, std::string* logged = nullptr) {
    std::ostringstream out, log;
    auto s = load_settings(dir_.path(), dir_.data(), out, log);
    if (printed) *printed = out.str();
    if (logged) *logged = log.str();
    return s;
  }
  // This path is not passed to load_settings by load(); it is the place where load_settings looks
  // by itself for this base directory.
  fs::path config() const { return dir_.root() / "config_service.json"; }

  TempBaseDir dir_;
  // Empty means the variable was not set, which differs from a variable set to an empty string.
  std::optional<std::string> saved_;
};

TEST_F(SettingsTest, WithoutConfigurationDebugModeIsOffAndNothingIsPrinted) {
  std::string printed;
  auto s = load(&printed);
  EXPECT_FALSE(s.debug);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(s.version, std::nullopt);
  EXPECT_EQ(s.base_dir, dir_.path());
  EXPECT_EQ(s.data_dir, dir_.data());
}

// lexically_normal resolves the ".." in the text of the path alone, so build/bin/../var/velmora
// compares equal to build/var/velmora.
TEST(DefaultBaseDir, IsTheBuildTreesVarFolderForAProgramOfTheBuildTree) {
  // The test program lies in build/bin like the service; the build makes build/var/velmora.
  EXPECT_EQ(default_base_dir(), (velmora::program_directory() / ".." / "var" / "velmora").lexically_normal());
}

TEST_F(SettingsTest, DebugKeyIsPrintedAndTaken) {
  struct Case {
    const char* config;
    bool debug;
    const char* printed;
  };
  // The line is printed when the key is present, whichever value it has. Without the key, debug is
  // off as with false, but nothing is printed.
  const Case cases[] = {
      {R"({"debug_mode": true})", true, "###### DebugMode enabled ######\n"},
      {R"({"debug_mode": false})", false, "###### DebugMode disabled ######\n"},
      {R"({"other": 1})", false, ""},
  };
  for (const auto& c : cases) {
    write_file(config(), c.config);
    std::string printed;
    EXPECT_EQ(load(&printed).debug, c.debug) << c.config;
    EXPECT_EQ(printed, c.printed) << c.config;
  }
}

TEST_F(SettingsTest, VersionFileComesFromTheDataFolderInEitherModeWithAWarningWithoutOne) {
  // A base directory laid out like the system service's (/var/lib/velmora/service), away from
  // any build tree: nothing of the version may be looked for relative to it.
  auto elsewhere = dir_.root().parent_path() / "lib" / "velmora" / "service";
  fs::create_directories(elsewhere);
  // A decoy: its version "1.2.3+state" must not turn up in any case, not even in those where the
  // data folder has no version file and the answer has to be null.
  write_file(elsewhere / "version.json", R"({"version": "1.2.3+state"})");
  struct Case {
    bool debug;
    const char* version;  // in the data folder; nullptr: none
  };
  const Case cases[] = {{false, "1.2.3+package"}, {true, "1.2.3+package"}, {false, nullptr}, {true, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "debug " << c.debug << ", version " << (c.version ? c.version : "none"));
    // The configuration is looked for one level above the base directory, so for this one it goes
    // into the folder that holds "service".
    write_file(elsewhere.parent_path() / "config_service.json", c.debug ? R"({"debug_mode": true})" : "{}");
    // Removed first because the last two cases need the file absent, and the case before them has
    // just written one.
    fs::remove(dir_.data() / "version.json");
    // The doubled braces are fmt's escape for single ones, so the file reads {"version":
    // "1.2.3+package"}.
    if (c.version) write_file(dir_.data() / "version.json", fmt::format(R"({{"version": "{}"}})", c.version));
    std::ostringstream out, log;
    auto s = load_settings(elsewhere, dir_.data(), out, log);
    EXPECT_EQ(s.debug, c.debug);
    if (c.version) {
      EXPECT_EQ(s.version, c.version);
      EXPECT_EQ(log.str(), "");
    } else {
      EXPECT_EQ(s.version, std::nullopt);
      // The whole log is compared, so this warning has to be the single one, with debug on as well
      // as off.
      EXPECT_EQ(log.str(), "WARNING: no version file " + (dir_.data() / "version.json").string() +
                               "; the version is answered as null\n");
    }
  }
}

TEST_F(SettingsTest, PlantHistoryUrlIsTakenAndAbsentMeansTheStationsOwnHistory) {
  EXPECT_EQ(load().history_url, "");
  write_file(config(), R"({"history_url": "postgresql://db.plant/history?sslmode=require", "station_name": "bench-3"})");
  const auto s = load();
  EXPECT_EQ(s.history_url, "postgresql://db.plant/history?sslmode=require");
  EXPECT_EQ(s.station_name, "bench-3");
}

TEST_F(SettingsTest, MalformedConfigurationOrVersionFileStopsTheStart) {
  struct Case {
    const char* config;   // nullptr: none
    const char* version;  // nullptr: none
  };
  // The cases range from text that does not parse, through JSON that is not an object, to values
  // of a wrong type or content. The last two have no configuration, so the version file alone has
  // to stop the start.
  const Case cases[] = {
      {"{\"debug_mode\": tru", nullptr},
      {"[true]", nullptr},
      {R"({"debug_mode": "yes"})", nullptr},
      {R"({"history_url": "mysql://db/history"})", nullptr},
      {R"({"history_url": 5})", nullptr},
      {R"({"station_name": ""})", nullptr},
      {nullptr, R"({"name": "velmora"})"},
      {nullptr, "not json"},
  };
  for (const auto& c : cases) {
    // Both files are removed so that the throw can come from this case's file alone. fs::remove
    // does not fail when there is nothing to remove.
    fs::remove(config());
    fs::remove(dir_.data() / "version.json");
    if (c.config) write_file(config(), c.config);
    if (c.version) write_file(dir_.data() / "version.json", c.version);
    // One of the two pointers is set in each case, so the message never streams a null pointer.
    EXPECT_THROW(load(), StartupError) << (c.config ? c.config : c.version);
  }
}

TEST_F(SettingsTest, SecretComesFromTheEnvironmentElseFromAnOwnerOnlyFileMadeOnce) {
  ::setenv("VELMORA_SECRET_KEY", "from-the-environment", 1);
  EXPECT_EQ(load().secret_key, "from-the-environment");
  // A secret from the environment must not be written to disk.
  EXPECT_FALSE(fs::exists(dir_.path() / "secret_key"));

  ::unsetenv("VELMORA_SECRET_KEY");
  // With the variable gone, this load makes the key and its file. The load further down must
  // return the same key, which shows that the file is read back and not made again.
  auto first = load().secret_key;
  EXPECT_EQ(first.size(), 50u);
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "secret_key").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(load().secret_key, first);
  // Two base directories that exist at the same time have different paths, so tests do not share a
  // key file.
  EXPECT_NE(TempBaseDir().path(), dir_.path());
}

// The mask 07777 keeps the set-id and sticky bits along with the permissions, so a stray one would
// show in a comparison. The check is an EXPECT because a fatal ASSERT cannot be used in a function
// that returns a value.
mode_t mode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

TEST_F(SettingsTest, SecretFilesOpenToOthersAreTightenedToOwnerOnlyWithAWarning) {
  write_file(dir_.data() / "version.json", R"({"version": "1.2.3"})");  // no warning of its own
  struct Case {
    const char* name;
    mode_t mode;
    bool warned;
  };
  // Modes open to the group alone (0640), to others alone (0604) or to both (0644) each count as
  // open. A key file with 0400 is already closed to others and must stay 0400, not be widened to
  // 0600.
  const Case cases[] = {
      {"db.sqlite3", 0644, true},     {"db.sqlite3-wal", 0660, true}, {"db.sqlite3-shm", 0604, true},
      {"secret_key", 0640, true},     {"db.sqlite3", 0600, false},    {"secret_key", 0400, false},
      {"history.sqlite3", 0644, true}, {"history.sqlite3-wal", 0640, true},
  };
  for (const auto& c : cases) {
    auto file = dir_.path() / c.name;
    write_file(file, c.name == std::string("secret_key") ? "a-secret-of-the-test\n" : "");
    // chmod sets the exact bits, whatever the umask left on the new file.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    std::string logged;
    load(nullptr, &logged);
    auto want = c.warned ? mode_t{0600} : c.mode;
    EXPECT_EQ(mode_of(file), want) << c.name << " " << std::oct << c.mode;
    if (c.warned) {
      // The message names the mode found before the change, as four octal digits, such as 0644. In
      // the cases without a key file the load makes one itself; being owner-only, it adds no
      // second warning.
      EXPECT_EQ(logged, fmt::format("WARNING: {} was open to other users (mode {:04o}); tightened to 0600\n",
                                    file.string(), c.mode));
    } else {
      EXPECT_EQ(logged, "") << c.name;
    }
    // Names come up again in later cases, which should start from a newly written file.
    fs::remove(file);
  }
}

TEST_F(SettingsTest, AccountCommandsTightenTheDatabaseBeforeOpeningIt) {
  {
    // The scope creates the database and closes it again, so the command meets a finished file
    // that nobody holds open.
    Database db(dir_.path() / kDatabaseFile);
  }
  ASSERT_EQ(::chmod((dir_.path() / kDatabaseFile).c_str(), 0666), 0);
  auto [status, out] = run_service_program("listusers --base-dir " + dir_.path().string());
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("WARNING: " + (dir_.path() / kDatabaseFile).string() +
                                        " was open to other users (mode 0666); tightened to 0600"));
  EXPECT_EQ(mode_of(dir_.path() / kDatabaseFile), 0600u);
}

TEST_F(SettingsTest, ProgramRefusesToStartOnAMalformedDebugConfiguration) {
  write_file(config(), "{broken");
  auto [status, out] = run_service_program("serve --port 1 --base-dir " + dir_.path().string());
  // A port that cannot be used ends with status 1, so this status shows that the configuration
  // stopped the start and not port 1.
  EXPECT_EQ(status, kConfigExitStatus) << "a status the unit does not restart on";
  EXPECT_THAT(out, ::testing::HasSubstr("ERROR: "));
  EXPECT_THAT(out, ::testing::HasSubstr("config_service.json"));
}

TEST_F(SettingsTest, ProgramRefusesToStartOnAVersionFileWithoutItsKey) {
  // VELMORA_ROOT names the data folder in place of the program's share/velmora.
  write_file(dir_.data() / "version.json", R"({"api": "1"})");
  // The second argument carries the password for the account commands and is empty here; the third
  // sets the environment of the program.
  auto [status, out] = run_service_program("serve --port 1 --base-dir " + dir_.path().string(), "",
                                   "VELMORA_ROOT=" + dir_.data().string());
  EXPECT_EQ(status, kConfigExitStatus);
  EXPECT_THAT(out, ::testing::HasSubstr("\"version\""));
}

// The commands run one after another on the same database, so their order matters: the duplicate,
// the password change and the deletions build on the first createuser.
TEST_F(SettingsTest, AccountCommandsCreateListAndDeleteUsers) {
  auto base = " --base-dir " + dir_.path().string();
  auto created = run_service_program("createuser alice --staff" + base, "Sup3r-Secret-Pass");
  EXPECT_EQ(created.first, 0) << created.second;
  // Both faults of the password have to be reported together, not just the first one found. The
  // refused bob must then be missing from the list.
  auto weak = run_service_program("createuser bob" + base, "12345");
  EXPECT_EQ(weak.first, 1);
  EXPECT_THAT(weak.second, ::testing::HasSubstr("This password is too short. It must contain at least 8 characters."));
  EXPECT_THAT(weak.second, ::testing::HasSubstr("This password is entirely numeric."));
  // The password is a strong one, so the name already in use is what has to make this fail.
  auto twice = run_service_program("createuser alice" + base, "An0ther-Secret-Pass");
  EXPECT_EQ(twice.first, 1);

  auto changed = run_service_program("changepassword alice" + base, "An0ther-Secret-Pass");
  EXPECT_EQ(changed.first, 0) << changed.second;

  auto viewer = run_service_program("createuser carl --viewer" + base, "Th1rd-Secret-Pass");
  EXPECT_EQ(viewer.first, 0) << viewer.second;
  EXPECT_THAT(viewer.second, ::testing::HasSubstr("User \"carl\" created as viewer."));

  auto listed = run_service_program("listusers" + base);
  EXPECT_EQ(listed.first, 0);
  EXPECT_THAT(listed.second, ::testing::HasSubstr("alice engineer staff"));
  EXPECT_THAT(listed.second, ::testing::HasSubstr("carl viewer last login never"));
  EXPECT_THAT(listed.second, ::testing::Not(::testing::HasSubstr("bob")));

  {
    // The test opens the database itself to see that the new password replaced the old one, and
    // the scope closes it before the next command runs.
    Database db(dir_.path() / kDatabaseFile);
    AccountStore accounts(db, system_clock());
    EXPECT_TRUE(accounts.check_credentials("alice", "An0ther-Secret-Pass"));
    EXPECT_FALSE(accounts.check_credentials("alice", "Sup3r-Secret-Pass"));
  }
  EXPECT_EQ(run_service_program("deleteuser alice" + base).first, 0);
  // The account is gone after the first call, so deleting it again is an error and not a silent
  // success.
  EXPECT_EQ(run_service_program("deleteuser alice" + base).first, 1);
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / kDatabaseFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(SettingsTest, ServeOptionsComeFromTheConfigurationAndOtherKeysAreLeftAlone) {
  struct Case {
    const char* config;
    std::optional<int> port;
    std::optional<int> ui_port;
    bool no_ui;
  };
  // An absent ui_port and a null one differ: absent leaves the choice open with no_ui false, while
  // null turns the browser interface off. Both leave ui_port itself without a value.
  const Case cases[] = {
      {R"({})", std::nullopt, std::nullopt, false},
      {R"({"port": 8100, "ui_port": 3100})", 8100, 3100, false},
      {R"({"ui_port": null, "debug_mode": false})", std::nullopt, std::nullopt, true},
      {R"({"port": 65535, "history_keep_days": 30, "history_engine": "sqlite"})", 65535, std::nullopt, false},
  };
  for (const auto& c : cases) {
    write_file(config(), c.config);
    auto serve = load().serve;
    EXPECT_EQ(serve.port, c.port) << c.config;
    EXPECT_EQ(serve.ui_port, c.ui_port) << c.config;
    EXPECT_EQ(serve.no_ui, c.no_ui) << c.config;
  }
  // 0 and 65536 lie just outside the range, whose upper end 65535 is accepted above. Null is
  // refused for port although ui_port takes it.
  for (const char* bad : {R"({"port": 0})", R"({"port": 65536})", R"({"port": "8000"})", R"({"port": 80.5})",
                          R"({"port": null})", R"({"ui_port": "none"})", R"({"ui_port": -1})"}) {
    write_file(config(), bad);
    EXPECT_THROW(load(), StartupError) << bad;
  }
}

TEST_F(SettingsTest, ANamedConfigurationFileTakesThePlaceOfTheOneBesideTheBaseDirectory) {
  write_file(config(), R"({"debug_mode": true, "port": 8100})");
  auto elsewhere = dir_.root().parent_path() / "etc" / "velmora" / "config_service.json";
  write_file(elsewhere, R"({"port": 8200, "ui_port": null})");
  write_file(dir_.data() / "version.json", R"({"version": "1.2.3"})");  // no warning of its own
  std::ostringstream out, log;
  auto s = load_settings(dir_.path(), dir_.data(), out, log, elsewhere);
  EXPECT_EQ(s.config_file, elsewhere);
  EXPECT_FALSE(s.debug) << "the file beside the base directory is not read";
  EXPECT_EQ(out.str(), "");
  // The file that is passed over gets a warning, so a configuration in the usual place is not
  // ignored silently.
  EXPECT_EQ(log.str(), fmt::format("WARNING: {} is not read; the configuration is {}\n", config().string(),
                                   elsewhere.string()));
  EXPECT_EQ(s.serve.port, 8200);
  EXPECT_TRUE(s.serve.no_ui);
  fs::remove(elsewhere);
  // There is no fallback: if the file beside the base directory were read instead, the port would
  // be 8100.
  EXPECT_EQ(load_settings(dir_.path(), dir_.data(), out, log, elsewhere).serve.port, std::nullopt)
      << "a missing file is no configuration";
}

// A loopback port held open by the test, so that a service told to use it fails to start and
// says which port it was told.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // The port stays zero, which asks the system to pick a free one; getsockname then reads back
    // which one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  // A copy would close the same descriptor a second time and let the port go while the other
  // object still counts on it.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(SettingsTest, ServeTakesItsPortsFromTheNamedConfigurationUnlessTheCommandLineNamesThem) {
  int free_port = HeldPort().port();  // let go again: nothing listens there
  // All three are held until the test ends, so their port numbers differ and a message can be
  // traced to one of them.
  HeldPort service_port, other_port, ui_port;
  auto file = dir_.root() / "etc-velmora.json";
  write_file(file, fmt::format(R"({{"port": {}, "ui_port": {}}})", service_port.port(), ui_port.port()));
  auto serve = "serve --config " + file.string() + " --base-dir " + dir_.path().string();
  struct Case {
    std::string options;
    std::string refused;
  };
  // The first case is refused at the file's port, the second at the port of the command line,
  // which wins. In the third the service port is free, so the start gets as far as the interface
  // port, which still comes from the file.
  const Case cases[] = {
      {"", fmt::format("cannot listen on 127.0.0.1:{}: ", service_port.port())},
      {fmt::format(" --port {}", other_port.port()), fmt::format("cannot listen on 127.0.0.1:{}: ", other_port.port())},
      {fmt::format(" --port {}", free_port),
       fmt::format("cannot listen on 127.0.0.1:{} for the browser interface", ui_port.port())},
  };
  for (const auto& c : cases) {
    auto [status, out] = run_service_program(serve + c.options);
    EXPECT_EQ(status, 1) << "a port in use may be free later: the unit restarts";
    EXPECT_THAT(out, ::testing::HasSubstr(c.refused)) << c.options;
  }
}

TEST_F(SettingsTest, AServiceThatCannotOpenItsDatabaseExitsWithTheStatusTheUnitDoesNotRestart) {
  fs::create_directory(dir_.path() / kDatabaseFile);  // a folder where the database belongs
  auto [status, out] = run_service_program("serve --port 1 --base-dir " + dir_.path().string());
  EXPECT_EQ(status, kConfigExitStatus) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("ERROR: cannot open the account database " +
                                        (dir_.path() / kDatabaseFile).string()));
}

TEST_F(SettingsTest, TheOwnershipHintNamesTheOtherUsersFilesAndTheCommandThatMendsThem) {
  write_file(dir_.path() / kDatabaseFile, "");
  write_file(dir_.path() / kSecretKeyFile, "a-secret-of-the-test\n");
  auto me = static_cast<unsigned>(::geteuid());
  EXPECT_EQ(state_ownership_hint(dir_.path(), me), "") << "all the service's own";
  EXPECT_THAT(foreign_state_files(dir_.path(), me), ::testing::IsEmpty());

  // No file changes its owner here. Asking on behalf of another user id makes the same files
  // foreign, so the test needs no root.
  unsigned service_user = me + 4242;  // the service runs as another user than the files' owner
  // The comparison depends on order: the base directory comes first, then the database, then the
  // key file.
  EXPECT_EQ(foreign_state_files(dir_.path(), service_user),
            (std::vector<fs::path>{dir_.path(), dir_.path() / kDatabaseFile, dir_.path() / kSecretKeyFile}));
  auto owner = user_name(me);
  auto hint = state_ownership_hint(dir_.path(), service_user);
  // The service user appears as a number after "#": with files owned by user id 1000 it would be
  // #5242, both in the sentence and in the chown command.
  EXPECT_EQ(hint, fmt::format("the service runs as #{0} but {1} (owner {2}), {1}/db.sqlite3 (owner {2}), "
                              "{1}/secret_key (owner {2}) belong to another user; as root, run: chown -R #{0}: {1}",
                              service_user, dir_.path().string(), owner));
}

TEST_F(SettingsTest, AccountCommandsOnABaseDirectoryOfAnotherUserAreRefusedWithTheRightCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user takes root";
  const uid_t nobody = 65534;
  // The folder alone changes hands. The commands below still run as root, so a state file they
  // made there would belong to root and be found as foreign.
  ASSERT_EQ(::chown(dir_.path().c_str(), nobody, nobody), 0);
  auto owner = user_name(nobody);
  auto base = " --base-dir " + dir_.path().string();
  // listusers is among them: even a command that just lists is refused, since opening the database
  // could already leave files of the wrong owner.
  for (const std::string command : {"createuser alice --staff", "changepassword alice", "deleteuser alice", "listusers"}) {
    auto [status, out] = run_service_program(command + base, "Sup3r-Secret-Pass");
    EXPECT_EQ(status, 1) << command;
    EXPECT_THAT(out, ::testing::HasSubstr(fmt::format("ERROR: the base directory {} belongs to {}", dir_.path().string(),
                                                      owner)))
        << command;
    // The advice repeats the refused command in full, options included, so that it can be run as
    // it stands. base begins with a space, which is why {2} and {3} have none between them.
    EXPECT_THAT(out, ::testing::HasSubstr(fmt::format("; run it as {0}: runuser -u {0} -- {1} {2}{3}", owner,
                                                      velmora_program("velmora-service"), command, base)))
        << command;
    EXPECT_THAT(foreign_state_files(dir_.path(), nobody), ::testing::IsEmpty()) << command << " wrote there";
    EXPECT_FALSE(fs::exists(dir_.path() / kDatabaseFile)) << command;
  }
}

}  // namespace
}  // namespace velmora::web::testing
