#include "fetch/part_sink.h"

#include <gtest/gtest.h>

#include "fs/file.h"
#include "support/temp_dir.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

// Parts written out of order at their offsets, in pieces that straddle the
// sink's buffers, each with the digest of exactly its own bytes; bytes past
// a part's size never reach the file.
TEST(PartSink, WritesEachPartAtItsOffsetWithItsDigest) {
  testutil::TempDir dir;
  Result<platform::File> f = platform::File::Open(dir.Join("f"), platform::OpenMode::kCreateTruncate, 0600);
  ASSERT_TRUE(f.has_value());
  const std::string a = testutil::PatternBytes((3 << 20) + 17, 1);
  const std::string b = testutil::PatternBytes(5000, 2);
  struct Case {
    const char* name;
    int64_t offset;
    std::string bytes;
    std::string extra;  // sent after the part's bytes
    size_t piece;
  };
  const Case cases[] = {
      {"second part first, one byte too many", static_cast<int64_t>(a.size()), b, "X", 777},
      {"first part in pieces larger than a buffer", 0, a, "", (1 << 20) + 5},
      {"first part again in small pieces", 0, a, "", 65536},
  };
  PartSink sink(&*f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Begin(c.offset, static_cast<int64_t>(c.bytes.size()));
    const std::string sent = c.bytes + c.extra;
    for (size_t off = 0; off < sent.size(); off += c.piece) sink.Piece(std::string_view(sent).substr(off, c.piece));
    Result<std::string> digest = sink.End();
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(*digest, HexLower(Sha256::Sum(c.bytes)));
  }
  EXPECT_TRUE(testutil::ReadFileOrFail(dir.Join("f")) == a + b);
}

TEST(PartSink, WriteErrorComesBackAtTheEnd) {
  testutil::TempDir dir;
  testutil::WriteFileOrFail(dir.Join("f"), "x");
  // A handle open for reading only: every write fails.
  Result<platform::File> f = platform::File::Open(dir.Join("f"), platform::OpenMode::kRead);
  ASSERT_TRUE(f.has_value());
  PartSink sink(&*f);
  sink.Begin(0, 3 << 20);
  sink.Piece(testutil::PatternBytes(3 << 20, 3));
  Result<std::string> digest = sink.End();
  ASSERT_FALSE(digest.has_value());
  EXPECT_NE(digest.error().message().find("write "), std::string::npos) << digest.error().message();
}

}  // namespace
}  // namespace kelvo::update
