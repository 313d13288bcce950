// The history store's behaviour, the same for every engine (see history_store_suite.hpp), and
// the shared pieces every engine relies on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/web/history_store_suite.hpp"

using namespace velmora::web::history;
using std::chrono::milliseconds;
using testing::ElementsAre;

namespace {

// 57 years of 365 days are 20805 days after the clock's epoch. With leap days left out this falls
// in December 2026, and whole milliseconds added to it compare exactly after storage.
const auto kT0 = std::chrono::system_clock::time_point{} + std::chrono::hours{24 * 365 * 57};
const UniqueId kRelay{0xCA, 0x0B, 0x00012F};
const UniqueId kSigo{0xCA, 0x2C, 0xABCDEF};

// The one group argument fills both group values of the field, and the value before the ranking is
// fixed at -1. The comparison test expects these numbers back in the same places.
ConfigField field(std::string telegram, std::string attribute, std::string value, int group = 1, int ranking = 0,
                  std::string unit = "") {
  return {std::move(telegram), std::move(attribute), std::move(value), std::move(unit), group, group, -1, ranking};
}

// A relay configuration whose XML and fields follow the given start-up delay and tag.
Configuration relay_configuration(const std::string& delay, const std::string& tag = "RELAY1") {
  Configuration c;
  c.model = "ZR";
  c.tag = tag;
  c.xml = "<?xml version=\"1.0\" ?>\n<configuration device=\"ZR\">\n    <tag>" + tag +
          "</tag>\n    <startup_delay>" + delay + "</startup_delay>\n</configuration>\n";
  c.hash = configuration_hash(c.xml);
  // Only tag and startup_delay follow the arguments. relay_mode is the same in each configuration
  // made here, so it must not turn up in a list of changes, and it shares group 2 with the delay
  // at the next ranking.
  c.fields = {field("TimeRelayTelegram155", "tag", tag, 1, 0),
              field("TimeRelayTelegram155", "startup_delay", delay, 2, 0, "s"),
              field("TimeRelayTelegram155", "relay_mode", "1", 2, 1)};
  return c;
}

// Each call draws a new event ID, so two calls with equal arguments give two distinct events; a
// test of repeated delivery has to reuse one object. The hash and tag are copied from c, so c must
// be complete, its hash included, before the call.
Event event_for(const UniqueId& device, const Configuration& c, milliseconds after_t0,
                Action action = Action::kRead) {
  Event e;
  e.event_id = new_event_id();
  e.time = kT0 + after_t0;
  e.device = device;
  e.model = c.model;
  e.account = "anna";
  e.station = "bench-3";
  e.port = "/dev/ttyUSB0";
  e.action = action;
  e.config_change_counter = 7;
  e.configuration_hash = c.hash;
  e.tag = c.tag;
  return e;
}

// Keeps the order of the page, so that one comparison checks both which events came back and how
// they were sorted.
std::vector<std::string> ids(const Page<Event>& page) {
  std::vector<std::string> out;
  for (const auto& e : page.items) out.push_back(e.event_id);
  return out;
}

}  // namespace

