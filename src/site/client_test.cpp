/*
 * Tests the update-site client in two layers. The first tests call the redirect policy, the
 * settings and their defaults directly, without a network. The ClientSiteTest cases then run real
 * requests against a local site, where a fresh key signs a channel file for each test and path
 * prefixes ("knobs") make the site redirect, fail, stall or cut its answer. Many of them check the
 * kind of error as well as its text, because ErrNetwork and ErrInvalidUpdate must stay apart.
 */
#include "site/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/format.h"
#include "net/base_url.h"
#include "release/manifest_write.h"
#include "release/version.h"
#include "support/process.h"
#include "support/test_ca.h"
#include "support/update_site.h"
#include "trust/crypto.h"

namespace kelvo::update {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// 2026-01-01T00:00:00Z; the expiry test spells out instants counted from it.
const Instant kNow = Instant::FromUnix(1767225600);
const std::string kNowQuery = "?t=1767225600";
// These tests fetch channel files and plain bodies, not release parts, so no content is ever
// compared with this hash.
const std::string kHash(64, 'd');

// Judges single redirects without sending anything: first the count, then the scheme and host.
TEST(ClientRedirectPolicy, CountAndScheme) {
  struct Case {
    std::string target;
    // Requests made so far, the one just answered included: 3 is the third redirect and still
    // allowed, 4 is one too many.
    size_t previous;
    std::string want_error;  // "" when the redirect is followed
  };
  // Scheme and host are compared without regard to case, and plain http passes for the whole 127.x
  // range, localhost and ::1. A loopback host does not help ftp, and a port is kept in the
  // message.
  const Case cases[] = {
      {"https://mirror.example.com/gw", 1, ""},
      {"https://mirror.example.com/gw", 3, ""},
      {"https://mirror.example.com/gw", 4, "redirecionamentos demais (máximo 3)"},
      {"HTTPS://Mirror.example.com/gw", 2, ""},
      {"http://127.0.0.1:8080/x", 1, ""},
      {"http://127.9.9.9/x", 1, ""},
      {"http://LocalHost:9/x", 1, ""},
      {"http://[::1]:8080/x", 1, ""},
      {"http://mirror.example.com/gw", 1, "redirecionamento recusado para http://mirror.example.com (só https)"},
      {"http://mirror.example.com:8080/gw", 1,
       "redirecionamento recusado para http://mirror.example.com:8080 (só https)"},
      {"ftp://127.0.0.1/x", 1, "redirecionamento recusado para ftp://127.0.0.1 (só https)"},
  };
  for (const auto& c : cases) {
    auto target = ParseURL(c.target);
    ASSERT_TRUE(target) << c.target;
    // Only the number of earlier requests matters to the policy, so empty addresses will do.
    const std::vector<URL> previous(c.previous, URL{});
    auto st = checkRedirect(*target, previous);
    if (c.want_error.empty()) {
      EXPECT_TRUE(st) << c.target << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.target;
      EXPECT_EQ(st.error().message(), c.want_error);
    }
  }
}

TEST(ClientSettings, NewClientDefaults) {
  auto c = NewClient("", "1.0.0");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->BaseURL, kDefaultBaseURL);
  EXPECT_EQ(c->UserAgent, UserAgent("1.0.0"));
  EXPECT_FALSE(c->Keys);
  EXPECT_TRUE(c->HTTP);
  EXPECT_EQ(c->ManifestTimeout, std::chrono::seconds(20));
  EXPECT_EQ(c->Attempts, 3);
  EXPECT_EQ(c->RetryWait, std::chrono::seconds(5));
  EXPECT_FALSE(c->PartTimeout);
  EXPECT_FALSE(c->Progress);
  EXPECT_FALSE(c->Now);
  // Compares addresses, not contents: keys() must hand out the built-in set itself while Keys is
  // unset.
  EXPECT_EQ(&c->keys(), &TrustedKeys());
}

// Request paths are appended to BaseURL with a leading "/", so a trailing slash left here would
// double it.
TEST(ClientSettings, BaseAddressIsNormalised) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"https://updates.example.com/gateway", "https://updates.example.com/gateway"},
      {"  https://updates.example.com/gateway//  ", "https://updates.example.com/gateway"},
      {"https://updates.example.com/", "https://updates.example.com"},
      {"http://127.0.0.1:8080/x/", "http://127.0.0.1:8080/x"},
  };
  for (const auto& c : cases) {
    auto client = NewClient(c.in, "1.0.0");
    ASSERT_TRUE(client) << c.in << ": " << client.error().message();
    EXPECT_EQ(client->BaseURL, c.want);
  }
}

