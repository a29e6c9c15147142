#include "net/url.h"

#include <gtest/gtest.h>

namespace kelvo::update {
namespace {

TEST(URLParse, Components) {
  struct Case {
    std::string in;
    std::string scheme, opaque, user, host, path, raw_query, fragment;
    std::string hostname, port;
  };
  const Case cases[] = {
      {"https://updates.example.com/gateway", "https", "", "", "updates.example.com", "/gateway", "", "", "updates.example.com", ""},
      {"HTTPS://Example.COM:8443/a?x=1#top", "HTTPS", "", "", "Example.COM:8443", "/a", "x=1", "top", "Example.COM", "8443"},
      {"http://[::1]:9000/c", "http", "", "", "[::1]:9000", "/c", "", "", "::1", "9000"},
      {"http://[::1]/c", "http", "", "", "[::1]", "/c", "", "", "::1", ""},
      {"http://[fe80::1%25en0]:8080/", "http", "", "", "[fe80::1%en0]:8080", "/", "", "", "fe80::1%en0", "8080"},
      {"http://user:pa%20ss@host/", "http", "", "user:pa%20ss", "host", "/", "", "", "host", ""},
      {"http://j@ne:pw@host", "http", "", "j%40ne:pw", "host", "", "", "", "host", ""},
      {"http://host:/p", "http", "", "", "host:", "/p", "", "", "host", ""},
      {"mailto:someone@example.com", "mailto", "someone@example.com", "", "", "", "", "", "", ""},
      {"https:host", "https", "host", "", "", "", "", "", "", ""},
      {"http:host/x?q=1", "http", "host/x", "", "", "", "q=1", "", "", ""},
      {"//other.example/p", "", "", "", "other.example", "/p", "", "", "other.example", ""},
      {"/a/b%20c?d=%20", "", "", "", "", "/a/b c", "d=%20", "", "", ""},
      {"../x", "", "", "", "", "../x", "", "", "", ""},
      {"?q", "", "", "", "", "", "q", "", "", ""},
      {"#frag%20x", "", "", "", "", "", "", "frag x", "", ""},
      {"", "", "", "", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->Scheme, c.scheme);
    EXPECT_EQ(u->Opaque, c.opaque);
    EXPECT_EQ(u->User ? u->User->String() : "", c.user);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Path, c.path);
    EXPECT_EQ(u->RawQuery, c.raw_query);
    EXPECT_EQ(u->Fragment, c.fragment);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
  }
}

TEST(URLParse, UserInformationIsDecoded) {
  auto u = ParseURL("https://a%3Ab:c%40d@host/");
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->User);
  EXPECT_EQ(u->User->Username, "a:b");
  EXPECT_EQ(u->User->Password, "c@d");
  EXPECT_TRUE(u->User->PasswordSet);
  auto only_name = ParseURL("https://someone@host/");
  ASSERT_TRUE(only_name && only_name->User);
  EXPECT_FALSE(only_name->User->PasswordSet);
}

TEST(URLParse, Errors) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://host:port/", R"(parse "http://host:port/": invalid port ":port" after host)"},
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"http://%41.com/", R"(parse "http://%41.com/": invalid URL escape "%41")"},
      {"http://x/\n", R"(parse "http://x/\n": net/url: invalid control character in URL)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1a:b/c", R"(parse "1a:b/c": first path segment in URL cannot contain colon)"},
      {"http://a<b@host/", R"(parse "http://a<b@host/": net/url: invalid userinfo)"},
      {"http://x/#a%zz", R"(parse "http://x/#a%zz": invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().message(), c.want);
  }
}

TEST(URLString, WritesCanonicalForm) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"https://updates.example.com/gateway", "https://updates.example.com/gateway"},
      {"HTTPS://Example.com", "HTTPS://Example.com"},
      {"http://[fe80::1%25en0]:8080/", "http://[fe80::1%25en0]:8080/"},
      {"http://host/file%20one%26two", "http://host/file%20one%26two"},
      {"http://host/a b", "http://host/a%20b"},
      {"http://host/caf\xc3\xa9", "http://host/caf%C3%A9"},
      {"http://j@ne:pw@host", "http://j%40ne:pw@host"},
      {"http://host/?", "http://host/?"},
      {"http://host/p?q=a b#f g", "http://host/p?q=a b#f%20g"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"file:///tmp/x", "file:///tmp/x"},
      {"http:/rooted", "http:/rooted"},
      {"/a/b", "/a/b"},
      {"./a:b", "./a:b"},
      {"*", "*"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->String(), c.want) << c.in;
  }
}

