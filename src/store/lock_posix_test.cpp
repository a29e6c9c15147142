/*
 * Checks the lock between real processes, and the mode of the lock file. A forked child tries the
 * lock and reports the outcome through its exit status.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/lock.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

// Exit status of a child process that tries the lock: 0 taken, 1 refused as
// already running, 2 any other failure.
int TryLockInChild(const std::string& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto r = lockInstance(folder);
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(r ? 0 : (r.error().Is(ErrAlreadyRunning) ? 1 : 2));
  }
  int status = 0;
  // Waiting matters beyond the status: the child inherits the parent's open lock file, and a flock
  // lasts until the last copy of the descriptor is closed, so Release could not free it while the
  // child lived.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LockInstancePosix, AnotherProcessIsRefusedWhileTheLockIsHeld) {
  testutil::TempDir dir;
  auto held = lockInstance(dir.path());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(TryLockInChild(dir.path()), 1);
  held->Release();
  EXPECT_EQ(TryLockInChild(dir.path()), 0);
}

TEST(LockInstancePosix, LockFileIsReadableAndWritableByItsOwner) {
  testutil::TempDir dir;
  // A fixed umask makes the result predictable (0644 & ~022 is 0644); it is restored before the
  // assertions so that a failure cannot leave it changed.
  const mode_t saved = umask(022);
  auto held = lockInstance(dir.path());
  umask(saved);
  ASSERT_TRUE(held.has_value());
  struct stat st {};
  ASSERT_EQ(stat(dir.Join(".launcher.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace kelvo::launcher