TEST_P(HistoryStoreTest, RecordedEventReadsBackWithEveryValue) {
  const auto before = relay_configuration("1.5");
  const auto after = relay_configuration("2.5");
  auto e = event_for(kRelay, after, milliseconds{1234}, Action::kInterruptedWrite);
  // The two configurations differ in the delay alone, so this yields the single change from 1.5 to
  // 2.5 that is expected below.
  e.changes = changed_fields(before.fields, after.fields);
  e.written = {"TimeRelayTelegram155"};
  e.not_written = {"TimeRelayTelegram157", "TimeRelayTelegram159"};
  // The largest value of an unsigned 16-bit number, which a signed 16-bit column or conversion
  // would not bring back.
  e.config_change_counter = 65535;
  ASSERT_TRUE(store().record(e, after));

  // Both ways to the event, by its ID and as the device's newest, must give the same full record,
  // lists included. The assertion comes first because an empty result must not be dereferenced.
  for (const auto& got : {store().find_event(e.event_id), store().last_event(kRelay)}) {
    ASSERT_TRUE(got);
    EXPECT_EQ(got->event_id, e.event_id);
    EXPECT_EQ(got->time, e.time);
    EXPECT_EQ(got->device, kRelay);
    EXPECT_EQ(got->model, "ZR");
    EXPECT_EQ(got->account, "anna");
    EXPECT_EQ(got->station, "bench-3");
    EXPECT_EQ(got->port, "/dev/ttyUSB0");
    EXPECT_EQ(got->action, Action::kInterruptedWrite);
    EXPECT_EQ(got->config_change_counter, 65535);
    EXPECT_EQ(got->configuration_hash, after.hash);
    EXPECT_EQ(got->tag, "RELAY1");
    EXPECT_THAT(got->changes, ElementsAre(FieldChange{"TimeRelayTelegram155", "startup_delay", "1.5", "2.5"}));
    EXPECT_THAT(got->written, ElementsAre("TimeRelayTelegram155"));
    EXPECT_THAT(got->not_written, ElementsAre("TimeRelayTelegram157", "TimeRelayTelegram159"));
  }
  EXPECT_FALSE(store().find_event(new_event_id()));
  EXPECT_FALSE(store().last_event(kSigo));

  // No counter (a device that did not answer command 0 in full) stays no counter.
  auto without = event_for(kSigo, before, milliseconds{1});
  // An empty optional differs from a counter of 0, so an engine has to store the absence itself.
  without.config_change_counter.reset();
  ASSERT_TRUE(store().record(without, before));
  EXPECT_FALSE(store().find_event(without.event_id)->config_change_counter);
}

TEST_P(HistoryStoreTest, ConfigurationIsStoredOnceAndReturnedByteForByte) {
  auto c = relay_configuration("1.5");
  c.xml += "<!-- \"quoted\" & <odd> \xC3\xA4 -->\n";  // any text, also non-ASCII, comes back as it went in
  // The XML was extended after relay_configuration had hashed it. Without a new hash the store
  // would refuse the pair.
  c.hash = configuration_hash(c.xml);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store().record(event_for(kRelay, c, milliseconds{i}), c));
  ASSERT_TRUE(store().record(event_for(kSigo, c, milliseconds{5}), c));

  const auto got = store().configuration(c.hash);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->hash, c.hash);
  EXPECT_EQ(got->xml, c.xml);
  EXPECT_EQ(got->model, "ZR");
  EXPECT_EQ(got->tag, "RELAY1");
  EXPECT_EQ(got->fields, c.fields);
  EXPECT_FALSE(store().configuration(configuration_hash("other")));

  // Three events of the relay and one of the other device make 4 events on 2 devices, all sharing
  // 1 stored configuration.
  const auto stats = store().statistics();
  EXPECT_EQ(stats.configurations, 1U);
  EXPECT_EQ(stats.devices, 2U);
  EXPECT_EQ(stats.events, 4U);
  EXPECT_GT(stats.bytes, 0U);
}

TEST_P(HistoryStoreTest, RepeatedDeliveryOfAnEventChangesNothing) {
  const auto c = relay_configuration("1.5");
  const auto e = event_for(kRelay, c, milliseconds{10});
  EXPECT_TRUE(store().record(e, c));
  // The copy keeps the event ID while its account changes. Had the second delivery overwritten the
  // first, the account read back below would no longer be anna.
  auto again = e;
  again.account = "someone else";  // the ID decides, not the content
  EXPECT_FALSE(store().record(again, c));
  EXPECT_FALSE(store().record(e, c));
  const auto events = store().list_events(kRelay, {});
  EXPECT_EQ(events.total, 1U);
  EXPECT_EQ(events.items.at(0).account, "anna");
  EXPECT_EQ(store().statistics().events, 1U);
}

