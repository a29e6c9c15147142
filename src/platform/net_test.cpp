/*
 * Checks the address parser against accepted and refused texts, then makes real connections to a
 * listener on the loopback interface, by address and by name.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include "support/loopback_listener.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

TEST(SplitHostPort, Forms) {
  struct Case {
    std::string address;
    std::string host;
    uint16_t port;
  };
  // Both ends of the port range pass, and "00443" reads as 443 because leading zeros matter only
  // for the five-digit limit.
  const Case cases[] = {
      {"127.0.0.1:47800", "127.0.0.1", 47800},
      {"[::1]:80", "::1", 80},
      {"[fe80::1%eth0]:65535", "fe80::1%eth0", 65535},
      {"localhost:0", "localhost", 0},
      {":8080", "", 8080},
      {"[]:1", "", 1},
      {"gateway.local:00443", "gateway.local", 443},
  };
  for (const Case& c : cases) {
    Result<HostPort> hp = SplitHostPort(c.address);
    // Must stop the test on failure, since the lines below read the value.
    ASSERT_TRUE(hp) << c.address << ": " << hp.error().message();
    EXPECT_EQ(hp->host, c.host) << c.address;
    EXPECT_EQ(hp->port, c.port) << c.address;
  }
}

TEST(SplitHostPort, Refused) {
  // Similar texts fail at different steps: "[::1]80" lacks the colon after the bracket,
  // "host:123456" is too long before its value is looked at, and "[::1]:80:1" leaves "80:1" as the
  // port, which is not all digits.
  for (const std::string_view address :
       {"", "127.0.0.1", "127.0.0.1:", "::1:80", "[::1]", "[::1]80", "[::1:80", "host:65536", "host:-1",
        "host:8a", "host: 80", "host:123456", "a]b:1", "[::1]:80:1"}) {
    Result<HostPort> hp = SplitHostPort(address);
    EXPECT_FALSE(hp) << "'" << address << "' gave " << (hp ? hp->host : std::string());
  }
}

// No case here is about the limit: each one connects or is refused at once,
// so the limit is only a bound a slow name lookup or a loaded machine never
// reaches.
constexpr auto kGenerous = 60s;

TEST(TryConnect, ListenerAndClosedPort) {
  auto listener = testutil::LoopbackListener::Start("127.0.0.1");
  ASSERT_TRUE(listener) << listener.error().message();
  const std::string open = (*listener)->address();
  // localhost may resolve to ::1 first, where this listener is not; the attempt must then go on to
  // 127.0.0.1.
  const std::string name = "localhost:" + std::to_string((*listener)->port());

  Status st = TryConnect(open, kGenerous);
  EXPECT_TRUE(st) << st.error().message();
  Status byName = TryConnect(name, kGenerous);
  EXPECT_TRUE(byName) << "every address of the name is tried: " << byName.error().message();

  // With the listener gone the same address must fail, and the error must name it.
  listener->reset();
  Status closed = TryConnect(open, kGenerous);
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().message().find(open), std::string::npos) << closed.error().message();

  Status bad = TryConnect("127.0.0.1", kGenerous);
  EXPECT_FALSE(bad) << "no port";
}

TEST(TryConnect, IPv6Loopback) {
  auto listener = testutil::LoopbackListener::Start("::1");
  if (!listener) GTEST_SKIP() << "no IPv6 loopback here: " << listener.error().message();
  // The parser refuses a bare IPv6 host, so this also needs the listener's address to come in
  // brackets.
  Status st = TryConnect((*listener)->address(), kGenerous);
  EXPECT_TRUE(st) << st.error().message();
}

}  // namespace
}  // namespace kelvo::platform
