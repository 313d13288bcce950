// What the service reads at start, its refusals to start, and the administration commands.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/web/service_fixture.hpp"
#include "test_paths.hpp"

namespace velmora::web::testing {
namespace {

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Keeps VELMORA_SECRET_KEY out of the way and restores it afterwards.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("VELMORA_SECRET_KEY")) saved_ = v;
    ::unsetenv("VELMORA_SECRET_KEY");
  }
  void TearDown() override {
    if (saved_) ::setenv("VELMORA_SECRET_KEY", saved_->c_str(), 1);
    else ::unsetenv("VELMORA_SECRET_KEY");
  }
  Settings load(std::string* printed = nullptr, std::string* logged = nullptr) {
    std::ostringstream out, log;
    auto s = load_settings(dir_.path(), dir_.data(), out, log);
    if (printed) *printed = out.str();
    if (logged) *logged = log.str();
    return s;
  }
  fs::path config() const { return dir_.root() / "config_service.json"; }

  TempBaseDir dir_;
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

TEST_F(SettingsTest, VersionFileComesFromTheDataFolderOrInDebugModeFromTheBuildOutput) {
  write_file(dir_.path() / "version.json", R"({"version": "1.2.3+state"})");
  EXPECT_EQ(load().version, std::nullopt) << "the base directory holds state, not the version";
  write_file(dir_.data() / "version.json", R"({"version": "1.2.3+package"})");
  EXPECT_EQ(load().version, "1.2.3+package");

  write_file(config(), R"({"debug_mode": true})");
  EXPECT_EQ(load().version, std::nullopt) << "no build output yet";
  write_file(dir_.path() / kDebugVersionFile, R"({"version": "1.2.3+git.dev"})");
  EXPECT_EQ(load().version, "1.2.3+git.dev");
}

TEST_F(SettingsTest, MalformedConfigurationOrVersionFileStopsTheStart) {
  struct Case {
    const char* config;   // nullptr: none
    const char* version;  // nullptr: none
  };
  const Case cases[] = {
      {"{\"debug_mode\": tru", nullptr},
      {"[true]", nullptr},
      {R"({"debug_mode": "yes"})", nullptr},
      {nullptr, R"({"name": "velmora"})"},
      {nullptr, "not json"},
  };
  for (const auto& c : cases) {
    fs::remove(config());
    fs::remove(dir_.data() / "version.json");
    if (c.config) write_file(config(), c.config);
    if (c.version) write_file(dir_.data() / "version.json", c.version);
    EXPECT_THROW(load(), StartupError) << (c.config ? c.config : c.version);
  }
}

TEST_F(SettingsTest, SecretComesFromTheEnvironmentElseFromAnOwnerOnlyFileMadeOnce) {
  ::setenv("VELMORA_SECRET_KEY", "from-the-environment", 1);
  EXPECT_EQ(load().secret_key, "from-the-environment");
  EXPECT_FALSE(fs::exists(dir_.path() / "secret_key"));

  ::unsetenv("VELMORA_SECRET_KEY");
  auto first = load().secret_key;
  EXPECT_EQ(first.size(), 50u);
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "secret_key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(load().secret_key, first);
  EXPECT_NE(TempBaseDir().path(), dir_.path());
}

mode_t mode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

TEST_F(SettingsTest, SecretFilesOpenToOthersAreTightenedToOwnerOnlyWithAWarning) {
  struct Case {
    const char* name;
    mode_t mode;
    bool warned;
  };
  const Case cases[] = {
      {"db.sqlite3", 0644, true},     {"db.sqlite3-wal", 0660, true}, {"db.sqlite3-shm", 0604, true},
      {"secret_key", 0640, true},     {"db.sqlite3", 0600, false},    {"secret_key", 0400, false},
  };
  for (const auto& c : cases) {
    auto file = dir_.path() / c.name;
    write_file(file, c.name == std::string("secret_key") ? "a-secret-of-the-test\n" : "");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    std::string logged;
    load(nullptr, &logged);
    auto want = c.warned ? mode_t{0600} : c.mode;
    EXPECT_EQ(mode_of(file), want) << c.name << " " << std::oct << c.mode;
    if (c.warned) {
      EXPECT_EQ(logged, fmt::format("WARNING: {} was open to other users (mode {:04o}); tightened to 0600\n",
                                    file.string(), c.mode));
    } else {
      EXPECT_EQ(logged, "") << c.name;
    }
    fs::remove(file);
  }
}

