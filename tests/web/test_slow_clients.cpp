// Slow, idle and many clients: none of them may keep the others from being served.
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/web/service_fixture.hpp"

namespace velmora::web::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// True when the server has closed the connection (reads end of stream or a reset).
bool closed_by_server(int fd, std::chrono::milliseconds wait) {
  // Splits the wait into whole seconds and a rest in microseconds, since tv_usec has to stay below
  // one million: 2500 ms becomes 2 s and 500000 us. A wait of 0 would switch the time-out off and
  // let recv block without end.
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  auto n = ::recv(fd, &c, 1, 0);
  // Zero is an orderly end of stream. EAGAIN or EWOULDBLOCK only says that the wait ran out, so
  // the connection is still open; another error, such as a reset, counts as closed. A byte of data
  // also gives false and is consumed.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Handlers that block until released, as a serial exchange does for seconds.
class Gate {
 public:
  // Called from a handler. It registers the caller before sleeping, under the mutex that
  // wait_for_waiters uses for its predicate, so the test cannot miss an arrival.
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // The predicate covers spurious wake-ups and the notification of a later arrival, and it lets
    // a handler that comes after open() pass at once.
    changed_.wait(lock, [&] { return open_; });
  }
  // Lets the test go on once n handlers have entered wait(). It gives up after 5 s and returns
  // false, so a request that never reaches its handler fails the test instead of hanging it.
  bool wait_for_waiters(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return waiting_ >= n; });
  }
  // Opens for good: nothing sets open_ back to false, so a second call, as from TearDown after a
  // test has opened the gate itself, changes nothing.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Counts arrivals and is not lowered when a handler leaves, so it tells how many have entered so
  // far, not how many are blocked now.
  int waiting_ = 0;
  bool open_ = false;
};

class SlowClientTest : public ServiceTest {
 protected:
  // The limits are small so that time-outs expire within a test, while 256 connections leave room
  // for the 48 and 64 that the tests open at once.
  void configure(ServiceOptions& options) override {
    // Four is far below the number of slow or kept-open connections in the tests, so tying a
    // worker to each connection would show as a stall. Three blocked handlers still leave one
    // worker.
    options.http.workers = 4;
    options.http.header_timeout = 2s;
    options.http.max_connections = 256;
    options.http.body_grace = 500ms;
  }
  void SetUp() override {
    // The handlers capture this to reach gate_, so the fixture has to outlive their use; TearDown
    // ends the service before gate_ is destroyed.
    start(false, std::nullopt, [this](Service& s) {
      s.router().add({"test/block/", {"GET"}, Access::Public,
                      [this](Request&) {
                        gate_.wait();
                        return Response::json(Json::object());
                      },
                      "Block"});
      // The handler counts what the stream hands it and reports that size with the path of the
      // stored body, so the client can compare the size and then watch the file disappear.
      Route upload{"test/upload/", {"POST"}, Access::Public,
                   [](Request& request) {
                     std::size_t size = 0;
                     request.stream_body([&](const char*, std::size_t n) {
                       size += n;
                       return true;
                     });
                     // The pointer is null when the body is not held in a file; the answer then
                     // carries an empty path, which the upload test rejects.
                     const auto* file = request.body_data().file();
                     return Response::json({{"size", size}, {"file", file ? file->string() : ""}});
                   },
                   "Upload"};
      upload.body_storage = BodyRule::Storage::File;
      // 4 MiB lies between the two uploads tested: 3 MiB and 17 bytes passes, 5 MiB is refused.
      upload.max_body = std::size_t{4} * 1024 * 1024;
      s.router().add(upload);
      // Sets neither storage nor max_body, so it shows how a route with the default limits treats
      // the same data.
      s.router().add({"test/echo/", {"POST"}, Access::Public,
                      [](Request& request) { return Response::json(request.json()); }, "Echo"});
    });
  }
  // The gate has to open before the base class shuts down: after a failed assertion a handler may
  // still sit in wait(), and nothing else would release it.
  void TearDown() override {
    gate_.open();
    ServiceTest::TearDown();
  }
  Gate gate_;
};

