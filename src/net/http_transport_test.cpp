/*
 * Exercises the transport's Get against test servers and pins down how failures are split: one
 * before the headers makes the whole result an error, while a body that breaks off still yields a
 * response, with the bytes received and BodyError set. The fixture puts one file in a folder of
 * the test site, and a path prefix before the folder name picks how the site answers. Some tests
 * then ask the site what it saw, to prove what was or wasn't sent. Timeout and cancellation tests
 * hold a gate, so the answer can't win the race.
 */
#include "net/http_transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/loopback_listener.h"
#include "support/process.h"
#include "support/test_ca.h"
#include "support/update_site.h"

namespace kelvo::update {
namespace {

using testutil::SharedTestSite;
using testutil::SiteFolder;

// EXPECT rather than ASSERT, as ASSERT needs a void function. A bad address marks the test failed
// and yields an empty URL, so the caller runs on.
URL MustParse(const std::string& s) {
  auto u = ParseURL(s);
  EXPECT_TRUE(u) << s;
  return u ? *u : URL{};
}

// Every status may read everything unless a case says otherwise.
std::function<int64_t(int)> Limits(int64_t ok_limit, int64_t other_limit) {
  // Captured by value, since the returned function outlives both parameters.
  return [=](int status) { return status == 200 ? ok_limit : other_limit; };
}

class HttpTransportTest : public testutil::SiteFolderTest {
 protected:
  void SetUp() override {
    SiteFolderTest::SetUp();
    // A skip raised in the base SetUp returns only from that function, so this one must stop by
    // itself before touching folder_.
    if (IsSkipped()) return;
    // Two different halves make a cut checkable by content as well as by size: the first 1500
    // bytes are 1000 'a' and then 500 'b'.
    folder_->Put("data.bin", std::string(1000, 'a') + std::string(1000, 'b'));
  }
  // "<site><knobs>/<folder>/<file>"
  URL At(const std::string& knobs, const std::string& file = "data.bin") const {
    // The knobs bring their own leading slash: "/chunked" gives
    // "<site>/chunked/<folder>/data.bin", and "" gives "<site>/<folder>/data.bin".
    return MustParse(site_->BaseURL + knobs + "/" + folder_->name() + "/" + file);
  }
};

TEST_F(HttpTransportTest, OneHopWithLimits) {
  const std::string full = std::string(1000, 'a') + std::string(1000, 'b');
  struct Case {
    std::string name, knobs;
    int64_t ok_limit, other_limit;
    int status;
    std::string body;
    bool redirect;
  };
  // Reaching a limit is a normal end, so no case here expects a BodyError. The 404 case gives the
  // two limits different values, 5000 and 3, so "sta" can only come from the limit for other
  // statuses.
  const Case cases[] = {
      {"whole body", "", 5000, 0, 200, full, false},
      {"body cut at the limit", "", 1500, 0, 200, full.substr(0, 1500), false},
      {"limit equal to the size", "", 2000, 0, 200, full, false},
      {"undeclared length cut at the limit", "/chunked", 1001, 0, 200, full.substr(0, 1001), false},
      {"undeclared length read whole", "/chunked", 3000, 0, 200, full, false},
      {"other status uses its own limit", "/status/404", 5000, 3, 404, "sta", false},
      {"redirect is not followed", "/hops/1", 5000, 5000, 302, "redirect\n", true},
      {"declared length wins over extra bytes", "/long/500", 5000, 0, 200, full, false},
  };
  // One transport serves all the cases, so a body cut short must not disturb the request that
  // follows it.
  auto transport = NewHttpTransport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = transport->Get(Context::Background(), {.Address = At(c.knobs), .BodyLimit = Limits(c.ok_limit, c.other_limit)});
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->Status, c.status);
    EXPECT_EQ(resp->Body, c.body);
    EXPECT_FALSE(resp->BodyError) << resp->BodyError->message();
    if (c.redirect) {
      // Location is expected just as the site sent it, a path with no scheme or host; resolving it
      // is left to the caller.
      EXPECT_EQ(resp->Location, "/hops/0/" + folder_->name() + "/data.bin");
    } else {
      EXPECT_EQ(resp->Location, "");
    }
  }
}