// NewClient must pass on the validator's message word for word. The blank address belongs here
// because only an empty one selects the default site.
TEST(ClientSettings, RejectedBaseAddressKeepsTheValidationError) {
  for (const std::string bad : {"http://updates.example.com", "https://u@h/", "https://h/?q=1", "http://[::1",
                                "ftp://127.0.0.1", "   "}) {
    auto client = NewClient(bad, "1.0.0");
    auto want = ValidateBaseURL(bad);
    ASSERT_FALSE(client) << bad;
    ASSERT_FALSE(want) << bad;
    EXPECT_EQ(client.error().message(), want.error().message());
  }
}

TEST(ClientSettings, PartTimeout) {
  const int64_t mib = 1048576;
  struct Case {
    int64_t size;
    Duration want;
  };
  // Two minutes plus one for each started 10 MiB: 25 MiB starts three steps and gives 5 minutes,
  // 30 MiB + 1 byte starts four and gives 6.
  const Case cases[] = {
      {0, minutes(2)},         {1, minutes(3)},           {10 * mib, minutes(3)},
      {10 * mib + 1, minutes(4)}, {25 * mib, minutes(5)}, {30 * mib + 1, minutes(6)},
  };
  Client c;
  for (const auto& tc : cases) EXPECT_EQ(c.partTimeout(tc.size), tc.want) << tc.size;
  // The override replaces the rule entirely: size 7 gives 7 ms, with no two-minute base added.
  c.PartTimeout = [](int64_t size) { return Duration(milliseconds(size)); };
  EXPECT_EQ(c.partTimeout(7), milliseconds(7));
}

TEST(ClientSettings, NowFallsBackToTheSystemClock) {
  Client c;
  // Taken before the call, so the client's instant can be equal or later but not earlier.
  const Instant before = Instant::Now();
  EXPECT_GE(c.now(), before);
  c.Now = [] { return kNow; };
  EXPECT_EQ(c.now(), kNow);
}

// Requests against the loopback update site; the same cases run over
// libcurl natively and over WinHTTP under Wine.
class ClientSiteTest : public testutil::SiteFolderTest {
 protected:
  // Publishes a valid stable channel file, version 2.0.0, that each test can use, replace or reach
  // through a knob.
  void SetUp() override {
    SiteFolderTest::SetUp();
    // The skip ends only the base SetUp; without this return the code below would go on without a
    // usable site.
    if (IsSkipped()) return;
    auto key = Ed25519GenerateKey();
    ASSERT_TRUE(key);
    // The key has to be in place before ChannelFile signs with it. The name "client-test" links
    // the signature to the entry in keys_, so both places must agree.
    key_ = *key;
    keys_ = {{"client-test", key_.pub}};
    channel_file_ = ChannelFile("stable", "2.0.0");
    folder_->Put("channels/stable.json", channel_file_);
  }

  // Returns a signed envelope for the given channel and version, without an expiry unless one is
  // passed. A function that returns a value cannot use ASSERT, so a signing failure is recorded by
  // EXPECT and yields "".
  std::string ChannelFile(const std::string& channel, const std::string& version,
                          std::optional<Instant> expires = std::nullopt) const {
    Manifest m;
    m.Schema = 1;
    m.Product = "kelvo-gateway";
    m.Channel = channel;
    m.Version = version;
    m.Published = kNow;
    m.Expires = expires;
    // Each file is a single part stored as is, so part and file share the same size and hash.
    m.Platforms["windows-amd64"].Files = {
        File{"kelvo-gateway.exe", 3, kHash, "identity", {Part{"v/" + version + "/g", 3, kHash}}},
        File{"vesk-server.exe", 3, kHash, "identity", {Part{"v/" + version + "/v", 3, kHash}}},
    };
    auto env = SignEnvelope(MarshalManifest(m), "client-test", key_.seed);
    EXPECT_TRUE(env);
    return env ? *env : "";
  }

