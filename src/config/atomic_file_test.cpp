/*
 * Checks that WriteFileAtomic leaves either the complete new content or the old state, and no
 * temporary file in the folder in any case. Each test works in its own temporary folder and lists
 * it afterwards, since a leftover would show up beside the target.
 */
#include "config/atomic_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/file.h"
#include "platform/sys_error.h"
#include "support/temp_dir.h"

namespace kelvo::config {
namespace {

using testutil::ListDir;
using testutil::ReadFileOrFail;
using testutil::TempDir;

TEST(WriteFileAtomic, CreatesAndReplaces) {
  struct Case {
    std::string before;  // empty: no file yet
    std::string data;
  };
  // The long old text would leave a tail behind if the file were overwritten in place. The last
  // row gives its length, 7, because the NUL would otherwise end the string after "bin"; its
  // "\r\n" would reveal text-mode translation.
  const Case cases[] = {
      {"", "1\n"},
      {"", ""},
      {"conteúdo antigo, mais longo que o novo", "novo"},
      {"x", std::string("bin\0\xff\r\n", 7)},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string target = tmp.Join("state.json");
    if (!c.before.empty()) testutil::WriteFileOrFail(target, c.before);
    ASSERT_TRUE(WriteFileAtomic(target, c.data, 0644));
    EXPECT_EQ(ReadFileOrFail(target), c.data);
    EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{"state.json"}) << "no temporary file left";
  }
}

TEST(WriteFileAtomic, MissingFolderFailsAndCreatesNothing) {
  TempDir tmp;
  auto st = WriteFileAtomic(tmp.Join("falta/launcher.json"), "{}", 0644);
  ASSERT_FALSE(st);
  // The cause has to survive in the error, so callers can tell a missing folder from other
  // failures.
  EXPECT_TRUE(platform::IsNotExist(st.error())) << st.error().message();
  EXPECT_TRUE(ListDir(tmp.path()).empty());
}

TEST(WriteFileAtomic, FailedRenameRemovesTheTemporaryFile) {
  TempDir tmp;
  // A folder in the target's place cannot be replaced by a file.
  const std::string target = tmp.Join("launcher.json");
  ASSERT_TRUE(platform::MkdirAll(target, 0750));
  testutil::WriteFileOrFail(tmp.Join("launcher.json/dentro"), "antigo");
  auto st = WriteFileAtomic(target, "novo", 0644);
  ASSERT_FALSE(st);
  EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{"launcher.json"});
  EXPECT_EQ(ReadFileOrFail(tmp.Join("launcher.json/dentro")), "antigo");
}

TEST(WriteFileAtomic, ReplacesAFileAReaderHasOpen) {
  TempDir tmp;
  const std::string target = tmp.Join("launcher.json");
  ASSERT_TRUE(WriteFileAtomic(target, "antigo", 0644));
  // A command reading the status file holds it open for a moment while the
  // supervisor writes the next one; the write must not fail because of it.
  auto reader = platform::File::Open(target, platform::OpenMode::kRead);
  ASSERT_TRUE(reader);
  Status written;
  // Runs on its own thread because the write may have to wait until the reader closes; on this
  // thread it could then never finish.
  std::thread writer([&] { written = WriteFileAtomic(target, "novo", 0644); });
  // Gives the writer time to meet the open file before the read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string got(16, '\0');
  auto n = reader->Read(got.data(), got.size());
  ASSERT_TRUE(n);
  EXPECT_EQ(got.substr(0, *n), "antigo") << "the reader sees the old file whole";
  (void)reader->Close();
  // `written` belongs to the writer thread until this join; reading it earlier would be a data
  // race.
  writer.join();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(ReadFileOrFail(target), "novo");
  EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{"launcher.json"});
}

}  // namespace
}  // namespace kelvo::config
