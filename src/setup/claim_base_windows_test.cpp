#include <gtest/gtest.h>

#include "fs/path.h"
#include "setup/claim_base.h"
#include "support/temp_dir.h"

// Owners as Windows reports them through the handle. A folder this
// administrator made is its own (owner the Administrators group or the
// user, by the token's default), and adopted; Wine reports its one user.
namespace kelvo::svc {
namespace {

using testutil::ListDir;
using testutil::TempDir;

TEST(ClaimBaseWindows, AFolderThisAdministratorMadeIsAdopted) {
  TempDir d;
  const store::Paths p = store::PathsAt(platform::JoinPath(d.Join("pd"), "KelvoGateway"));
  ASSERT_TRUE(platform::MkdirAll(p.Data, 0755));
  auto n = platform::Node::Open(p.Base, platform::NodeUse{.rights = true});
  ASSERT_TRUE(n) << n.error().message();
  auto owner = n->Owner();
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_TRUE(IsTrustedOwner(*owner, TrustedOwners())) << *owner;
  std::string out;
  auto claimed = ClaimBase(p, ClaimOptions{.out = [&](std::string_view s) { out += s; }});
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_EQ(out, "");
  EXPECT_EQ(ListDir(p.Base), std::vector<std::string>{"data"});
  const std::vector<std::string> trusted = TrustedOwners();
  EXPECT_EQ(trusted[0], "S-1-5-18");
  EXPECT_EQ(trusted[1], "S-1-5-32-544");
}

}  // namespace
}  // namespace kelvo::svc
