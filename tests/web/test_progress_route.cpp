// The progress of device requests: the count of telegrams a read or write has done, as its
// client asks for it while the request runs, and a cancel that ends the request between two
// telegrams.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device_api_fixture.hpp"
#include "web/api/progress.hpp"
#include "web/velmora/http.hpp"

using namespace velmora;
using namespace velmora::web::testing;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kId = "0123456789abcdef-progress";

class ProgressRoute : public DeviceApiTest {
 protected:
  void configure(web::ServiceOptions& options) override { options.port_wait = std::chrono::milliseconds(20'000); }

  // A simulator whose every received request runs `on_request_` (on the simulator's thread,
  // before the reply leaves).
  std::unique_ptr<sim::Simulator> simulator(const std::string& identifier) {
    sim::SimulatorOptions options;
    options.log = [this](const std::string& line) {
      if (line.rfind("request ", 0) != 0) return;
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard lock(mutex_);
        hook = on_request_;
      }
      if (hook) hook(line);
    };
    return std::make_unique<sim::Simulator>(sim::config_for(identifier), options);
  }
  void on_request(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    on_request_ = std::move(hook);
  }
  Json progress(const std::string& id = kId) { return body_json(client().Get(progress_path(id).c_str(), auth())); }
  httplib::Result cancel(const std::string& id = kId) { return client().Delete(progress_path(id).c_str(), auth()); }
  static std::string progress_path(const std::string& id) { return "/api/progress/" + id + "/"; }
  static std::string with_progress(const std::string& path, const std::string& id = kId) {
    return path + "&progress=" + id;
  }

  std::mutex mutex_;
  std::function<void(const std::string&)> on_request_;
};

std::vector<int> commands_of(const sim::Simulator& sim) {
  std::vector<int> out;
  for (const auto& r : sim.requests()) out.push_back(r.command);
  return out;
}

}  // namespace

// While a read runs, each request the device receives finds the count one above the one before
// (the exchanges done so far); at the end the count is the whole and the stage "finished".
TEST_F(ProgressRoute, AReadCountsEachTelegramDoneOutOfAll) {
  auto sim = simulator("ZEPA_AB_I");
  std::vector<std::size_t> seen;
  std::vector<std::size_t> totals;
  on_request([&](const std::string&) {
    auto now = progress();
    seen.push_back(now["done"].get<std::size_t>());
    totals.push_back(now["total"].get<std::size_t>());
  });
  auto res = get(with_progress(with_port(device_path("zepa_ab_i", "read/"), sim->port())));
  on_request({});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;

  auto last = progress();
  EXPECT_EQ(last["stage"], "finished");
  EXPECT_EQ(last["cancelled"], false);
  auto done = last["done"].get<std::size_t>();
  EXPECT_EQ(last["total"], done);
  ASSERT_GE(done, 3u);
  ASSERT_GE(seen.size(), done);
  // The device object's own checks on construction come before the count starts; from the
  // first telegram of the read on, request k finds k - 1 done out of the whole.
  std::vector<std::size_t> counted(seen.end() - static_cast<std::ptrdiff_t>(done), seen.end());
  std::vector<std::size_t> expected(done);
  for (std::size_t k = 0; k < done; ++k) expected[k] = k;
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(totals.back(), done);
}

// A cancel that comes while the write reads the device (before its first write telegram) ends it
// there: the device receives no write command and holds what it held.
TEST_F(ProgressRoute, AWriteCancelledBeforeItsFirstWriteTelegramWritesNothing) {
  auto sim = simulator("ZR");
  sim->clear_requests();
  auto read = body_json(get(with_port(device_path("zr", "read/"), sim->port())));
  Json list = Json::array();
  for (auto field : read)
    if (field["attribute_name"] == "threshold") {
      field["value"] = 20;
      list.push_back(field);
    }
  ASSERT_EQ(list.size(), 1u);
  auto before = sim->stored();
  auto read_commands = commands_of(*sim);
  sim->clear_requests();

  std::atomic<bool> sent{false};
  on_request([&](const std::string&) {
    if (!sent && progress()["done"].get<std::size_t>() > 0) {
      sent = true;
      auto answer = cancel();
      EXPECT_TRUE(answer && answer->status == 200);
      EXPECT_EQ(body_json(answer)["cancelled"], true);
    }
  });
  auto res = post(with_progress(with_port(device_path("zr", "write/"), sim->port())), list.dump());
  on_request({});
  ASSERT_TRUE(sent);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(body_json(res),
            error_json(400, "The write was cancelled before anything was written: the device is unchanged"));
  // Every request was one of the read's own: the frame log holds no write command.
  for (int command : commands_of(*sim))
    EXPECT_NE(std::find(read_commands.begin(), read_commands.end(), command), read_commands.end()) << command;
  EXPECT_EQ(sim->stored(), before);
  EXPECT_EQ(progress()["stage"], "finished");
}