TEST_F(SlowClientTest, FortyEightSlowOrIdleConnectionsLeaveOthersServedWithinASecond) {
  // 16 idle, 16 sending a request head one byte at a time, 16 sending a body one byte at a time.
  std::vector<int> idle, slow_head, slow_body;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(connect_to(port()));
    slow_head.push_back(connect_to(port()));
    slow_body.push_back(connect_to(port()));
  }
  // The body can never complete: 100 bytes are announced, and the thread below sends at most 30.
  const std::string body_head =
      "POST /test/echo/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  // Asserted before the thread exists, because a fatal failure returns from the test and
  // destroying a joinable std::thread ends the process.
  for (int fd : slow_body) ASSERT_EQ(::send(fd, body_head.data(), body_head.size(), MSG_NOSIGNAL), ssize_t(body_head.size()));

  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string head = "GET /version/ HTTP/1.1\r\nHost: localhost\r\n";
    // Thirty rounds of 50 ms take about 1.5 s, less than the 2 s head deadline. The head text has
    // 41 bytes and no closing blank line, so no slow head becomes a complete request.
    for (std::size_t i = 0; !done && i < 30; ++i) {
      // The results are ignored because the server may drop a slow connection meanwhile;
      // MSG_NOSIGNAL turns the SIGPIPE that would kill the process into an error return.
      for (int fd : slow_head) ::send(fd, &head[i % head.size()], 1, MSG_NOSIGNAL);
      for (int fd : slow_body) ::send(fd, " ", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(50ms);
    }
  });
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(version_served_within_a_second(port())) << "request " << i;
  done = true;
  // Joined before the sockets are closed: the thread still sends on them, and a closed descriptor
  // number could already belong to another connection.
  trickle.join();
  for (auto* list : {&idle, &slow_head, &slow_body})
    for (int fd : *list) ::close(fd);
}

TEST_F(SlowClientTest, RequestHeadMustArriveWholeWithinItsDeadlineHoweverItTrickles) {
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  // The 252 bytes lack the closing blank line, and at 50 ms each they would take 12.6 s, so the 2
  // s deadline passes long before the text runs out.
  const std::string head = "GET /version/ HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + std::string(200, 'a');
  bool closed = false;
  // A byte every 50 ms never lets a per-read time-out expire; the 2 s deadline for the whole
  // head closes the connection all the same.
  for (std::size_t i = 0; i < head.size() && !closed; ++i) {
    // A send can still succeed after the peer has closed, so the read side is checked as well.
    // That check waits up to 50 ms, which also sets the pace of the trickle.
    if (::send(fd, &head[i], 1, MSG_NOSIGNAL) != 1) closed = true;
    else closed = closed_by_server(fd, 50ms);
  }
  EXPECT_TRUE(closed) << "the head was still being read after " << head.size() * 50 << " ms";
  ::close(fd);
}

TEST_F(SlowClientTest, HandlersThatBlockDoNotStallOtherClients) {
  std::vector<std::thread> blocked;
  blocked.reserve(3);
  for (int i = 0; i < 3; ++i)
    blocked.emplace_back([&] {
      auto res = client().Get("/test/block/");
      EXPECT_TRUE(res && res->status == 200);
    });
  // Without this wait the version request could be served before the handlers occupy their
  // workers, and the test would prove nothing.
  ASSERT_TRUE(gate_.wait_for_waiters(3));
  EXPECT_TRUE(version_served_within_a_second(port()));
  // Opened only after the version check, so that check runs while three workers are held. The
  // threads can be joined only once their requests have been answered.
  gate_.open();
  for (auto& t : blocked) t.join();
}

