/*
 * Exercises the instance lock inside a single process, which works because two opens of the lock
 * file conflict with each other. The tests follow the lock through release, move and destruction,
 * then look at the file it leaves and at a failure that has nothing to do with locking.
 */
#include "store/lock.h"

#include <gtest/gtest.h>

#include "fs/path.h"
#include "platform/sys_error.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

using testutil::ListDir;
using testutil::ReadFileOrFail;

TEST(LockInstance, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  testutil::TempDir dir;
  auto first = lockInstance(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(first->held());

  auto second = lockInstance(dir.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(ErrAlreadyRunning));
  EXPECT_EQ(second.error().message(), "outro lançador já está rodando nesta base");

  // The refused second attempt must not have disturbed the first lock, and after this release the
  // same folder can be locked again.
  first->Release();
  EXPECT_FALSE(first->held());
  auto third = lockInstance(dir.path());
  ASSERT_TRUE(third.has_value()) << third.error().message();
}

TEST(LockInstance, EndingTheHolderFreesTheLock) {
  testutil::TempDir dir;
  {
    auto held = lockInstance(dir.path());
    ASSERT_TRUE(held.has_value());
    // The lock must follow the move instead of being freed by it; from here `moved` keeps it until
    // the block ends.
    InstanceLock moved = std::move(*held);
    EXPECT_FALSE(lockInstance(dir.path()).has_value());
  }
  EXPECT_TRUE(lockInstance(dir.path()).has_value());
}

TEST(LockInstance, LockFileIsCreatedEmptyAndKept) {
  testutil::TempDir dir;
  {
    auto held = lockInstance(dir.path());
    ASSERT_TRUE(held.has_value());
  }
  // The file outlives the lock, so its presence alone says nothing about a running launcher.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{".launcher.lock"});
  EXPECT_EQ(ReadFileOrFail(dir.Join(".launcher.lock")), "");
}

TEST(LockInstance, MissingFolderIsAnOrdinaryError) {
  testutil::TempDir dir;
  // "versions" does not exist in the new folder, so the open fails before any locking, and the
  // cause must stay recognisable to the caller.
  auto r = lockInstance(dir.Join("versions"));
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().Is(ErrAlreadyRunning));
  EXPECT_TRUE(platform::IsNotExist(r.error())) << r.error().message();
}

}  // namespace
}  // namespace kelvo::launcher
