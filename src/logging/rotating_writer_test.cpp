/*
 * Drives RotatingWriter against real files in a temporary folder and checks the names and contents
 * left behind. Limits of a few bytes let one record fill a file, so the rotations can be counted
 * by hand. The tests close the writer before they read contents back.
 */
#include "logging/rotating_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "fs/file.h"
#include "fs/path.h"
#include "support/temp_dir.h"

namespace kelvo::logging {
namespace {

using testutil::ListDir;
using testutil::ReadFileOrFail;
using testutil::WriteFileOrFail;

class RotatingWriterTest : public ::testing::Test {
 protected:
  std::string Log() const { return dir_.Join("launcher.log"); }
  std::string Old(int n) const { return Log() + "." + std::to_string(n); }
  int64_t SizeOf(const std::string& path) const {
    return static_cast<int64_t>(std::filesystem::file_size(platform::ToFsPath(path)));
  }

  // Gives null after a failed open. The EXPECT here does not stop the test, so each caller must
  // assert the pointer before using it.
  std::unique_ptr<RotatingWriter> Open(int64_t max, int keep) {
    auto w = NewRotatingWriter(Log(), max, keep);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().message());
    return w ? std::move(*w) : nullptr;
  }

  static void WriteOk(RotatingWriter& w, std::string_view data) {
    auto r = w.Write(data);
    // The message is evaluated only when the check fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(r.err.has_value()) << r.err->message();
    EXPECT_EQ(r.n, data.size());
  }

  testutil::TempDir dir_;
};

TEST_F(RotatingWriterTest, RecordThatWouldPassTheLimitGoesToAFreshFile) {
  WriteFileOrFail(Log(), "");
  // Sets the length without writing the bytes. 10485700 + 100 = 10485800 is over the limit of
  // 10485760, so the record must rotate.
  std::filesystem::resize_file(platform::ToFsPath(Log()), 10485700);
  auto w = Open(kMaxLogSize, kKeepLogs);
  ASSERT_TRUE(w);
  const std::string record(100, 'r');
  WriteOk(*w, record);
  ASSERT_TRUE(w->Close());
  EXPECT_EQ(SizeOf(Old(1)), 10485700);
  EXPECT_EQ(ReadFileOrFail(Log()), record);
}

TEST_F(RotatingWriterTest, RecordThatExactlyReachesTheLimitStaysInTheFile) {
  // The 5 bytes already there count from the opening on: 5 + 5 = 10 is not more than 10, so
  // nothing rotates.
  WriteFileOrFail(Log(), "12345");
  auto w = Open(10, 5);
  ASSERT_TRUE(w);
  WriteOk(*w, "67890");
  ASSERT_TRUE(w->Close());
  EXPECT_EQ(ReadFileOrFail(Log()), "1234567890");
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"launcher.log"});
}

TEST_F(RotatingWriterTest, OversizedRecordGoesWholeIntoAnEmptyFile) {
  auto w = Open(kMaxLogSize, kKeepLogs);
  ASSERT_TRUE(w);
  const std::string big(static_cast<size_t>(kMaxLogSize) + 1, 'b');
  WriteOk(*w, big);
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"launcher.log"}) << "no rotation for an empty file";
  // The file is now over the limit, so even a short record moves it aside.
  WriteOk(*w, "next\n");
  ASSERT_TRUE(w->Close());
  EXPECT_EQ(SizeOf(Old(1)), kMaxLogSize + 1);
  EXPECT_EQ(ReadFileOrFail(Log()), "next\n");
}

