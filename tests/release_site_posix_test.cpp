// Site files under a restrictive umask: a web server running as another
// user must be able to serve what the publisher wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fs/path.h"
#include "kelvo-release/cli.h"
#include "kelvo-release/key_file.h"
#include "support/program_image.h"
#include "support/temp_dir.h"

namespace kelvo::release {
namespace {

using testutil::TempDir;
using testutil::WriteFileOrFail;

// Restores the process's umask when it goes.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST(ReleaseSitePosix, FilesAre0644AndFoldersAre0755WhateverTheUmask) {
  TempDir dir;
  const std::string key = dir.Join("k"), site = dir.Join("site");
  ASSERT_TRUE(Keygen(key, "team-1").has_value());
  WriteFileOrFail(dir.Join("gw"), testutil::ProgramImage("linux-amd64", "gateway"));
  WriteFileOrFail(dir.Join("vk"), testutil::ProgramImage("linux-amd64", "vesk"));
  {
    ScopedUmask restrictive(077);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"publish", "--site", site, "--key", key, "--channel", "stable", "--version",
                                   "1.0.0", "--platform", "linux-amd64", "--rollout", "10", dir.Join("gw"),
                                   dir.Join("vk")},
          std::vector<std::string>{"rollout", "--site", site, "--key", key, "--channel", "stable", "--percent", "40"}}) {
      ToolOutput io;
      ASSERT_EQ(RunTool(args, &io), 0) << args[0] << ": " << io.err;
    }
  }
  namespace fs = std::filesystem;
  int checked = 0;
  for (fs::recursive_directory_iterator it(platform::ToFsPath(site)), end; it != end; ++it) {
    const fs::perms want = it->is_directory() ? fs::perms(0755) : fs::perms(0644);
    EXPECT_EQ(it->status().permissions() & fs::perms::all, want) << it->path();
    ++checked;
  }
  EXPECT_EQ(fs::status(platform::ToFsPath(site)).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(checked, 8) << "channels/, channels/stable.json, v/, v/1.0.0/, release.json, the platform, two parts";
}

}  // namespace
}  // namespace kelvo::release