  // A client for "<site><knobs>/<folder>" with this test's key and clock.
  Client ClientAt(const std::string& knobs) const {
    // The knobs stand before the folder, so they stay in front of every path the client appends.
    auto c = NewClient(site_->BaseURL + knobs + "/" + folder_->name(), "1.0.0");
    EXPECT_TRUE(c) << c.error().message();
    // An address that fails to parse is already recorded above; the plain Client merely lets the
    // test go on to its own checks.
    Client client = c ? *c : Client{};
    client.Keys = keys_;
    // The fixed clock makes the "?t=" query predictable, which lets tests compare whole messages
    // and targets.
    client.Now = [] { return kNow; };
    return client;
  }

  // The path without knobs or query. A test that counts requests made through a knob has to put
  // the knob in front itself.
  std::string ManifestPath() const { return "/" + folder_->name() + "/channels/stable.json"; }

  Ed25519KeyPair key_;
  KeySet keys_;
  std::string channel_file_;
};

// Checks both sides of one fetch: what the client returns, and what the site saw of the request.
TEST_F(ClientSiteTest, FetchManifestSendsTheAgreedRequest) {
  auto rel = ClientAt("").FetchManifest(Context::Background(), "stable");
  ASSERT_TRUE(rel) << rel.error().message();
  ASSERT_TRUE(rel->Manifest);
  EXPECT_EQ(rel->Manifest->Version, "2.0.0");
  EXPECT_EQ(rel->Manifest->Channel, "stable");
  EXPECT_EQ(rel->Raw, channel_file_) << "Raw must be the bytes exactly as served";

  // Requests are looked up by path alone; the query shows up only in LastTarget.
  auto seen = testutil::RequestsSeen(site_->BaseURL, ManifestPath());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Count, 1);
  EXPECT_EQ(seen->LastTarget, ManifestPath() + kNowQuery);
  EXPECT_EQ(seen->Header("User-Agent"), UserAgent("1.0.0"));
  EXPECT_EQ(seen->Header("Cache-Control"), "no-cache");
}

// Fetches the same file through four spellings of one address and lets the site's counter prove
// that they all arrived at one path.
TEST_F(ClientSiteTest, BaseAddressFormsReachTheSameChannelFile) {
  const std::string folder_url = site_->BaseURL + "/" + folder_->name();
  for (const std::string& base : {folder_url, folder_url + "/", folder_url + "///", " " + folder_url + "\t"}) {
    auto c = NewClient(base, "1.0.0");
    ASSERT_TRUE(c) << base << ": " << c.error().message();
    // The clock stays unset here. That is harmless, because the channel file has no expiry and the
    // count ignores the query.
    c->Keys = keys_;
    auto rel = c->FetchManifest(Context::Background(), "stable");
    EXPECT_TRUE(rel) << base << ": " << rel.error().message();
  }
  auto seen = testutil::RequestsSeen(site_->BaseURL, ManifestPath());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Count, 4) << "every form must request the same path, without a doubled \"/\"";
}

// Runs the redirect policy through real answers. A refusal must be an ErrNetwork error, and its
// text must name the address that was refused.
TEST_F(ClientSiteTest, Redirects) {
  // Cuts the scheme off, leaving host and port, so that a knob can redirect back to this site
  // under a scheme of the test's choice.
  const std::string host = site_->BaseURL.substr(site_->BaseURL.find("://") + 3);
  struct Case {
    std::string knobs;
    std::string want_error;  // part of the message; "" for success
  };
  // From /hops/4 the client follows to 3, 2 and 1 and refuses the step to /hops/0; the message
  // quotes that Location as received, still relative. The refused http and ftp targets are never
  // contacted, so updates.example.com need not exist.
  const Case cases[] = {
      {"/hops/1", ""},
      {"/hops/3", ""},
      {"/hops-abs/3", ""},
      {"/back", ""},
      {"/to/http/" + host, ""},
      {"/hops/4", "falha de rede: Get \"/hops/0/" + folder_->name() + "/channels/stable.json" + kNowQuery +
                      "\": redirecionamentos demais (máximo 3)"},
      {"/loop", "redirecionamentos demais (máximo 3)"},
      {"/to/http/updates.example.com",
       "falha de rede: Get \"http://updates.example.com/" + folder_->name() + "/channels/stable.json" + kNowQuery +
           "\": redirecionamento recusado para http://updates.example.com (só https)"},
      {"/to/ftp/" + host, "redirecionamento recusado para ftp://" + host + " (só https)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knobs);
    auto rel = ClientAt(c.knobs).FetchManifest(Context::Background(), "stable");
    if (c.want_error.empty()) {
      ASSERT_TRUE(rel) << rel.error().message();
      EXPECT_EQ(rel->Raw, channel_file_);
      continue;
    }
    ASSERT_FALSE(rel);
    EXPECT_TRUE(rel.error().Is(ErrNetwork)) << "a refused redirect counts as offline";
    EXPECT_FALSE(rel.error().Is(ErrInvalidUpdate));
    EXPECT_TRUE(rel.error().message().starts_with("manifesto do canal stable: falha de rede: "))
        << rel.error().message();
    EXPECT_NE(rel.error().message().find(c.want_error), std::string::npos) << rel.error().message();
  }
  // The refused fourth redirect must not be sent, which only the site's own counter can show.
  auto loop = testutil::RequestsSeen(site_->BaseURL, "/loop/" + folder_->name() + "/channels/stable.json");
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->Count, 4) << "the first request and three followed redirects";
}