TEST_F(RotatingWriterTest, SixRotationsKeepTheFiveNewestOldFiles) {
  auto w = Open(4, 5);
  ASSERT_TRUE(w);
  // Every record fills the limit, so each one after the first rotates.
  for (int i = 0; i <= 6; ++i) WriteOk(*w, "rec" + std::to_string(i));
  ASSERT_TRUE(w->Close());
  EXPECT_EQ(ReadFileOrFail(Log()), "rec6");
  // Seven records make six rotations: .1 holds rec5 and .5 holds rec1, while rec0 was dropped by
  // the last one.
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(ReadFileOrFail(Old(n)), "rec" + std::to_string(6 - n)) << n;
  EXPECT_EQ(ListDir(dir_.path()).size(), 6u) << "rec0 is gone and no launcher.log.6 exists";
}

TEST_F(RotatingWriterTest, LogDeletedByHandIsStartedAgainAtRotation) {
  auto w = Open(4, 5);
  ASSERT_TRUE(w);
  WriteOk(*w, "aaaa");
  // The next write still rotates, because size_ says 4, but finds nothing to rename. That is why
  // no launcher.log.1 appears.
  ASSERT_TRUE(platform::RemoveFile(Log()));
  WriteOk(*w, "bbbb");
  ASSERT_TRUE(w->Close());
  EXPECT_EQ(ReadFileOrFail(Log()), "bbbb");
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"launcher.log"});
}

TEST_F(RotatingWriterTest, FailedRotationLosesTheRecordAndIsRetriedOnTheNext) {
  auto w = Open(4, 1);
  ASSERT_TRUE(w);
  WriteOk(*w, "aaaa");
  // A folder where the old file must go makes the rename fail.
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(Old(1), "x"), 0755));
  // The rotation fails before any byte is written, so the count is 0 and "aaaa" stays under the
  // current name.
  auto lost = w->Write("bbbb");
  EXPECT_TRUE(lost.err.has_value());
  EXPECT_EQ(lost.n, 0u);
  ASSERT_TRUE(platform::RemoveAll(Old(1)));
  // Finds no open file and rotates again, which now moves "aaaa" to .1.
  WriteOk(*w, "cccc");
  ASSERT_TRUE(w->Close());
  EXPECT_EQ(ReadFileOrFail(Old(1)), "aaaa");
  EXPECT_EQ(ReadFileOrFail(Log()), "cccc");
}

TEST_F(RotatingWriterTest, ClosedWriterRefusesWritesAndRotatesNothing) {
  auto w = Open(4, 5);
  ASSERT_TRUE(w);
  // Fills the limit, so the late write would rotate if the writer did not check for closing first.
  WriteOk(*w, "aaaa");
  ASSERT_TRUE(w->Close());
  EXPECT_TRUE(w->Close()) << "a second close is harmless";
  auto r = w->Write("late");
  EXPECT_TRUE(r.err.has_value());
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"launcher.log"});
  EXPECT_EQ(ReadFileOrFail(Log()), "aaaa");
}

TEST_F(RotatingWriterTest, OpenFailsWhenTheFolderIsMissing) {
  // Opening creates the file but not its parent folder.
  auto w = NewRotatingWriter(dir_.Join("nao-existe/launcher.log"), 10, 5);
  EXPECT_FALSE(w.has_value());
}

TEST_F(RotatingWriterTest, ConcurrentRecordsAreNeverSplitOrLost) {
  // Records are 15 or 16 bytes long, so four fit in 64 bytes and five do not. The 160 records fill
  // 40 files, and keeping 50 old ones means none is dropped.
  auto w = Open(64, 50);
  ASSERT_TRUE(w);
  constexpr int kThreads = 4;
  constexpr int kRecords = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < kRecords; ++i) (void)w->Write("t" + std::to_string(t) + "-" + std::to_string(i) + "..........\n");
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(w->Close());
  std::set<std::string> seen;
  for (const auto& name : ListDir(dir_.path())) {
    std::istringstream in(ReadFileOrFail(dir_.Join(name)));
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(line.starts_with("t") && line.ends_with("..........")) << line;
      // Each record's text is unique, so the set reaches 160 only if every one of them arrived.
      seen.insert(line);
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace kelvo::logging