TEST_F(SlowClientTest, SixtyFourKeepAliveConnectionsAreAllServed) {
  std::atomic<int> ok{0}, failed{0};
  std::vector<std::thread> clients;
  clients.reserve(64);
  for (int i = 0; i < 64; ++i)
    clients.emplace_back([&] {
      // Each thread has a client of its own whose 20 requests share a kept-alive connection. If a
      // connection held its worker between requests, four clients would occupy all of them and the
      // other 60 would wait.
      auto c = client();
      c.set_keep_alive(true);
      // A missing result counts as failed too, so the two counters together account for all 1280
      // requests.
      for (int n = 0; n < 20; ++n) {
        auto res = c.Get("/version/");
        (res && res->status == 200 ? ok : failed)++;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 64 * 20);
  EXPECT_EQ(failed, 0);
}

TEST_F(SlowClientTest, UploadsAreStreamedIntoATemporaryFileThatIsRemovedAfterwards) {
  // The 17 extra bytes keep the size, 3145745, off any round block size, so a lost last partial
  // chunk would show in the count.
  std::string data(std::size_t{3} * 1024 * 1024 + 17, 'x');  // above the in-memory limit of other routes
  auto res = client().Post("/test/upload/", data, "application/octet-stream");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto body = body_json(res);
  EXPECT_EQ(body["size"], data.size());
  fs::path file = body["file"].get<std::string>();
  EXPECT_FALSE(file.empty());
  bool removed = false;
  // The file may outlive the answer briefly, so its removal is polled for up to 200 times 10 ms,
  // about 2 s.
  for (int i = 0; i < 200 && !removed; ++i, std::this_thread::sleep_for(10ms)) removed = !fs::exists(file);
  EXPECT_TRUE(removed) << file;

  auto echo = client().Post("/test/echo/", data, "application/json");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 413) << "the other routes keep their limit";
}

TEST_F(SlowClientTest, BodiesAboveTheirLimitAreRefusedWith413) {
  auto res = client().Post("/test/upload/", std::string(std::size_t{5} * 1024 * 1024, 'x'), "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(body_json(res), (Json{{"status_code", 413}, {"message", "The request body is too large."}}));

  // A body announced above what any route reads is refused at once, and the connection ends.
  auto raw = raw_request(port(),
                         "POST /test/echo/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                         "Content-Length: 20000000\r\n\r\n[1,2,3]");
  // Only 7 of the 20000000 announced bytes are sent, so the answer has to come from the
  // Content-Length alone.
  EXPECT_THAT(raw, ::testing::StartsWith("HTTP/1.1 413 Payload Too Large\r\n"));
  // The unread rest of the body could otherwise be taken for the next request on the same
  // connection.
  EXPECT_THAT(raw, ::testing::HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_THAT(raw, ::testing::EndsWith(R"({"status_code":413,"message":"The request body is too large."})"));
}

TEST_F(SlowClientTest, ClientExpectingContinueGetsItBeforeSendingTheBody) {
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  // With Connection: close the server ends the stream after its answer, which is what stops the
  // read loop at the end.
  std::string head =
      "POST /test/echo/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"
      "Expect: 100-continue\r\nConnection: close\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // Bounds each recv to 5 s, so a client left without its interim reply fails instead of waiting
  // for good.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[256];
  auto n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  // The body has not been sent yet, so the exact match also shows that no part of the final answer
  // came early.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ::send(fd, "[1,2,3]", 7, MSG_NOSIGNAL);
  std::string answer;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\n[1,2,3]"));
}

TEST_F(SlowClientTest, ABodyArrivingBelowTheMinimumRateIsCutAfterTheGrace) {
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  const std::string head =
      "POST /test/echo/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
  // The head goes out whole, so the 2 s head deadline plays no part and only the rules for bodies
  // can close the connection.
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  // A byte every 50 ms is far below 64 KiB/s: the server gives up soon after the 500 ms grace,
  // long before the body's own deadline of 5 s.
  bool closed = false;
  int sent = 0;
  // Sixty bytes at 50 ms take about 3 s, which keeps the loop below the 5 s body deadline.
  for (; sent < 60 && !closed; ++sent) {
    if (::send(fd, " ", 1, MSG_NOSIGNAL) != 1) closed = true;
    else closed = closed_by_server(fd, 50ms);
  }
  EXPECT_TRUE(closed) << "the body was still being read after " << sent * 50 << " ms";
  // Fewer than 40 bytes means a cut within about 2 s; the 500 ms grace alone accounts for about 10
  // of them.
  EXPECT_LT(sent, 40) << "cut only after " << sent * 50 << " ms";
  ::close(fd);
}

// The head alone decides whether a body is read: a request for no route, or for a route that
// needs a token without a live one, is answered before a byte of its body arrives, and nothing
// of it is kept.
TEST_F(SlowClientTest, RequestsThatCannotSucceedAreAnsweredFromTheirHeadAlone) {
  struct Case {
    std::string target;
    // A whole header line with its own line end, or empty. It is pasted into the head as it
    // stands, so an empty one adds no blank line that would end the head early.
    std::string authorization;
    std::string status_line;
  } cases[] = {
      {"/no/such/route/", "", "HTTP/1.1 404 Not Found\r\n"},
      {"/api/tools/100/devices/zr/load/", "Authorization: Bearer not-a-token\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
      {"/api/tools/100/devices/zr/load/", "Authorization: Basic Ym9iOnNlY3JldA==\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
      {"/api/tools/100/devices/zr/load/", "", "HTTP/1.1 401 Unauthorized\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.authorization);
    auto started = std::chrono::steady_clock::now();
    // Announces 200000000 bytes and sends none of them.
    auto answer = raw_request(port(), "POST " + c.target + " HTTP/1.1\r\nHost: localhost\r\n" + c.authorization +
                                          "Content-Type: multipart/form-data; boundary=x\r\n"
                                          "Content-Length: 200000000\r\n\r\n");
    EXPECT_THAT(answer, ::testing::StartsWith(c.status_line));
    EXPECT_THAT(answer, ::testing::HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    // No upload file may be left in the spool folder. fs::is_empty throws when the folder is
    // missing, so the check also needs the service to have created it.
    EXPECT_TRUE(fs::is_empty(base_.path() / "spool"));
  }
}

class ConnectionLimitTest : public ServiceTest {
 protected:
  void configure(ServiceOptions& options) override {
    // Eight connections fill the limit, so the version request in each test is the ninth and needs
    // a place made for it.
    options.http.max_connections = 8;
    // Bodies that stall are cut by the limit alone here, not by their rate.
    options.http.body_grace = 30s;
  }
};

TEST_F(ConnectionLimitTest, AtTheLimitANewClientPushesOutTheLongestWaitingConnection) {
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(connect_to(port()));
    std::this_thread::sleep_for(5ms);  // a distinct waiting order
  }
  // This request has to come before the checks on the idle sockets, because its connection is what
  // forces one of them out.
  EXPECT_TRUE(version_served_within_a_second(port()));
  EXPECT_TRUE(closed_by_server(idle.front(), 2s)) << "the oldest waiting connection";
  // An open connection uses up the whole wait, hence the short one here; the closed one returns as
  // soon as its end arrives.
  EXPECT_FALSE(closed_by_server(idle.back(), 100ms)) << "the newest one stays";
  for (int fd : idle) ::close(fd);
}

TEST_F(ConnectionLimitTest, WithoutIdleConnectionsTheSlowestBodyMakesRoom) {
  const std::string head =
      "POST /version/ HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 10000\r\n\r\n";
  std::vector<int> sending;
  // No body completes: the first connection sends 0 of its 10000 bytes and the others 1000 each.
  // None of the eight is idle, so the choice has to fall on a body.
  for (int i = 0; i < 8; ++i) {
    int fd = connect_to(port());
    sending.push_back(fd);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // The first one sends nothing of its body: the slowest.
    if (i > 0) ::send(fd, std::string(1000, ' ').data(), 1000, MSG_NOSIGNAL);
  }
  // All of them are still sending their bodies.
  ASSERT_FALSE(closed_by_server(sending.back(), 200ms));
  EXPECT_TRUE(version_served_within_a_second(port()));
  EXPECT_TRUE(closed_by_server(sending.front(), 2s)) << "the slowest body";
  EXPECT_FALSE(closed_by_server(sending.back(), 100ms)) << "a faster one stays";
  for (int fd : sending) ::close(fd);
}

}  // namespace
}  // namespace velmora::web::testing