// The same https redirect is tried twice, first with a default transport and then with one that
// accepts the test CA. The first failure shows that the certificate is really checked; the second
// try shows that the redirect itself is allowed.
TEST_F(ClientSiteTest, RedirectToHttpsIsFollowed) {
  const auto* tls = testutil::SharedTestTLSSite();
  if (!tls) GTEST_SKIP() << "sem site HTTPS de teste nesta plataforma";
  const std::string tls_host = tls->BaseURL.substr(tls->BaseURL.find("://") + 3);
  Client c = ClientAt("/to/https/" + tls_host);

  // Without the test CA the redirect's target fails the certificate check.
  c.HTTP = NewHttpTransport();
  auto refused = c.FetchManifest(Context::Background(), "stable");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrNetwork)) << refused.error().message();

  const testutil::TrustedTestCA ca(*tls);
  ASSERT_TRUE(ca.status()) << ca.status().error().message();
  // Where the test CA cannot be installed only the second half is skipped; the refusal above has
  // been checked by then.
  if (!ca.unsupported().empty()) GTEST_SKIP() << ca.unsupported();
  c.HTTP = NewHttpTransport(ca.TransportOptions());
  auto rel = c.FetchManifest(Context::Background(), "stable");
  ASSERT_TRUE(rel) << rel.error().message();
  EXPECT_EQ(rel->Raw, channel_file_);
}

// Tries a body of exactly the limit and one a byte longer, each with a declared length and
// chunked, so that the limit cannot depend on Content-Length alone.
TEST_F(ClientSiteTest, BodyLimits) {
  const std::string exact(static_cast<size_t>(kMaxChannelFileBytes), 'x');
  folder_->Put("exact.bin", exact);
  folder_->Put("over.bin", exact + "y");
  struct Case {
    std::string knobs, file;
    bool ok;
  };
  const Case cases[] = {
      {"", "exact.bin", true},
      {"/chunked", "exact.bin", true},
      {"", "over.bin", false},
      {"/chunked", "over.bin", false},
  };
  // get takes a complete address and ignores BaseURL, so one client serves every knob.
  const Client c = ClientAt("");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.knobs + " " + tc.file);
    auto body = c.get(Context::Background(), site_->BaseURL + tc.knobs + "/" + folder_->name() + "/" + tc.file,
                      kMaxChannelFileBytes, {});
    if (tc.ok) {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(body->size(), exact.size());
      continue;
    }
    ASSERT_FALSE(body);
    // Too long a body means a bad update, not a lost connection, so the error must be
    // ErrInvalidUpdate and must not count as offline.
    EXPECT_EQ(body.error().message(), "atualização inválida: resposta maior que 1048576 bytes");
    EXPECT_TRUE(body.error().Is(ErrInvalidUpdate));
    EXPECT_FALSE(body.error().Is(ErrNetwork));
  }
}

// The same limit seen through FetchManifest, which adds the channel to the message. The size is
// refused before the content is looked at, so a body of blanks is enough.
TEST_F(ClientSiteTest, OversizedChannelFile) {
  folder_->Put("channels/stable.json", std::string(static_cast<size_t>(kMaxChannelFileBytes) + 1, ' '));
  auto rel = ClientAt("").FetchManifest(Context::Background(), "stable");
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().message(), "manifesto do canal stable: atualização inválida: resposta maior que 1048576 bytes");
  EXPECT_TRUE(rel.error().Is(ErrInvalidUpdate));
  EXPECT_FALSE(rel.error().Is(ErrNetwork));
}

