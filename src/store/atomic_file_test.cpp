#include "store/atomic_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fs/file.h"
#include "platform/sys_error.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvo::store {
namespace {

using testutil::ListDir;
using testutil::ReadFileOrFail;
using testutil::TempDir;

TEST(WriteFileAtomic, CreatesAndReplaces) {
  struct Case {
    std::string before;  // empty: no file yet
    std::string data;
  };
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
    ASSERT_TRUE(WriteFileAtomic(target, c.data));
    EXPECT_EQ(ReadFileOrFail(target), c.data);
    EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{"state.json"}) << "no temporary file left";
  }
}

TEST(WriteFileAtomic, MissingFolderFailsAndCreatesNothing) {
  TempDir tmp;
  auto st = WriteFileAtomic(tmp.Join("falta/launcher.json"), "{}");
  ASSERT_FALSE(st);
  EXPECT_TRUE(platform::IsNotExist(st.error())) << st.error().message();
  EXPECT_TRUE(ListDir(tmp.path()).empty());
}

TEST(WriteFileAtomic, FailedRenameRemovesTheTemporaryFile) {
  TempDir tmp;
  // A folder in the target's place cannot be replaced by a file.
  const std::string target = tmp.Join("launcher.json");
  ASSERT_TRUE(platform::MkdirAll(target, 0750));
  testutil::WriteFileOrFail(tmp.Join("launcher.json/dentro"), "antigo");
  auto st = WriteFileAtomic(target, "novo");
  ASSERT_FALSE(st);
  EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{"launcher.json"});
  EXPECT_EQ(ReadFileOrFail(tmp.Join("launcher.json/dentro")), "antigo");
}

TEST(WriteFileAtomic, ReplacesAFileAReaderHasOpen) {
  TempDir tmp;
  const std::string target = tmp.Join("launcher.json");
  ASSERT_TRUE(WriteFileAtomic(target, "antigo"));
  // A command reading the status file holds it open while the supervisor
  // writes the next one; the write must not fail because of it.
  auto reader = platform::File::Open(target, platform::OpenMode::kRead);
  ASSERT_TRUE(reader);
  Status written;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    written = WriteFileAtomic(target, "novo");
    done = true;
  });
  // The reader reads once the new file has taken the name or, where an open
  // file cannot be replaced, once the writer holds the whole new file and
  // waits for the reader to let go.
  const auto newFileWaits = [&] {
    for (const std::string& name : ListDir(tmp.path())) {
      if (name.starts_with(".launcher.json.tmp") && testutil::TryReadFile(tmp.Join(name)).value_or("") == "novo") {
        return true;
      }
    }
    return false;
  };
  const bool met = testutil::WaitUntil([&] { return done || newFileWaits(); }, std::chrono::seconds(30));
  std::string got(16, '\0');
  auto n = reader->Read(got.data(), got.size());
  (void)reader->Close();
  writer.join();
  ASSERT_TRUE(met) << "the writer neither finished nor wrote its file";
  ASSERT_TRUE(n);
  EXPECT_EQ(got.substr(0, *n), "antigo") << "the reader sees the old file whole";
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(ReadFileOrFail(target), "novo");
  EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{"launcher.json"});
}

}  // namespace
}  // namespace kelvo::store
