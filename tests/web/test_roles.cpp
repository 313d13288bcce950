// Who may change a device: a viewer reads, measures, sees the history and saves files; a write,
// a reset or a load of a viewer is refused with 403 before anything reaches the device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_api_fixture.hpp"
#include "tests/web/service_fixture.hpp"
#include "web/velmora/accounts.hpp"
#include "web/velmora/database.hpp"

using namespace velmora;
using namespace velmora::web::testing;
using Json = nlohmann::ordered_json;

namespace {

// The full English refusal text. The first test compares whole answer bodies with it, so a
// rewording in the service has to be repeated here; the German text is checked apart from it.
constexpr const char* kRefused =
    "This account may only look: writing, restoring, resetting and loading need an engineer's account";

// Adds a viewer account to the inherited setup. Only requests sent through client() with the
// headers of as_viewer() act as that viewer.
class Roles : public DeviceApiTest {
 protected:
  void SetUp() override {
    DeviceApiTest::SetUp();
    // The account has to exist before the next line can log in to it for its token.
    service().accounts().create_user("victor", "Correct-Horse-8", false, {}, web::Role::kViewer);
    viewer_ = token_for("victor", "Correct-Horse-8");
  }
  // Headers is a multimap, so insert adds the viewer's token beside whatever the caller passed and
  // replaces nothing: as_viewer({{"Accept-Language", "de"}}) sends both.
  httplib::Headers as_viewer(httplib::Headers extra = {}) const {
    for (const auto& h : bearer(viewer_)) extra.insert(h);
    return extra;
  }
  std::string viewer_;
};

// The boundary XyZ has to match the Content-Type the load case sends. Each part opens with "--XyZ"
// and the body closes with "--XyZ--"; the CRLFs are part of the format.
std::string upload_body(const std::string& content) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"relay.xml\"\r\n"
         "Content-Type: text/xml\r\n\r\n" +
         content + "\r\n--XyZ--\r\n";
}

}  // namespace

TEST_F(Roles, AViewerIsRefusedWriteResetAndLoadAndNothingReachesTheDevice) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  // This read shows that a viewer may read, and gives the write and restore cases a body that came
  // from the device itself.
  auto read = client().Get(with_port(device_path("zepa_ab_i", "read/"), sim.port()).c_str(), as_viewer());
  ASSERT_EQ(read->status, 200);
  // Forget the read just made, so that the empty request list at the end speaks for the refused
  // calls alone.
  sim.clear_requests();
  const auto stored = sim.stored();

  // Each request is a callable, so it is sent inside the loop and not while the table is built.
  struct Case {
    const char* what;
    std::function<httplib::Result()> send;
  };
  // Restore is the write route with a history_version added. Load names no port, so for it the
  // answer is the real check, not the simulator's state.
  const Case cases[] = {
      {"write", [&] { return client().Post(with_port(device_path("zepa_ab_i", "write/"), sim.port()).c_str(), as_viewer(),
                                           read->body, "application/json"); }},
      {"restore", [&] { return client().Post((with_port(device_path("zepa_ab_i", "write/"), sim.port()) +
                                              "&history_version=" + std::string(64, 'a')).c_str(),
                                             as_viewer(), read->body, "application/json"); }},
      {"reset", [&] { return client().Put(with_port(device_path("zepa_ab_i", "reset/AirBlowerTelegramWriteResetBlowerOpTime/"),
                                                    sim.port()).c_str(), as_viewer(), "", "application/json"); }},
      {"load", [&] { return client().Post(device_path("zr", "load/").c_str(), as_viewer(), upload_body("<x/>"),
                                          "multipart/form-data; boundary=XyZ"); }},
  };
  for (const auto& c : cases) {
    auto res = c.send();
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
    EXPECT_EQ(body_json(res), error_json(403, kRefused)) << c.what;
  }
  // Two separate proofs: the simulator received no request at all, and its stored values equal the
  // copy taken before.
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_EQ(sim.stored(), stored);

  // The language follows the request's Accept-Language, while the role name "engineer" stays
  // untranslated.
  auto german = client().Put(with_port(device_path("zepa_ab_i", "reset/AirBlowerTelegramWriteResetBlowerOpTime/"),
                                       sim.port()).c_str(), as_viewer({{"Accept-Language", "de"}}), "", "application/json");
  EXPECT_EQ(body_json(german)["message"],
            "Dieses Konto darf nur ansehen: Schreiben, Wiederherstellen, Zurücksetzen und Laden brauchen ein Konto als "
            "engineer");
}

TEST_F(Roles, AViewerMaySaveFilesMeasureAndSeeTheHistory) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  // Fields fetched without a port serve as the body to save, so the simulator is first needed for
  // the measurements.
  auto fields = client().Get(device_path("zepa_ab_i").c_str(), as_viewer());
  ASSERT_EQ(fields->status, 200);
  EXPECT_EQ(client().Post(device_path("zepa_ab_i", "save/").c_str(), as_viewer(), fields->body, "application/json")->status, 200);
  EXPECT_EQ(client().Get(with_port(device_path("zepa_ab_i", "measurements/"), sim.port()).c_str(), as_viewer())->status, 200);
  EXPECT_EQ(client().Get("/api/history/devices/", as_viewer())->status, 200);
}

TEST_F(Roles, LoginSaysTheAccountsRole) {
  EXPECT_EQ(body_json(login("victor", "Correct-Horse-8"))["role"], "viewer");
  EXPECT_EQ(body_json(login("alice", "Correct-Horse-7"))["role"], "engineer");
}

TEST_F(Roles, AnEngineerMayWriteAndAccountsAreEngineersUnlessMadeViewers) {
  EXPECT_EQ(service().accounts().find("alice")->role, web::Role::kEngineer);
  EXPECT_EQ(service().accounts().find("victor")->role, web::Role::kViewer);
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  auto read = get(with_port(device_path("zepa_ab_i", "read/"), sim.port()));
  // Sending back exactly what was read is enough here: the role decides between 200 and 403.
  EXPECT_EQ(post(with_port(device_path("zepa_ab_i", "write/"), sim.port()), read->body)->status, 200);
}

// A database from before roles: its accounts become engineers, and keep what they could do.
TEST(RolesDatabase, AccountsOfAnOlderDatabaseAreEngineers) {
  TempBaseDir base;
  const auto file = base.path() / web::kDatabaseFile;
  {
    // The inner scope closes this raw connection before Database opens the same file.
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The table has no role column; that is what makes this database an old one.
    db.exec("CREATE TABLE auth_user (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE, "
            "password TEXT NOT NULL, is_staff INTEGER NOT NULL DEFAULT 0, is_active INTEGER NOT NULL DEFAULT 1, "
            "date_joined INTEGER NOT NULL, last_login INTEGER)");
    // The password 'x' never matters, as the test looks the account up and does not log in.
    db.exec("INSERT INTO auth_user (username, password, date_joined) VALUES ('olga', 'x', 0)");
  }
  web::Database db(file);
  web::AccountStore accounts(db, web::system_clock(), 1000);
  ASSERT_TRUE(accounts.find("olga"));
  EXPECT_EQ(accounts.find("olga")->role, web::Role::kEngineer);
  // A viewer made in the upgraded database shows that the role is kept per account and is not
  // engineer for everyone.
  accounts.create_user("vera", "Correct-Horse-9", false, {}, web::Role::kViewer);
  EXPECT_EQ(accounts.find("vera")->role, web::Role::kViewer);
}