// Runs the service program; returns the exit status and what it printed.
std::pair<int, std::string> run_program(const std::string& args, const std::string& input = "",
                                        const std::string& environment = "") {
  auto command = environment + " " + velmora_program("velmora-service") + " " + args + " 2>&1";
  if (!input.empty()) command = "printf '%s\\n' '" + input + "' | " + command;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  while (auto n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(SettingsTest, AccountCommandsTightenTheDatabaseBeforeOpeningIt) {
  {
    Database db(dir_.path() / kDatabaseFile);
  }
  ASSERT_EQ(::chmod((dir_.path() / kDatabaseFile).c_str(), 0666), 0);
  auto [status, out] = run_program("listusers --base-dir " + dir_.path().string());
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("WARNING: " + (dir_.path() / kDatabaseFile).string() +
                                        " was open to other users (mode 0666); tightened to 0600"));
  EXPECT_EQ(mode_of(dir_.path() / kDatabaseFile), 0600u);
}

TEST_F(SettingsTest, ProgramRefusesToStartOnAMalformedDebugConfiguration) {
  write_file(config(), "{broken");
  auto [status, out] = run_program("serve --port 1 --base-dir " + dir_.path().string());
  EXPECT_EQ(status, 1);
  EXPECT_THAT(out, ::testing::HasSubstr("ERROR: "));
  EXPECT_THAT(out, ::testing::HasSubstr("config_service.json"));
}

TEST_F(SettingsTest, ProgramRefusesToStartOnAVersionFileWithoutItsKey) {
  // VELMORA_ROOT names the data folder in place of the program's share/velmora.
  write_file(dir_.data() / "version.json", R"({"api": "1"})");
  auto [status, out] = run_program("serve --port 1 --base-dir " + dir_.path().string(), "",
                                   "VELMORA_ROOT=" + dir_.data().string());
  EXPECT_EQ(status, 1);
  EXPECT_THAT(out, ::testing::HasSubstr("\"version\""));
}

TEST_F(SettingsTest, AccountCommandsCreateListAndDeleteUsers) {
  auto base = " --base-dir " + dir_.path().string();
  auto created = run_program("createuser alice --staff" + base, "Sup3r-Secret-Pass");
  EXPECT_EQ(created.first, 0) << created.second;
  auto weak = run_program("createuser bob" + base, "12345");
  EXPECT_EQ(weak.first, 1);
  EXPECT_THAT(weak.second, ::testing::HasSubstr("This password is too short. It must contain at least 8 characters."));
  EXPECT_THAT(weak.second, ::testing::HasSubstr("This password is entirely numeric."));
  auto twice = run_program("createuser alice" + base, "An0ther-Secret-Pass");
  EXPECT_EQ(twice.first, 1);

  auto changed = run_program("changepassword alice" + base, "An0ther-Secret-Pass");
  EXPECT_EQ(changed.first, 0) << changed.second;

  auto viewer = run_program("createuser carl --viewer" + base, "Th1rd-Secret-Pass");
  EXPECT_EQ(viewer.first, 0) << viewer.second;
  EXPECT_THAT(viewer.second, ::testing::HasSubstr("User \"carl\" created as viewer."));

  auto listed = run_program("listusers" + base);
  EXPECT_EQ(listed.first, 0);
  EXPECT_THAT(listed.second, ::testing::HasSubstr("alice engineer staff"));
  EXPECT_THAT(listed.second, ::testing::HasSubstr("carl viewer last login never"));
  EXPECT_THAT(listed.second, ::testing::Not(::testing::HasSubstr("bob")));

  {
    Database db(dir_.path() / kDatabaseFile);
    AccountStore accounts(db, system_clock());
    EXPECT_TRUE(accounts.check_credentials("alice", "An0ther-Secret-Pass"));
    EXPECT_FALSE(accounts.check_credentials("alice", "Sup3r-Secret-Pass"));
  }
  EXPECT_EQ(run_program("deleteuser alice" + base).first, 0);
  EXPECT_EQ(run_program("deleteuser alice" + base).first, 1);
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / kDatabaseFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

}  // namespace
}  // namespace velmora::web::testing