// A cancel once the first write telegram has gone out stops before the next one: the answer
// names what went in and what did not, as for any write that stopped half-way.
TEST_F(ProgressRoute, AWriteCancelledAfterItsFirstWriteTelegramSaysHowFarItGot) {
  auto sim = simulator("ZEPA_AB_I");
  auto fields = body_json(get(with_port(device_path("zepa_ab_i", "read/"), sim->port())));
  auto read_commands = commands_of(*sim);
  for (auto& f : fields) {
    if (f["attribute_name"] == "averaging_time") f["value"] = 600;
    if (f["attribute_name"] == "blower_output_current_max") f["value"] = 1700;
  }
  std::atomic<bool> sent{false};
  on_request([&](const std::string& line) {
    auto at = line.find("(command ");
    int command = std::stoi(line.substr(at + 9));
    bool is_read = std::find(read_commands.begin(), read_commands.end(), command) != read_commands.end();
    if (!is_read && !sent) {
      sent = true;
      cancel();
    }
  });
  auto res = post(with_progress(with_port(device_path("zepa_ab_i", "write/"), sim->port())), fields.dump());
  on_request({});
  ASSERT_TRUE(sent);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  Json expected = error_json(400, "The write was cancelled");
  expected["written"] = Json::array({"AirBlowerTelegramMainParameters"});
  expected["not_written"] = Json::array({"AirBlowerTelegramblowerOutputCurrent"});
  expected["partial"] = true;
  EXPECT_EQ(body_json(res), expected);
}

// The same write without a cancel: the count ends at the whole, the reads of as-found, the one
// write, its read-back and command 0.
TEST_F(ProgressRoute, AWriteCountsItsReadsWritesAndReadBack) {
  auto sim = simulator("ZR");
  auto read = body_json(get(with_port(device_path("zr", "read/"), sim->port())));
  Json list = Json::array();
  for (auto field : read)
    if (field["attribute_name"] == "threshold") {
      field["value"] = 20;
      list.push_back(field);
    }
  sim->clear_requests();
  std::vector<std::string> stages;
  on_request([&](const std::string&) { stages.push_back(progress()["stage"].get<std::string>()); });
  auto res = post(with_progress(with_port(device_path("zr", "write/"), sim->port())), list.dump());
  on_request({});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto last = progress();
  EXPECT_EQ(last["done"], last["total"]);
  EXPECT_GE(last["done"].get<std::size_t>(), 3u);
  // Read, then write, then read back, in that order.
  std::vector<std::string> order;
  for (const auto& stage : stages)
    if (order.empty() || order.back() != stage) order.push_back(stage);
  EXPECT_EQ(order, (std::vector<std::string>{"waiting", "reading", "writing", "reading back"}));
}

// IDs are the client's, but only its own user sees or cancels them; a malformed one is refused
// before anything is sent.
TEST_F(ProgressRoute, AProgressIsTheUsersOwnAndItsIdMustBeWellFormed) {
  auto sim = simulator("ZR");
  auto res = get(with_progress(with_port(device_path("zr", "read/"), sim->port())));
  ASSERT_TRUE(res && res->status == 200);
  EXPECT_EQ(progress()["stage"], "finished");

  add_user("bob", "Battery-Staple-9");
  auto bob = bearer(token_for("bob", "Battery-Staple-9"));
  auto seen = client().Get(progress_path(kId).c_str(), bob);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->status, 404);
  EXPECT_EQ(body_json(seen), error_json(404, "No request with this progress ID"));
  auto cancelled = client().Delete(progress_path(kId).c_str(), bob);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, 404);

  sim->clear_requests();
  for (const std::string& id : std::vector<std::string>{"short", "0123456789abcdef/../x", std::string(65, 'a'), "0123456789abcdef%20x"}) {
    SCOPED_TRACE(id);
    auto refused = get(with_progress(with_port(device_path("zr", "read/"), sim->port()), id));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
  }
  EXPECT_TRUE(sim->requests().empty());
}

// The board itself: bounded per user and in all, finished requests kept a short while.
TEST(ProgressBoard, BoundsRunningRequestsAndForgetsFinishedOnesAfterAWhile) {
  web::ManualClock clock;
  web::api::ProgressBoard board(clock.as_clock());
  auto id = [](int n) { return "request-id-000000-" + std::to_string(n); };
  std::vector<std::unique_ptr<web::api::ProgressTicket>> tickets;
  for (std::size_t n = 0; n < web::api::ProgressBoard::kPerUser; ++n)
    tickets.push_back(std::make_unique<web::api::ProgressTicket>(board, "alice", id(static_cast<int>(n))));

  struct Refusal {
    std::string user;
    std::string id;
    int status;
  };
  for (const auto& row : std::vector<Refusal>{{"alice", id(99), 429}, {"alice", id(0), 409}, {"alice", "x", 400}}) {
    SCOPED_TRACE(row.id);
    try {
      board.open(row.user, row.id);
      ADD_FAILURE() << "not refused";
    } catch (const web::ApiError& e) {
      EXPECT_EQ(e.status(), row.status);
    }
  }
  // Another user has room of their own, and does not see alice's.
  EXPECT_NO_THROW(board.open("bob", id(0)));
  EXPECT_EQ(board.find("bob", id(1)), nullptr);

  tickets.front().reset();  // finished: room again, still shown for a while
  EXPECT_NO_THROW(board.open("alice", id(99)));
  ASSERT_NE(board.find("alice", id(0)), nullptr);
  EXPECT_EQ(board.find("alice", id(0))->stage, web::api::ProgressStage::Finished);
  clock.advance(web::api::ProgressBoard::kKeepFinished);
  EXPECT_EQ(board.find("alice", id(0)), nullptr);
  EXPECT_NE(board.find("alice", id(1)), nullptr);  // still running
}