TEST(URLString, RequestURI) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://host", "/"},
      {"http://host/channels/stable.json?t=17", "/channels/stable.json?t=17"},
      {"http://host/a%2Fb", "/a%2Fb"},
      {"http://host/p?", "/p?"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ(u->RequestURI(), c.want) << c.in;
  }
}

// The examples of RFC 3986 section 5.4, normal and abnormal, plus the
// shapes a redirect from the update site takes.
TEST(URLResolve, ReferenceExamples) {
  struct Case {
    std::string base, ref, want;
  };
  const std::string b = "http://a/b/c/d;p?q";
  const Case cases[] = {
      {b, "g:h", "g:h"},
      {b, "g", "http://a/b/c/g"},
      {b, "./g", "http://a/b/c/g"},
      {b, "g/", "http://a/b/c/g/"},
      {b, "/g", "http://a/g"},
      {b, "//g", "http://g"},
      {b, "?y", "http://a/b/c/d;p?y"},
      {b, "g?y", "http://a/b/c/g?y"},
      {b, "#s", "http://a/b/c/d;p?q#s"},
      {b, "g#s", "http://a/b/c/g#s"},
      {b, "g?y#s", "http://a/b/c/g?y#s"},
      {b, ";x", "http://a/b/c/;x"},
      {b, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {b, "", "http://a/b/c/d;p?q"},
      {b, ".", "http://a/b/c/"},
      {b, "./", "http://a/b/c/"},
      {b, "..", "http://a/b/"},
      {b, "../", "http://a/b/"},
      {b, "../g", "http://a/b/g"},
      {b, "../..", "http://a/"},
      {b, "../../", "http://a/"},
      {b, "../../g", "http://a/g"},
      {b, "../../../g", "http://a/g"},
      {b, "../../../../g", "http://a/g"},
      {b, "/./g", "http://a/g"},
      {b, "/../g", "http://a/g"},
      {b, "g.", "http://a/b/c/g."},
      {b, ".g", "http://a/b/c/.g"},
      {b, "g..", "http://a/b/c/g.."},
      {b, "..g", "http://a/b/c/..g"},
      {b, "./../g", "http://a/b/g"},
      {b, "./g/.", "http://a/b/c/g/"},
      {b, "g/./h", "http://a/b/c/g/h"},
      {b, "g/../h", "http://a/b/c/h"},
      {b, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {b, "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b//c/d", "../..", "http://a/b/"},
      {"https://127.0.0.1:8443/gw/channels/stable.json?t=5", "/moved/stable.json", "https://127.0.0.1:8443/moved/stable.json"},
      {"https://127.0.0.1:8443/gw/channels/stable.json?t=5", "next?t=6", "https://127.0.0.1:8443/gw/channels/next?t=6"},
      {"http://127.0.0.1:80/x", "https://[::1]:9/y/../z", "https://[::1]:9/z"},
      {"http://127.0.0.1/x", "//example.com/p", "http://example.com/p"},
      {"https://host/a/b", "HTTP://Other/c", "HTTP://Other/c"},
  };
  for (const auto& c : cases) {
    auto base = ParseURL(c.base);
    auto ref = ParseURL(c.ref);
    ASSERT_TRUE(base && ref) << c.base << " + " << c.ref;
    EXPECT_EQ(ResolveReference(*base, *ref).String(), c.want) << c.base << " + " << c.ref;
  }
}

}  // namespace
}  // namespace kelvo::update
