// The body pieces handed to callers while a response arrives, through the
// platform's transport and through Client::get; natively over libcurl, under
// Wine over WinHTTP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/http_transport.h"
#include "release/errors.h"
#include "site/client.h"
#include "support/update_site.h"

namespace kelvo::update {
namespace {

// The two halves differ, so a cut or a swap shows: the first 1500 bytes must hold 1000 'a' and 500
// 'b'.
const std::string kFull = std::string(1000, 'a') + std::string(1000, 'b');

// Puts kFull in the test's own folder on the site. The knobs in an address make the site answer
// that same file in a particular way, such as with another status or a redirect.
class BodyPiecesTest : public testutil::SiteFolderTest {
 protected:
  void SetUp() override {
    SiteFolderTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked before the
    // folder is used.
    if (IsSkipped()) return;
    folder_->Put("data.bin", kFull);
  }
  // "<site><knobs>/<folder>/data.bin"
  std::string At(const std::string& knobs) const {
    return site_->BaseURL + knobs + "/" + folder_->name() + "/data.bin";
  }
};

// The transport neither follows redirects nor judges statuses, so every answer counts here. The
// test fixes no expected text: the joined pieces must equal whatever body the transport kept.
TEST_F(BodyPiecesTest, TransportPiecesMakeUpExactlyTheKeptBody) {
  struct Case {
    std::string name, knobs;
    int64_t limit;
  };
  // Limits on both sides of the 2000-byte body: 1001 cuts one byte into the second half, and 0
  // leaves nothing to deliver.
  const Case cases[] = {
      {"whole body", "", 5000},
      {"cut at the limit", "", 1500},
      {"undeclared length cut at the limit", "/chunked", 1001},
      {"other status", "/status/404", 3},
      {"redirect", "/hops/1", 5000},
      {"body that breaks off", "/short/700", 5000},
      {"nothing wanted", "", 0},
  };
  auto transport = NewHttpTransport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto address = ParseURL(At(c.knobs));
    ASSERT_TRUE(address);
    std::string joined;
    std::vector<int> statuses;
    HttpRequest req{.Address = *address, .BodyLimit = [&](int) { return c.limit; }};
    req.OnBody = [&](int status, std::string_view piece) {
      EXPECT_FALSE(piece.empty());
      joined.append(piece);
      statuses.push_back(status);
    };
    auto resp = transport->Get(Context::Background(), req);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(joined, resp->Body);
    for (int s : statuses) EXPECT_EQ(s, resp->Status);
  }
}

// Unlike the bare transport, the client must keep the bodies of redirects and error statuses from
// the callback.
TEST_F(BodyPiecesTest, ClientGivesOnlyTheFinalBody) {
  auto client = NewClient(site_->BaseURL, "1.0.0");
  ASSERT_TRUE(client) << client.error().message();
  struct Case {
    std::string name, knobs;
    int64_t limit;
    std::string pieces;  // what the callback sees in all
    std::string error;   // "" when the call succeeds
  };
  // The client asks the transport for limit + 1 bytes, hence 1501 pieces' bytes for a limit of
  // 1500.
  const Case cases[] = {
      {"direct", "", 2000, kFull, ""},
      {"after redirects", "/hops/2", 2000, kFull, ""},
      {"other status", "/status/404", 2000, "", "resposta HTTP 404"},
      // The piece over the limit still arrives; the call refuses the body.
      {"longer than the limit", "", 1500, kFull.substr(0, 1501), "resposta maior que 1500 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string joined;
    auto body = client->get(Context::Background(), At(c.knobs), c.limit, {},
                            [&](std::string_view piece) { joined.append(piece); });
    // Checked before the outcome, since a refused body has already been handed out in pieces.
    EXPECT_EQ(joined, c.pieces);
    if (c.error.empty()) {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(*body, c.pieces);
    } else {
      ASSERT_FALSE(body);
      EXPECT_NE(body.error().message().find(c.error), std::string::npos) << body.error().message();
    }
  }
}

}  // namespace
}  // namespace kelvo::update