// Bytes past the declared length are never body, even when they arrive in
// the same packet as the headers and the stack has them buffered (Wine's
// WinHTTP then hands them over, and a slow client meets that case).
TEST(HttpTransportReply, DeclaredLengthEndsTheBodyWhenMoreArrivesAtOnce) {
  // The reply carries 16 bytes after the headers but declares 10, so "a mais" must be dropped. No
  // BodyLimit is set below, which leaves the declared length as the only thing that can end the
  // body there.
  auto server = testutil::LoopbackListener::Start(
      "127.0.0.1", 0, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789a mais");
  ASSERT_TRUE(server) << server.error().message();
  auto resp = NewHttpTransport()->Get(Context::Background(),
                                      {.Address = MustParse("http://" + (*server)->address() + "/dados.bin")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->Status, 200);
  EXPECT_EQ(resp->Body, "0123456789");
  EXPECT_FALSE(resp->BodyError) << resp->BodyError->message();
}

TEST_F(HttpTransportTest, BodyThatBreaksOffIsReportedWithWhatArrived) {
  auto resp = NewHttpTransport()->Get(Context::Background(), {.Address = At("/short/700")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->Status, 200);
  // ASSERT, because the message check below dereferences BodyError.
  ASSERT_TRUE(resp->BodyError);
  EXPECT_EQ(resp->Body, std::string(700, 'a'));
  EXPECT_NE(resp->BodyError->message().find("Get \"" + At("/short/700").String() + "\": "), std::string::npos)
      << resp->BodyError->message();
}

TEST_F(HttpTransportTest, HeadersReachTheServer) {
  // The query must reach the server, as LastTarget shows, yet the site's record is looked up by
  // the path without it.
  const URL address = At("", "data.bin?t=42");
  // Header names match without regard to case and the later entry wins: "user-agent" replaces
  // "User-Agent", so "first" must not arrive.
  auto resp = NewHttpTransport()->Get(Context::Background(),
                                      {.Address = address,
                                       .Headers = {{"User-Agent", "first"},
                                                   {"Cache-Control", "no-cache"},
                                                   {"user-agent", "kelvo-test/1.0"}}});
  ASSERT_TRUE(resp) << resp.error().message();
  auto seen = testutil::RequestsSeen(site_->BaseURL, "/" + folder_->name() + "/data.bin");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Count, 1);
  EXPECT_EQ(seen->LastTarget, "/" + folder_->name() + "/data.bin?t=42");
  EXPECT_EQ(seen->Header("User-Agent"), "kelvo-test/1.0") << seen->raw;
  EXPECT_EQ(seen->Header("Cache-Control"), "no-cache");
}

TEST_F(HttpTransportTest, FailuresBeforeTheHeadersAreErrors) {
  // The site holds these answers until the test ends: only the limit under
  // test can end the request, however slow the machine.
  const testutil::SiteGate gate(*site_);
  struct Case {
    std::string name;
    std::string address;
    std::chrono::milliseconds header_timeout;  // 0: the default
    std::chrono::milliseconds ctx_timeout;     // 0: no deadline
    const Error* wraps;                     // context sentinel expected, if any
    std::string message_part;
  };
  // Each held case sets just one limit of 100 ms. The deadline case therefore relies on the
  // default header timeout being longer, or the header message would come first. For the refused
  // connection only the prefix is compared, as the cause's wording varies by platform.
  const Case cases[] = {
      {"connection refused", "http://127.0.0.1:1/x", {}, {}, nullptr, "Get \"http://127.0.0.1:1/x\": "},
      {"no answer within the header time", At(gate.Knob()).String(),
       std::chrono::milliseconds(100), {}, nullptr, "tempo esgotado esperando os cabeçalhos"},
      {"caller's deadline", At(gate.Knob()).String(), {}, std::chrono::milliseconds(100), &ErrDeadlineExceeded,
       "context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = c.ctx_timeout.count() ? Context::WithTimeout(Context::Background(), c.ctx_timeout)
                                               : Context::WithCancel(Context::Background());
    HttpTransportOptions options;
    if (c.header_timeout.count()) options.ResponseHeaderTimeout = c.header_timeout;
    auto resp = NewHttpTransport(options)->Get(ctx, {.Address = MustParse(c.address)});
    // Runs before the assertions, because a failing ASSERT returns from the test and would skip
    // it.
    cancel();
    ASSERT_FALSE(resp);
    EXPECT_NE(resp.error().message().find(c.message_part), std::string::npos) << resp.error().message();
    if (c.wraps) {
      EXPECT_TRUE(resp.error().Is(*c.wraps));
    }
  }
}

TEST_F(HttpTransportTest, CancellationEndsAWaitingRequest) {
  const testutil::SiteGate gate(*site_);
  // Here the knob is part of the path looked up, since the site is asked about the gated address
  // itself.
  const std::string path = gate.Knob() + "/" + folder_->name() + "/data.bin";
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  bool arrived = false;
  // The init-capture gives the thread its own copy of cancel; before C++20 a structured binding
  // could not be captured through [&].
  std::thread canceller([&, cancel = cancel] {
    // Cancel only once the site holds the request, so the test covers a
    // request in flight rather than one refused up front.
    arrived = testutil::WaitUntil([&] {
      auto seen = testutil::RequestsSeen(site_->BaseURL, path);
      return seen && seen->Count > 0;
    }, std::chrono::seconds(60));
    // Reached even when the wait gives up after 60 seconds, so Get is still released and the
    // failure shows up as arrived being false.
    cancel();
  });
  auto resp = NewHttpTransport()->Get(ctx, {.Address = At(gate.Knob())});
  // Joined before any ASSERT can return, since destroying a joinable thread terminates the
  // process. The join also makes it safe to read arrived, a plain bool written by the other
  // thread.
  canceller.join();
  EXPECT_TRUE(arrived) << "the site never saw " << path;
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrCanceled)) << resp.error().message();
}

TEST_F(HttpTransportTest, EndedContextSendsNothing) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto resp = NewHttpTransport()->Get(ctx, {.Address = At("")});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrCanceled));
  auto seen = testutil::RequestsSeen(site_->BaseURL, "/" + folder_->name() + "/data.bin");
  // The lookup itself must succeed, otherwise a count of zero would prove nothing.
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Count, 0);
}

TEST_F(HttpTransportTest, CertificatesAreChecked) {
  const auto* tls = testutil::SharedTestTLSSite();
  if (!tls) GTEST_SKIP() << "sem site HTTPS de teste nesta plataforma";
  const URL address = MustParse(tls->BaseURL + "/" + folder_->name() + "/data.bin");

  // Asked first, while no store of the machine knows the test CA.
  auto untrusted = NewHttpTransport()->Get(Context::Background(), {.Address = address});
  EXPECT_FALSE(untrusted) << "a certificate from an unknown CA must be refused";

  // Built only after the refusal above and kept in scope until the trusted request is over.
  const testutil::TrustedTestCA ca(*tls);
  ASSERT_TRUE(ca.status()) << ca.status().error().message();
  // By now the refusal has been checked, so a platform that can't trust the test CA skips only the
  // second half.
  if (!ca.unsupported().empty()) GTEST_SKIP() << ca.unsupported();
  auto trusted = NewHttpTransport(ca.TransportOptions())->Get(Context::Background(), {.Address = address});
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->Status, 200);
  EXPECT_EQ(trusted->Body.size(), 2000u);
}

}  // namespace
}  // namespace kelvo::update
