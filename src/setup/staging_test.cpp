/*
 * Follows one staging folder through its life on a real temporary tree: made over leftovers, used
 * to replace a version, then removed with its object. A last step checks that Make fails without
 * Base.
 */
#include "setup/staging.h"

#include <gtest/gtest.h>

#include "fs/file.h"
#include "fs/path.h"
#include "support/temp_dir.h"

namespace kelvo::svc {
namespace {

using platform::JoinPath;
using testutil::ListDir;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;

TEST(AdminStaging, MadeNewMovesAVersionInWholeAndGoesWithTheObject) {
  TempDir d;
  const store::Paths p = store::PathsAt(d.Join("KelvoGateway"));
  const std::string versions = store::VersionsDir(p);
  const std::string staging = JoinPath(p.Base, ".preinstall");
  ASSERT_TRUE(platform::MkdirAll(JoinPath(versions, "2.0.0"), 0755));
  // A file name the new version lacks, so a merge of the two folders would show up in the listing
  // below.
  WriteFileOrFail(JoinPath(versions, JoinPath("2.0.0", "velho.dll")), "velho");
  ASSERT_TRUE(platform::MkdirAll(JoinPath(staging, "deixado"), 0755));
  {
    auto s = AdminStaging::Make(p);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->path(), staging);
    EXPECT_EQ(ListDir(staging), std::vector<std::string>{}) << "made anew";

    ASSERT_TRUE(platform::MkdirAll(JoinPath(staging, "2.0.0"), 0755));
    WriteFileOrFail(JoinPath(staging, JoinPath("2.0.0", "gw.exe")), "gw");
    ASSERT_TRUE(s->MoveIntoVersions("2.0.0"));
    EXPECT_EQ(ListDir(JoinPath(versions, "2.0.0")), std::vector<std::string>{"gw.exe"}) << "the old one replaced";
    EXPECT_EQ(ReadFileOrFail(JoinPath(versions, JoinPath("2.0.0", "gw.exe"))), "gw");
    // A missing name is reported as a failure, and the object stays usable.
    EXPECT_FALSE(s->MoveIntoVersions("3.0.0")) << "nothing staged by that name";

    // Never moved, so it must vanish when s goes out of scope at the closing brace.
    WriteFileOrFail(JoinPath(staging, "sobra"), "x");
  }
  // Only versions remains: the staging folder itself is gone, not just its contents.
  EXPECT_EQ(ListDir(p.Base), std::vector<std::string>{"versions"});

  ASSERT_TRUE(platform::RemoveAll(p.Base));
  EXPECT_FALSE(AdminStaging::Make(p)) << "Base must be there";
}

}  // namespace
}  // namespace kelvo::svc
