/*
 * Checks which update addresses ValidateBaseURL takes, the form NormalBaseURL gives them and how
 * refusals are worded. ValidateBaseURL works in a fixed order: parsing, overall form, bracketed
 * host, port, then scheme, so an input meant for a later check has to pass the earlier ones. The
 * last two tests call isLoopbackHost and allowedURL directly, on input that has not been through
 * ValidateBaseURL.
 */
#include "net/base_url.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::update {
namespace {

TEST(BaseURL, Accepted) {
  struct Case {
    std::string in, normal;
  };
  // The tab and no-break space row trims one byte and then two. The scheme is lowered but the host
  // keeps its case, "///" loses all three slashes, and a lone "#" passes because its fragment is
  // empty and is not written back.
  const Case cases[] = {
      {"https://updates.example.com", "https://updates.example.com"},
      {"  https://updates.example.com/kelvo/  ", "https://updates.example.com/kelvo"},
      {"\t\xC2\xA0https://example.com\n", "https://example.com"},
      {"https://example.com///", "https://example.com"},
      {"HTTPS://Example.COM:8443/a/b", "https://Example.COM:8443/a/b"},
      {"https://example.com/a%20b", "https://example.com/a%20b"},
      {"https://example.com/#", "https://example.com"},
      {"http://localhost", "http://localhost"},
      {"http://LocalHost:8080/site", "http://LocalHost:8080/site"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:1234/", "http://127.0.0.1:1234"},
      {"http://127.255.3.4:80", "http://127.255.3.4:80"},
      {"http://[::1]", "http://[::1]"},
      {"http://[::1]:9000/x", "http://[::1]:9000/x"},
      {"Http://localhost", "http://localhost"},
      {"https://[2001:db8::1]:443", "https://[2001:db8::1]:443"},
      {"https://[fe80::1%25eth0]/", "https://[fe80::1%25eth0]"},
      {"http://127.0.0.1:65535", "http://127.0.0.1:65535"},
      {"https://example.com:0", "https://example.com:0"},
  };
  for (const auto& c : cases) {
    auto u = ValidateBaseURL(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().message();
    EXPECT_EQ(NormalBaseURL(*u), c.normal) << c.in;
    // The stored form is accepted again, as the same address.
    auto again = ValidateBaseURL(c.normal);
    ASSERT_TRUE(again) << c.normal << ": " << again.error().message();
    EXPECT_EQ(NormalBaseURL(*again), c.normal);
  }
}

TEST(BaseURL, RejectedForm) {
  const std::string cases[] = {
      "https://user@example.com",
      "https://user:pw@example.com/",
      "https://example.com/?x=1",
      "https://example.com?",
      "https://example.com/#frag",
      "https:example.com",
      "https:///path",
      "/just/a/path",
      "example.com",
      "",
      "   ",
  };
  for (const auto& in : cases) {
    auto u = ValidateBaseURL(in);
    ASSERT_FALSE(u) << in;
    // The message quotes the text as given rather than the trimmed one, so the row of blanks shows
    // up with its blanks.
    EXPECT_EQ(u.error().message(),
              "endereço de atualização inválido (\"" + in + "\"): use https://host[/caminho]")
        << in;
  }
}

// Addresses the parser takes but that must not be stored: the stored form of
// each would be refused or read differently at the next start.
TEST(BaseURL, RejectedHostOrPort) {
  struct Case {
    std::string in, reason;
  };
  const std::string bracket = "entre colchetes só um endereço IPv6";
  const std::string port = "porta fora de 0 a 65535";
  // Port 65536 has five digits and fails on its value, while 000000 is worth 0 but fails for
  // having six digits. Length is tested before the digits are added up, so the twenty-digit port
  // cannot overflow the sum.
  const Case cases[] = {
      {"httpS://[%25\xD3]", bracket},
      {"https://[example.com]", bracket},
      {"https://[127.0.0.1]", bracket},
      {"https://[::1%25]", bracket},
      {"https://[fe80::1%25e\xC3\xA7]", bracket},
      {"https://[fe80::1%25a+b]", bracket},
      {"http://127.0.0.1:65536/", port},
      {"https://example.com:99999", port},
      {"http://127.0.0.1:12345678901234567890", port},
      {"https://example.com:000000", port},
  };
  for (const auto& c : cases) {
    auto u = ValidateBaseURL(c.in);
    ASSERT_FALSE(u) << c.in << " gave " << NormalBaseURL(*u);
    EXPECT_EQ(u.error().message().find("endereço de atualização inválido"), 0u) << c.in;
    EXPECT_NE(u.error().message().find(c.reason), std::string::npos) << c.in << ": " << u.error().message();
  }
}

TEST(BaseURL, RejectedScheme) {
  const std::string cases[] = {
      "http://example.com",     "http://10.0.0.1",       "http://128.0.0.1",
      "http://[::2]",           "http://127.1",          "http://127.000.0.1",
      "http://localhost.",      "http://localhost.example.com",
      "ftp://example.com",      "file://host/x",         "ws://localhost",
      " http://example.com ",
  };
  for (const auto& in : cases) {
    auto u = ValidateBaseURL(in);
    ASSERT_FALSE(u) << in;
    EXPECT_EQ(u.error().message(),
              "endereço de atualização precisa ser https (http só em loopback): \"" + in + "\"");
  }
}

// The missing closing bracket makes ParseURL fail, so CheckAddress is not reached and the message
// carries the parser's reason instead of the quoted address.
TEST(BaseURL, UnparsableWrapsTheParseError) {
  auto u = ValidateBaseURL("http://[::1");
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().message().starts_with("endereço de atualização inválido: ")) << u.error().message();
  ASSERT_EQ(u.error().causes().size(), 1u);
  EXPECT_EQ(u.error().message(), "endereço de atualização inválido: " + u.error().causes()[0].message());
}

TEST(BaseURL, LoopbackHosts) {
  struct Case {
    std::string host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LOCALHOST", true},
      {"lOcAlHoSt", true},
      {"127.0.0.1", true},
      {"127.0.0.0", true},
      {"127.255.255.255", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:7f00:1", true},
      {"::", false},
      {"::2", false},
      {"1::", false},
      {"::1%lo", false},
      {"[::1]", false},
      {"0:0:0:0:0:0:0:0:1", false},
      {"0:0:0:0:0:0:0::1", false},
      {"::127.0.0.1", false},
      {"::ffff:128.0.0.1", false},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"127.0.0", false},
      {"127.0.0.1.", false},
      {"127.0.0.256", false},
      {"0127.0.0.1", false},
      {"127.0.0.01", false},
      {"local", false},
      {"localhost.localdomain", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(BaseURL, AllowedURLComparesSchemeIgnoringCase) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // The fe80 row is refused because the IPv6 parser takes no zone, and the address is not loopback
  // anyway.
  const Case cases[] = {
      {"HTTPS://example.com/x", true}, {"hTtP://127.0.0.1:5/", true}, {"http://example.com", false},
      {"gopher://localhost", false},   {"http://[::1]:80", true},      {"http://[fe80::1%25en0]", false},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(allowedURL(*u), c.allowed) << c.url;
  }
}

}  // namespace
}  // namespace kelvo::update
