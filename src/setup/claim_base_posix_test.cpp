/*
 * Runs ClaimBase against real file owners. A folder made by this user is adopted with its
 * contents; the same folder, given to another user, is then renamed aside and replaced by an empty
 * one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/path.h"
#include "setup/claim_base.h"
#include "support/temp_dir.h"

// Real owners on the native stand-in, where root and the installing user
// stand for SYSTEM, Administrators and the installing administrator.
namespace kelvo::svc {
namespace {

using testutil::ListDir;
using testutil::TempDir;

TEST(ClaimBasePosix, AFolderOfAnotherUserGoesAsideAndOneOfOursStays) {
  TempDir d;
  const store::Paths p = store::PathsAt(platform::JoinPath(d.Join("pd"), "KelvoGateway"));
  ASSERT_TRUE(platform::MkdirAll(p.Data, 0777));
  std::string out;
  const ClaimOptions o{.out = [&](std::string_view s) { out += s; }};
  ASSERT_TRUE(ClaimBase(p, o));
  EXPECT_EQ(out, "") << "made by this user";
  EXPECT_EQ(ListDir(p.Base), std::vector<std::string>{"data"});

  // The adoption checks above need no special rights, so only the rest is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user takes root";
  ASSERT_EQ(::chown(p.Base.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(ClaimBase(p, o));
  EXPECT_NE(out.find("(dono 65534); ela foi renomeada para " + platform::JoinPath(d.Join("pd"), "KelvoGateway.recusada-")),
            std::string::npos)
      << out;
  const std::vector<std::string> names = ListDir(d.Join("pd"));
  // The fresh Base and the folder set aside. The real clock is used here, so the aside name's time
  // is not compared.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(ListDir(p.Base), std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(::stat(p.Base.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

}  // namespace
}  // namespace kelvo::svc
