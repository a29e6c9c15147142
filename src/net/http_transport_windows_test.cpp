#include <gtest/gtest.h>

#include "net/http_transport.h"

namespace kelvo::update {
namespace {

// WinHTTP trusts only the machine's root store: a CA file it was given must
// fail the request, not be ignored while the system's roots decide.
TEST(WinHttpTransport, RefusesACAFileItCannotHonour) {
  auto url = ParseURL("https://127.0.0.1:1/x");
  ASSERT_TRUE(url.has_value());
  auto got = NewHttpTransport({.CAFile = "C:\\ca.pem"})->Get(Context::Background(), {.Address = *url});
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().message().find("CAFile não é suportado pelo WinHTTP"), std::string::npos)
      << got.error().message();
}

}  // namespace
}  // namespace kelvo::update
