// Site files under a restrictive umask: a web server running as another
// user must be able to serve what the publisher wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fs/file.h"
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
  // umask() installs the new mask and returns the previous one, so this one call both applies and
  // saves. The mask belongs to the whole process, not to this object.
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
  const auto publish = [&](const std::string& version) {
    return std::vector<std::string>{"publish",  "--site",      site,          "--key",   key,
                                    "--channel", "stable",     "--version",   version,   "--platform",
                                    "linux-amd64", "--rollout", "10",         dir.Join("gw"), dir.Join("vk")};
  };
  const std::vector<std::string> signer = {"--site", site, "--key", key, "--channel", "stable"};
  // The command and its own options go first and the shared signer options after them, so args[0]
  // stays the command name that the failure message prints.
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  {
    // Mask 077 clears the group and other bits: a file created as 0644 would come out 0600, and a
    // folder created as 0755 would come out 0700. The key and the programs are written before this
    // scope, and the walk below runs after it.
    ScopedUmask restrictive(077);
    // The order matters: 2.0.0 has to follow 1.0.0 so that the rollback has an earlier version to
    // return to.
    for (const std::vector<std::string>& args :
         {publish("1.0.0"), with({"rollout", "--percent", "40"}, signer), publish("2.0.0"),
          with({"rollback", "--to", "1.0.0"}, signer), with({"resign", "--expires", "30d"}, signer)}) {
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
  // The recursive iterator yields what lies below the site folder but not the folder itself, so
  // its mode is checked apart.
  EXPECT_EQ(fs::status(platform::ToFsPath(site)).permissions() & fs::perms::all, fs::perms(0755));
  // Three entries are shared and each version adds five: 3 + 2 * 5 = 13. The count also keeps the
  // loop from passing on an empty site.
  EXPECT_EQ(checked, 13) << "channels/, channels/stable.json, v/, and for each version its folder, release.json, "
                           "the platform and two parts";
}

// The system's errors reach the publisher in Portuguese, after the file
// they concern.
TEST(ReleaseSitePosix, SystemErrorsArePortugueseAndNameTheFile) {
  TempDir dir;
  const std::string key = dir.Join("k"), site = dir.Join("site"), notFolder = dir.Join("file");
  ASSERT_TRUE(Keygen(key, "team-1").has_value());
  WriteFileOrFail(dir.Join("vk"), testutil::ProgramImage("linux-amd64", "vesk"));
  WriteFileOrFail(notFolder, "x");
  ASSERT_TRUE(platform::MkdirAll(site, 0755));
  // A regular file stands where list needs a folder. The publish cases write to other-site, so
  // this does not disturb them.
  WriteFileOrFail(platform::JoinPath(site, "v"), "not the versions' folder");
  const auto publish = [&](const std::string& gateway) {
    return std::vector<std::string>{"publish",  "--site",    dir.Join("other-site"), "--key",      key,
                                    "--channel", "stable",   "--version",            "1.0.0",      "--platform",
                                    "linux-amd64", gateway,  dir.Join("vk")};
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {publish(platform::JoinPath(notFolder, "gw")), platform::JoinPath(notFolder, "gw") + ": não é uma pasta\n"},
      {publish(dir.Join("missing")), dir.Join("missing") + ": arquivo ou pasta não encontrado\n"},
      {{"list", "--site", site}, platform::JoinPath(site, "v") + ": não é uma pasta\n"},
  };
  for (const Case& c : cases) {
    ToolOutput io;
    EXPECT_EQ(RunTool(c.args, &io), 1) << c.args[0];
    // The whole text is compared, so nothing may come before the path and the final newline must
    // be there.
    EXPECT_EQ(io.err, c.err);
  }
}

}  // namespace
}  // namespace kelvo::release