// A status other than 200 is neither a network failure nor an invalid update; the error is just
// the status and the address.
TEST_F(ClientSiteTest, StatusesOtherThan200) {
  struct Case {
    std::string knobs, want;
  };
  const Case cases[] = {
      {"/status/404", "manifesto do canal stable: resposta HTTP 404"},
      {"/status/500", "manifesto do canal stable: resposta HTTP 500"},
      {"/status/302", "manifesto do canal stable: resposta HTTP 302"},  // no Location: not followed
      {"/status/204", "manifesto do canal stable: resposta HTTP 204"},
  };
  for (const auto& c : cases) {
    auto rel = ClientAt(c.knobs).FetchManifest(Context::Background(), "stable");
    // Compares the whole message, so a "?t=" query left in the address would fail the test.
    ASSERT_FALSE(rel) << c.knobs;
    // The address it concerns follows, without the cache-defeating query.
    EXPECT_EQ(rel.error().message(), c.want + " (em " + site_->BaseURL + c.knobs + ManifestPath() + ")");
    EXPECT_FALSE(rel.error().Is(ErrNetwork)) << "a status answer is a failed check, not an offline one";
    EXPECT_FALSE(rel.error().Is(ErrInvalidUpdate));
  }
}

// Each file arrives intact with status 200 and is refused only for what it contains.
TEST_F(ClientSiteTest, ContentRejections) {
  struct Case {
    std::string name;
    std::string file;
    std::string channel;
    std::optional<KeySet> keys;
  };
  // The beta file carries a good signature and fails solely because it is served as stable. The
  // last case serves the valid file but leaves Keys unset, so the built-in keys apply and do not
  // include this test's signer.
  const Case cases[] = {
      {"not an envelope", "status 200\n", "stable", keys_},
      {"signed for another channel", ChannelFile("beta", "2.0.0"), "stable", keys_},
      {"signer not trusted by default", channel_file_, "stable", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_->Put("channels/" + c.channel + ".json", c.file);
    Client client = ClientAt("");
    client.Keys = c.keys;
    auto rel = client.FetchManifest(Context::Background(), c.channel);
    ASSERT_FALSE(rel);
    EXPECT_TRUE(rel.error().Is(ErrInvalidUpdate)) << rel.error().message();
    EXPECT_FALSE(rel.error().Is(ErrNetwork));
    EXPECT_TRUE(rel.error().message().starts_with("manifesto do canal " + c.channel + ": atualização inválida: "))
        << rel.error().message();
  }
}

// A stale file is judged by the client's clock: good up to its instant,
// then a failed check (not an offline one) that names channel and instant.
TEST_F(ClientSiteTest, ExpiredChannelFileIsRefused) {
  folder_->Put("channels/stable.json", ChannelFile("stable", "2.0.0", kNow.Add(std::chrono::hours(1))));
  Client client = ClientAt("");
  // The clock stands exactly at the expiry, which must still be accepted.
  client.Now = [] { return kNow.Add(std::chrono::hours(1)); };
  auto rel = client.FetchManifest(Context::Background(), "stable");
  ASSERT_TRUE(rel) << rel.error().message();
  EXPECT_EQ(rel->Manifest->Expires, kNow.Add(std::chrono::hours(1)));

  // One second past the expiry. Only the clock changes; the published file is the same.
  client.Now = [] { return kNow.Add(std::chrono::seconds(3601)); };
  rel = client.FetchManifest(Context::Background(), "stable");
  ASSERT_FALSE(rel);
  EXPECT_TRUE(rel.error().Is(ErrInvalidUpdate));
  EXPECT_FALSE(rel.error().Is(ErrNetwork));
  // The message gives both instants in UTC: one hour after kNow is 01:00:00, and 3601 seconds
  // after it is 01:00:01.
  EXPECT_TRUE(rel.error().message().starts_with(
      "manifesto do canal stable: atualização inválida: o arquivo do canal venceu em 2026-01-01T01:00:00Z (agora "
      "são 2026-01-01T01:00:01Z pelo relógio desta máquina)"))
      << rel.error().message();
}

// Names must match exactly, including case, and one that would climb out of the channels folder is
// turned away like any other unknown name.
TEST_F(ClientSiteTest, UnknownChannelSendsNothing) {
  for (const std::string channel : {"Stable", "", "nightly", "../stable"}) {
    auto rel = ClientAt("").FetchManifest(Context::Background(), channel);
    ASSERT_FALSE(rel) << channel;
    EXPECT_EQ(rel.error().message(), "canal desconhecido (" + Quote(channel) + ")");
    EXPECT_FALSE(rel.error().Is(ErrNetwork));
  }
  // The counter is read for the "Stable" spelling; for the other names the error text, which has
  // no manifest prefix, shows the early return.
  auto seen = testutil::RequestsSeen(site_->BaseURL, "/" + folder_->name() + "/channels/Stable.json");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Count, 0);
}