TEST_P(HistoryStoreTest, RecordingSeveralAtOnceAddsThoseNotYetStoredInOrder) {
  const auto a = relay_configuration("1");
  const auto b = relay_configuration("2");
  const auto first = event_for(kRelay, a, milliseconds{1});
  ASSERT_TRUE(store().record(first, a));
  const auto second = event_for(kRelay, b, milliseconds{2});
  const auto third = event_for(kRelay, a, milliseconds{2});
  // Of the four entries, first is already stored and second appears twice, so 2 are added: second
  // and third. A known event in the batch neither stops the rest nor raises an error.
  EXPECT_EQ(store().record_all({{first, a}, {second, b}, {third, a}, {second, b}}), 2U);
  // second and third share the time of 2 ms, so their order shows that the batch was recorded in
  // the order given: the later one, third, leads.
  EXPECT_EQ(ids(store().list_events(kRelay, {})),
            (std::vector<std::string>{third.event_id, second.event_id, first.event_id}));
  EXPECT_EQ(store().record_all({}), 0U);
}

TEST_P(HistoryStoreTest, EventThatDoesNotMatchItsConfigurationIsRefused) {
  auto c = relay_configuration("1.5");
  auto e = event_for(kRelay, c, milliseconds{0});
  // Event and configuration are each sound, but the event names the hash of another configuration.
  e.configuration_hash = relay_configuration("9").hash;
  EXPECT_THROW(store().record(e, c), HistoryError);
  auto tampered = c;
  // Here the two hashes still agree, and the XML is one space longer than what was hashed. The
  // mismatch shows only if the hash is computed again from the XML, not merely compared.
  tampered.xml += " ";
  EXPECT_THROW(store().record(event_for(kRelay, c, milliseconds{0}), tampered), HistoryError);
  // A refusal leaves no event behind, neither from the first attempt nor from the second.
  EXPECT_EQ(store().statistics().events, 0U);
}

TEST_P(HistoryStoreTest, EventsListNewestFirstInPages) {
  const auto c = relay_configuration("1.5");
  std::vector<std::string> recorded;
  // Two pairs share a time: of those, the later recorded comes first.
  for (const int ms : {10, 20, 20, 30, 40, 40, 50}) {
    auto e = event_for(kRelay, c, milliseconds{ms});
    recorded.push_back(e.event_id);
    ASSERT_TRUE(store().record(e, c));
  }
  // At 60 ms this is the newest event of all, so it would head the list and raise the total to 8
  // if the device were not filtered.
  ASSERT_TRUE(store().record(event_for(kSigo, c, milliseconds{60}), c));  // another device's
  // Sorted by time alone the pairs could come either way round. Indexes 4 and 5 are both at 40 ms,
  // so 5 comes before 4; likewise 2 before 1 at 20 ms.
  const std::vector<std::string> newest_first{recorded[6], recorded[5], recorded[4], recorded[3],
                                              recorded[2], recorded[1], recorded[0]};
  struct Case {
    PageRequest page;
    std::vector<std::string> expected;
  };
  // The first three cases walk through the 7 events in pages of 3, 3 and 1. An offset past the end
  // and a limit of 0 give no items, yet the total stays 7.
  const Case cases[] = {
      {{0, 3}, {newest_first[0], newest_first[1], newest_first[2]}},
      {{3, 3}, {newest_first[3], newest_first[4], newest_first[5]}},
      {{6, 3}, {newest_first[6]}},
      {{9, 3}, {}},
      {{0, 100}, newest_first},
      {{0, 0}, {}},
  };
  for (const auto& [page, expected] : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << page.offset << " limit " << page.limit);
    const auto got = store().list_events(kRelay, page);
    EXPECT_EQ(got.total, 7U);
    EXPECT_EQ(ids(got), expected);
  }
  EXPECT_EQ(store().list_events(UniqueId{1, 2, 3}, {}).total, 0U);
}

TEST_P(HistoryStoreTest, PageSizeIsCapped) {
  const auto c = relay_configuration("1.5");
  // Five events more than the cap, so that a capped page and the uncapped total differ.
  for (std::size_t i = 0; i < kMaxPageSize + 5; ++i) {
    ASSERT_TRUE(store().record(event_for(kRelay, c, milliseconds{static_cast<int>(i)}), c));
  }
  const auto got = store().list_events(kRelay, {0, kMaxPageSize * 10});
  EXPECT_EQ(got.items.size(), kMaxPageSize);
  EXPECT_EQ(got.total, kMaxPageSize + 5);
}

