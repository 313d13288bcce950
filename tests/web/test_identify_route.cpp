// GET api/ports/identify/: which device answers on a port, against simulated devices. Only
// commands 0, 13 and 16 ever reach the device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "device_api_fixture.hpp"
#include "hart/variables.hpp"
#include "sim/fault.hpp"
#include "tests/support/sim_requests.hpp"

using namespace velmora;
using namespace velmora::web::testing;
using Json = nlohmann::ordered_json;

namespace {

class IdentifyRoute : public DeviceApiTest {
 protected:
  // Goes through get, whose requests are accepted as logged in; NeedsALiveToken calls the client
  // directly to leave the token out.
  httplib::Result identify(const std::string& port) { return get(with_port("/api/ports/identify/", port)); }
};

// Lists the command numbers in the order in which the simulator recorded them, so comparing the
// list checks order, repeats and extra commands at once.
std::vector<int> commands(const sim::Simulator& sim) {
  std::vector<int> out;
  for (const auto& r : sim.requests()) out.push_back(r.command);
  return out;
}

}  // namespace

TEST_F(IdentifyRoute, NamesEveryModelWithItsUniqueIdAndChangeCounterReadingOnlyCommands0_13And16) {
  for (const auto& name : all_device_names()) {
    SCOPED_TRACE(name);
    auto config = sim::config_for(identifier_of_name(name));
    // A recognisable id in place of the default one, so that dev_id below must have been read from
    // this device.
    config.device_id = 0x123456;
    sim::Simulator sim(config);
    auto res = identify(sim.port());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto body = body_json(res);
    EXPECT_EQ(body["identifier"], identifier_of_name(name));
    EXPECT_EQ(body["port"], sim.port());
    EXPECT_EQ(body["answers"], true);
    EXPECT_EQ(body["manufacturer"], 202);
    EXPECT_EQ(body["device_type"], config.type_code);
    EXPECT_EQ(body["dev_id"], 0x123456);
    EXPECT_TRUE(body["config_change_cnt"].is_number_integer());
    EXPECT_TRUE(body["tag"].is_string());
    // The full list is compared, so any additional command to the device, even a harmless read,
    // fails the test.
    EXPECT_EQ(commands(sim), (std::vector<int>{0, 13, 16}));
  }
}

TEST_F(IdentifyRoute, GivesTheTagAsTheDeviceHoldsItWithoutItsPadding) {
  sim::Simulator sim(sim::config_for("ZR"));
  // Command 13: tag (6 bytes), descriptor (12 bytes), date (day, month, year - 1900).
  auto data = hart::HartString::encode_packed_ascii("RELAY7  ", 6);
  // Packed ASCII stores four characters in three bytes: the 8 characters of the tag take 6 bytes
  // and these 16 blanks take 12. The parts must be joined in this order, as the tag is read from
  // the front.
  auto descriptor = hart::HartString::encode_packed_ascii(std::string(16, ' '), 12);
  data.insert(data.end(), descriptor.begin(), descriptor.end());
  // The year is stored as an offset, so 140 stands for 2040 and the date is 1 January 2040.
  data.insert(data.end(), {1, 1, 140});
  sim.set_data(13, data);
  auto res = identify(sim.port());
  ASSERT_TRUE(res);
  auto body = body_json(res);
  EXPECT_EQ(body["identifier"], "ZR");
  // The tag was padded with two blanks to fill its 8 characters; they must not appear in the
  // answer.
  EXPECT_EQ(body["tag"], "RELAY7");
}

TEST_F(IdentifyRoute, TellsASilentPortAndAnUnknownDeviceApart) {
  {
    sim::Simulator sim(sim::config_for("ZR"));
    // No command gets a reply. That is a valid finding and not an error, so the status stays 200
    // and the body holds only the port and answers set to false.
    sim.set_fault_all(sim::Fault::make(sim::FaultKind::silence));
    auto res = identify(sim.port());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(body_json(res), (Json{{"port", sim.port()}, {"answers", false}}));
  }
  {
    sim::DeviceConfig config;
    // No model is known for this type code. The device did reply, so its type is reported, but
    // reading stops after command 0 and no tag is present.
    config.type_code = 99;
    sim::Simulator sim(config);
    auto res = identify(sim.port());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto body = body_json(res);
    EXPECT_EQ(body["answers"], true);
    EXPECT_TRUE(body["identifier"].is_null());
    EXPECT_EQ(body["device_type"], 99);
    EXPECT_FALSE(body.contains("tag"));
    EXPECT_EQ(commands(sim), (std::vector<int>{0}));
  }
}

TEST_F(IdentifyRoute, AnswersWithoutAPortWithTheCodedError101AndAMissingPortAsNotConnected) {
  auto res = get("/api/ports/identify/");
  ASSERT_TRUE(res);
  EXPECT_EQ(body_json(res), error_json(503, "ERROR 101: Comport parameter is wrong."));
  // A port was given this time, but it cannot be opened. The result is a 400 with a text of its
  // own, unlike the silent device above, whose port exists.
  res = identify("/dev/pts/999999");
  ASSERT_TRUE(res);
  EXPECT_EQ(body_json(res), error_json(400, "The port is not connected to the specified device"));
}

TEST_F(IdentifyRoute, NeedsALiveToken) {
  sim::Simulator sim(sim::config_for("ZR"));
  auto res = client().Get(with_port("/api/ports/identify/", sim.port()).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  // The token is checked before the port is used, so a refused caller causes no traffic to the
  // device.
  EXPECT_TRUE(sim.requests().empty());
}