// Three ways for the transport to fail, which must all read as offline: no connection, a body cut
// short, and an answer that does not come in time.
TEST_F(ClientSiteTest, TransportFailuresAreNetworkErrors) {
  // Held until the test ends: only the manifest time-out can end that case.
  const testutil::SiteGate gate(*site_);
  struct Case {
    std::string name;
    std::string base;  // "" uses the site with `knobs`
    std::string knobs;
    Duration manifest_timeout;
    const Error* also;  // a context sentinel the error must carry, if any
  };
  // The gated case alone gets a short time-out of 100 ms, since the site will not answer it; its
  // error must also carry the deadline sentinel beside ErrNetwork.
  const Case cases[] = {
      {"connection refused", "http://127.0.0.1:1", "", std::chrono::seconds(20), nullptr},
      {"body breaks off", "", "/short/100", std::chrono::seconds(20), nullptr},
      {"first byte later than the manifest time-out", "", gate.Knob(), milliseconds(100), &ErrDeadlineExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = ClientAt(c.knobs);
    // Replaces the address after construction, so the case keeps the test's keys and clock.
    if (!c.base.empty()) client.BaseURL = c.base;
    client.ManifestTimeout = c.manifest_timeout;
    auto rel = client.FetchManifest(Context::Background(), "stable");
    ASSERT_FALSE(rel);
    EXPECT_TRUE(rel.error().Is(ErrNetwork)) << rel.error().message();
    EXPECT_FALSE(rel.error().Is(ErrInvalidUpdate));
    EXPECT_TRUE(rel.error().message().starts_with("manifesto do canal stable: falha de rede: Get \""))
        << rel.error().message();
    if (c.also) {
      EXPECT_TRUE(rel.error().Is(*c.also)) << rel.error().message();
    }
  }
}

// Taken literally, a zero time-out would have run out before the delayed answer came, so success
// shows that the default was used.
TEST_F(ClientSiteTest, ZeroManifestTimeoutMeansTheDefault) {
  Client c = ClientAt("/slow/100");
  c.ManifestTimeout = Duration(0);
  auto rel = c.FetchManifest(Context::Background(), "stable");
  EXPECT_TRUE(rel) << rel.error().message();
}

// Cancels from a second thread while the site is holding the request, and expects an error that is
// both ErrNetwork and ErrCanceled.
TEST_F(ClientSiteTest, CancellationEndsTheRequest) {
  const testutil::SiteGate gate(*site_);
  const std::string path = gate.Knob() + ManifestPath();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Written by the other thread and read only after join, so it needs no lock.
  bool arrived = false;
  // Cancelled once the site holds the request: a request in flight, not one
  // refused before it was sent.
  std::thread canceller([&, cancel = cancel] {
    arrived = testutil::WaitUntil([&] {
      auto seen = testutil::RequestsSeen(site_->BaseURL, path);
      return seen && seen->Count > 0;
    }, minutes(1));
    // Called even when the wait gave up, so that the fetch is released in either case.
    cancel();
  });
  auto rel = ClientAt(gate.Knob()).FetchManifest(ctx, "stable");
  // Must come before the first ASSERT: a failing one returns at once, and destroying a thread that
  // is still joinable ends the whole test program.
  canceller.join();
  EXPECT_TRUE(arrived) << "the site never saw " << path;
  ASSERT_FALSE(rel);
  EXPECT_TRUE(rel.error().Is(ErrNetwork)) << rel.error().message();
  EXPECT_TRUE(rel.error().Is(ErrCanceled)) << rel.error().message();
}

}  // namespace
}  // namespace kelvo::update