TEST_P(HistoryStoreTest, DeviceListShowsLastSeenFirstWithLastTagAndCounts) {
  const auto a = relay_configuration("1.5", "OLDTAG");
  const auto b = relay_configuration("2.5", "NEWTAG");
  ASSERT_TRUE(store().record(event_for(kRelay, a, milliseconds{100}), a));
  ASSERT_TRUE(store().record(event_for(kRelay, b, milliseconds{200}, Action::kWritten), b));
  ASSERT_TRUE(store().record(event_for(kRelay, b, milliseconds{300}), b));
  ASSERT_TRUE(store().record(event_for(kSigo, a, milliseconds{250}), a));
  // Delivered late (another station's, say): an older event changes neither tag nor last seen.
  ASSERT_TRUE(store().record(event_for(kRelay, a, milliseconds{50}), a));

  // The relay was last seen at 300 ms and the other device at 250 ms, so the relay leads, although
  // its late event of 50 ms was the last one recorded.
  const auto page = store().list_devices({});
  EXPECT_EQ(page.total, 2U);
  ASSERT_EQ(page.items.size(), 2U);
  const auto& relay = page.items[0];
  EXPECT_EQ(relay.device, kRelay);
  EXPECT_EQ(relay.model, "ZR");
  EXPECT_EQ(relay.last_tag, "NEWTAG");
  EXPECT_EQ(relay.last_seen, kT0 + milliseconds{300});
  // Four events but two distinct configurations: a at 50 and 100 ms, b at 200 and 300 ms.
  EXPECT_EQ(relay.configurations, 2U);
  EXPECT_EQ(relay.events, 4U);
  EXPECT_EQ(page.items[1].device, kSigo);
  EXPECT_EQ(page.items[1].configurations, 1U);

  // The total counts the devices before paging, so it stays 2 on a page that holds one.
  const auto second = store().list_devices({1, 1});
  EXPECT_EQ(second.total, 2U);
  ASSERT_EQ(second.items.size(), 1U);
  EXPECT_EQ(second.items[0].device, kSigo);

  const auto held = store().configurations(kRelay);
  ASSERT_EQ(held.size(), 2U);
  EXPECT_EQ(held[0].configuration_hash, a.hash);
  // The late event does move this one back, from 100 to 50 ms; a's last_seen stays at 100. The
  // configurations are listed with the older first, the reverse of events and devices.
  EXPECT_EQ(held[0].first_seen, kT0 + milliseconds{50});
  EXPECT_EQ(held[0].last_seen, kT0 + milliseconds{100});
  EXPECT_EQ(held[1].configuration_hash, b.hash);
  EXPECT_EQ(held[1].tag, "NEWTAG");
  EXPECT_EQ(held[1].first_seen, kT0 + milliseconds{200});
  EXPECT_EQ(held[1].last_seen, kT0 + milliseconds{300});
}

TEST_P(HistoryStoreTest, ComparisonListsDifferingFieldsInTheFormsGroups) {
  auto first = relay_configuration("1.5", "TAG1");
  auto second = relay_configuration("2.5", "TAG2");
  // The hash covers the XML and not the fields, so adding a field here leaves it valid. The field
  // is put in group 0 to show that sorting goes by group and not by the order of insertion.
  second.fields.push_back(field("TimeRelayTelegram157", "pulse_time", "3", 0, 4, "s"));  // only in the second
  ASSERT_TRUE(store().record(event_for(kRelay, first, milliseconds{1}), first));
  ASSERT_TRUE(store().record(event_for(kRelay, second, milliseconds{2}), second));

  const auto got = store().compare(first.hash, second.hash);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3U);
  // Group ranking 0 first, then the tag's group 1, then the delay's group 2.
  EXPECT_EQ((*got)[0], (FieldDifference{"TimeRelayTelegram157", "pulse_time", "s", 0, 0, -1, 4, "", "3"}));
  EXPECT_EQ((*got)[1], (FieldDifference{"TimeRelayTelegram155", "tag", "", 1, 1, -1, 0, "TAG1", "TAG2"}));
  EXPECT_EQ((*got)[2], (FieldDifference{"TimeRelayTelegram155", "startup_delay", "s", 2, 2, -1, 0, "1.5", "2.5"}));

  // Equal configurations give a list that is present but empty; an unknown hash on either side
  // gives no list at all, so callers can tell the two apart.
  EXPECT_EQ(store().compare(first.hash, first.hash)->size(), 0U);
  EXPECT_FALSE(store().compare(first.hash, configuration_hash("unknown")));
  EXPECT_FALSE(store().compare(configuration_hash("unknown"), first.hash));
}

