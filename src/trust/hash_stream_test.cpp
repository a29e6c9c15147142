/*
 * Runs GrowingFile over two handles on one temporary file, comparing what hashStream counts and
 * hashes with what the writer reported. Two tests put the reader on its own thread and join it
 * before looking at the result; the other closes first and reads on the same thread.
 */
#include "trust/hash_stream.h"

#include <gtest/gtest.h>

#include <thread>

#include "fs/file.h"
#include "support/temp_dir.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

using testutil::TempDir;

struct Handles {
  platform::File writer, reader;
};

// The writer is opened first because that creates the file. Separate handles keep separate
// positions.
Handles Open(const TempDir& dir) {
  Result<platform::File> w = platform::File::Open(dir.Join("f"), platform::OpenMode::kCreateTruncate, 0600);
  Result<platform::File> r = platform::File::Open(dir.Join("f"), platform::OpenMode::kRead);
  EXPECT_TRUE(w && r);
  return {std::move(*w), std::move(*r)};
}

TEST(GrowingFile, ReaderFollowsTheWriterToTheEnd) {
  TempDir dir;
  Handles h = Open(dir);
  const std::string data = testutil::PatternBytes(3 << 20, 5);
  GrowingFile growing;
  // Starts as an error, so the test cannot pass unless the reader stored a result.
  Result<int64_t> n = Fail(Error::New("not run"));
  Sha256 hash;
  std::thread reader([&] { n = hashStream(growing.Source(&h.reader), INT64_MAX, &hash); });
  // Pieces exceed the 65536-byte hash buffer, so a full one takes several reads; the last has
  // 45728 bytes.
  for (size_t off = 0; off < data.size(); off += 100000) {
    const std::string_view piece = std::string_view(data).substr(off, 100000);
    ASSERT_TRUE(h.writer.WriteAll(piece));
    growing.Appended(static_cast<int64_t>(piece.size()));
  }
  growing.Close(true);
  reader.join();
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, static_cast<int64_t>(data.size()));
  EXPECT_EQ(HexLower(hash.Finish()), HexLower(Sha256::Sum(data)));
}

TEST(GrowingFile, ReaderSeesOnlyReportedBytes) {
  TempDir dir;
  Handles h = Open(dir);
  ASSERT_TRUE(h.writer.WriteAll("checked|unchecked"));
  GrowingFile growing;
  // Reports only "checked", 7 of the 17 bytes on disk.
  growing.Appended(7);
  growing.Close(true);
  Sha256 hash;
  Result<int64_t> n = hashStream(growing.Source(&h.reader), INT64_MAX, &hash);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 7);
  EXPECT_EQ(HexLower(hash.Finish()), HexLower(Sha256::Sum("checked")));
}

TEST(GrowingFile, AbandonedWriteEndsAWaitingReader) {
  TempDir dir;
  Handles h = Open(dir);
  ASSERT_TRUE(h.writer.WriteAll("abc"));
  GrowingFile growing;
  growing.Appended(3);
  Result<int64_t> n = Fail(Error::New("not run"));
  Sha256 hash;
  std::thread reader([&] { n = hashStream(growing.Source(&h.reader), INT64_MAX, &hash); });
  // The reader may be waiting or not yet started; both orders must end in an error.
  growing.Close(false);
  reader.join();
  EXPECT_FALSE(n.has_value());
}

}  // namespace
}  // namespace kelvo::update