TEST_P(HistoryStoreTest, PruningKeepsTheNewestConfigurationsOfADevice) {
  std::vector<Configuration> versions;
  for (const char* delay : {"1", "2", "3", "4"}) versions.push_back(relay_configuration(delay));
  // Versions 0 to 3 get the times 0, 10, 20 and 30 ms, so keeping two leaves versions 2 and 3.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    ASSERT_TRUE(store().record(event_for(kRelay, versions[i], milliseconds{static_cast<int>(i) * 10}), versions[i]));
  }
  // The other device also holds the oldest version: it stays stored for that one.
  ASSERT_TRUE(store().record(event_for(kSigo, versions[0], milliseconds{5}), versions[0]));

  EXPECT_EQ(store().prune(kRelay, 2), 2U);
  const auto held = store().configurations(kRelay);
  ASSERT_EQ(held.size(), 2U);
  EXPECT_EQ(held[0].configuration_hash, versions[2].hash);
  EXPECT_EQ(held[1].configuration_hash, versions[3].hash);
  // The events that referred to the pruned configurations go with them: 4 become 2.
  EXPECT_EQ(store().list_events(kRelay, {}).total, 2U);
  EXPECT_TRUE(store().configuration(versions[0].hash));   // the other device's
  EXPECT_FALSE(store().configuration(versions[1].hash));  // nobody's any more
  // Version 0 survives through the other device, versions 2 and 3 through the relay; version 1 was
  // deleted.
  EXPECT_EQ(store().statistics().configurations, 3U);
  EXPECT_EQ(store().list_events(kSigo, {}).total, 1U);

  // Pruning again finds nothing above the limit, and a device without events is no error.
  EXPECT_EQ(store().prune(kRelay, 2), 0U);
  EXPECT_EQ(store().prune(UniqueId{1, 2, 3}, 1), 0U);
}

TEST_P(HistoryStoreTest, RecordsSurviveClosingTheStore) {
  const auto c = relay_configuration("1.5");
  const auto e = event_for(kRelay, c, milliseconds{1});
  ASSERT_TRUE(store().record(e, c));
  // What follows must come from storage, as the store that recorded the event is closed. The last
  // check shows that repeated deliveries are still recognised afterwards.
  reopen();
  EXPECT_TRUE(store().find_event(e.event_id));
  EXPECT_TRUE(store().configuration(c.hash));
  EXPECT_FALSE(store().record(e, c));
}

TEST_P(HistoryStoreTest, RecordsFromSeveralThreadsAtOnceAllArrive) {
  constexpr int kThreads = 6;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  // Each thread writes its own slot of a vector that does not change size, so no lock is needed;
  // the slots are read after all threads have been joined.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. The other captures may
    // be references, since the joins come before those variables go out of scope.
    threads.emplace_back([&, t] {
      // An exception leaving a thread's function would end the whole test program, so its text is
      // kept for the main thread to report.
      try {
        const UniqueId device{0xCA, 0x0B, static_cast<std::uint32_t>(t)};
        for (int i = 0; i < kEach; ++i) {
          // Each thread sees the shared configuration and one of its own.
          const auto c = relay_configuration(i % 2 == 0 ? "shared" : std::to_string(t));
          store().record(event_for(device, c, milliseconds{i}), c);
          // Reads while other threads write, so that locking between the two is exercised as well.
          store().list_events(device, {0, 5});
        }
      } catch (const std::exception& e) {
        failures[static_cast<std::size_t>(t)] = e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  const auto stats = store().statistics();
  EXPECT_EQ(stats.events, static_cast<std::size_t>(kThreads) * kEach);
  EXPECT_EQ(stats.devices, std::size_t{kThreads});
  // Even i uses the configuration all threads share and odd i the thread's own one: 6 own and 1
  // shared make 7, besides 6 times 20, that is 120, events.
  EXPECT_EQ(stats.configurations, std::size_t{kThreads + 1});
}

// ---- What the engines share ------------------------------------------------------------------

TEST(HistoryUniqueId, TextAndParseAreInverse) {
  struct Case {
    UniqueId id;
    const char* text;
  };
  // The parts are written as 2, 2 and 6 upper-case hexadecimal digits padded with zeros, so the
  // text is 12 characters long even for the smallest values.
  const Case cases[] = {
      {{0xCA, 0x0B, 0x00012F}, "CA-0B-00012F"},
      {{0x00, 0x00, 0x000000}, "00-00-000000"},
      {{0xFF, 0xFF, 0xFFFFFF}, "FF-FF-FFFFFF"},
  };
  for (const auto& [id, text] : cases) {
    EXPECT_EQ(id.text(), text);
    EXPECT_EQ(UniqueId::parse(text), id) << text;
  }
  // The entries with a plus or a second hyphen have the right length of 12; a number parser that
  // accepts a sign would let them through. Lower case is refused too, so one ID has a single
  // spelling.
  for (const char* bad : {"", "CA-0B-00012", "CA-0B-00012F0", "ca-0b-00012f", "CA_0B_00012F", "CA-0B-0001ZF",
                          "+A-0B-00012F", "CA-0B--0012F", "../../etc/x"}) {
    EXPECT_FALSE(UniqueId::parse(bad)) << bad;
  }
}

TEST(HistoryActions, TextsAreTheUsersAndRoundTrip) {
  const std::pair<Action, const char*> cases[] = {
      {Action::kRead, "Read"},
      {Action::kBeforeWrite, "Before write"},
      {Action::kWritten, "Written"},
      {Action::kRestored, "Restored"},
      {Action::kInterruptedWrite, "Interrupted write"},
      {Action::kChangedElsewhere, "Changed elsewhere"},
  };
  for (const auto& [action, text] : cases) {
    EXPECT_EQ(action_text(action), text);
    EXPECT_EQ(action_from_text(text), action);
  }
  // The match is exact, upper and lower case included; an unknown text gives an empty result.
  EXPECT_FALSE(action_from_text("read"));
}

TEST(HistoryChangeList, NamesEveryFieldWhoseValueDiffers) {
  const std::vector<ConfigField> older{field("A", "x", "1"), field("A", "y", "2"), field("B", "x", "3"),
                                       field("C", "gone", "4")};
  const std::vector<ConfigField> newer{field("A", "x", "1"), field("A", "y", "20"), field("B", "x", "30"),
                                       field("D", "new", "5")};
  // A field is identified by telegram and attribute together, as x occurs under both A and B.
  // Changes and additions follow the order of the newer list, and fields found only in the older
  // one come last, with an empty new value.
  EXPECT_THAT(changed_fields(older, newer),
              ElementsAre(FieldChange{"A", "y", "2", "20"}, FieldChange{"B", "x", "3", "30"},
                          FieldChange{"D", "new", "", "5"}, FieldChange{"C", "gone", "4", ""}));
  EXPECT_TRUE(changed_fields(newer, newer).empty());
  EXPECT_TRUE(changed_fields({}, {}).empty());
}

TEST(HistoryEventIds, AreVersionFourUuidsAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_event_id();
    ASSERT_EQ(id.size(), 36U);
    EXPECT_EQ(id[8], '-');
    // In the layout of 8-4-4-4-12 digits, index 14 holds the version and index 19 the variant. The
    // variant's two top bits are 10, which leaves 8, 9, a or b for that digit.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    // insert reports false for an ID already in the set, so a repeat among the 200 fails here.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(HistoryConfigurationHash, IsTheSha256OfTheFile) {
  // A fixed digest pins the algorithm and the lower-case hexadecimal form, which comparing two
  // results of the same function could not do.
  EXPECT_EQ(configuration_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The text is hashed as it is: a newline at the end makes a different configuration.
  EXPECT_NE(configuration_hash("<a/>\n"), configuration_hash("<a/>"));
}
