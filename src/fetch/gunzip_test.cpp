/*
 * Runs gzip streams from one file into another through gunzipLimited and checks the returned
 * count, the bytes on disk and the digest. One helper serves both the accepted and the rejected
 * streams; the last test opens its files itself, because it needs modes that make reading or
 * writing fail. Bad data has to come back as ErrInvalidUpdate, file errors with their system code
 * instead.
 */
#include "fetch/gunzip.h"

#include <gtest/gtest.h>

#include "fs/file.h"
#include "release/errors.h"
#include "support/temp_dir.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

using testutil::GzipBytes;
using testutil::PatternBytes;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;

// written and sha256 are filled after a failure too, which lets a test see how much reached the
// file before the error.
struct Outcome {
  Result<int64_t> count;
  std::string written;
  std::string sha256;
};

Outcome Gunzip(const TempDir& dir, const std::string& gz, int64_t limit) {
  WriteFileOrFail(dir.Join("in.gz"), gz);
  Result<platform::File> src = platform::File::Open(dir.Join("in.gz"), platform::OpenMode::kRead);
  Result<platform::File> dst = platform::File::Open(dir.Join("out"), platform::OpenMode::kCreateTruncate, 0600);
  EXPECT_TRUE(src && dst);
  Sha256 h;
  Result<int64_t> n = gunzipLimited(&*dst, &h, FileSource(&*src), limit);
  (void)dst->Close();
  return {n, ReadFileOrFail(dir.Join("out")), HexLower(h.Finish())};
}

TEST(GunzipLimited, DecompressesWithinTheLimit) {
  // Larger than the internal buffers, and compressible, so several reads and
  // writes of different sizes happen.
  const std::string big = std::string(3 << 20, 'a') + PatternBytes(300000, 7);
  const std::string small = "kelvo";
  struct Case {
    const char* name;
    std::string gz;
    std::string content;
    int64_t limit;
  };
  // A limit equal to the size is allowed: for limit 5 the output room is 6, and 5 bytes are not
  // over the limit. Count and digest run on across members, 3 + 2 bytes for "kel" and "vo"; an
  // empty member adds 0. The large content is 3445728 bytes, so it takes at least 14 output
  // buffers of 256 KiB.
  const Case cases[] = {
      {"one member", GzipBytes(small), small, 5},
      {"limit above the size", GzipBytes(small), small, 1000},
      {"large, exactly at the limit", GzipBytes(big), big, static_cast<int64_t>(big.size())},
      {"two members read as one", GzipBytes("kel") + GzipBytes("vo"), small, 5},
      {"an empty member between", GzipBytes("kel") + GzipBytes("") + GzipBytes("vo"), small, 5},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Outcome o = Gunzip(dir, c.gz, c.limit);
    ASSERT_TRUE(o.count.has_value()) << c.name << ": " << o.count.error().message();
    EXPECT_EQ(*o.count, static_cast<int64_t>(c.content.size())) << c.name;
    EXPECT_TRUE(o.written == c.content) << c.name;
    EXPECT_EQ(o.sha256, HexLower(Sha256::Sum(c.content))) << c.name;
  }
}

TEST(GunzipLimited, RejectsBadDataAndOversizedContent) {
  const std::string content = std::string(2 << 20, 'z') + PatternBytes(1000, 3);
  const std::string gz = GzipBytes(content);
  std::string badCrc = gz;
  // A gzip member ends in 8 bytes, the CRC-32 and then the length. One bit of the checksum is
  // flipped, so the whole content decompresses before the error shows.
  badCrc[badCrc.size() - 8] ^= 0x01;
  std::string badDeflate = GzipBytes(PatternBytes(5000, 9));
  // Byte 10 is the first after the fixed gzip header; its low three bits, all set, announce a last
  // block of the reserved type 3.
  badDeflate[10] = static_cast<char>(0xff);  // an invalid block type
  struct Case {
    const char* name;
    std::string gz;
    int64_t limit;
    std::string message;
  };
  // In Portuguese, whatever zlib's own (English) text says.
  const std::string corrupt = "atualização inválida: gzip inválido: dados comprimidos corrompidos";
  const std::string cut = "atualização inválida: gzip inválido: os dados comprimidos terminam antes do fim";
  // With limit 10 the room is 11 bytes, and the 11th fails the check. "kel" and "vos" make 6 bytes
  // together, over 5 although neither is alone. Cutting three bytes leaves the content complete
  // but only five of the eight trailer bytes, which still counts as cut short. "garbage" is read
  // as another member and fails at its header.
  const Case cases[] = {
      {"one byte over the limit", gz, static_cast<int64_t>(content.size()) - 1,
       "atualização inválida: descompressão passou de " + std::to_string(content.size() - 1) +
           " bytes (arquivo corrompido ou malicioso)"},
      {"far over a small limit", gz, 10,
       "atualização inválida: descompressão passou de 10 bytes (arquivo corrompido ou malicioso)"},
      {"second member over the limit", GzipBytes("kel") + GzipBytes("vos"), 5,
       "atualização inválida: descompressão passou de 5 bytes (arquivo corrompido ou malicioso)"},
      {"not gzip at all", "MZ this is no gzip stream", 100, corrupt},
      {"empty input", "", 100, cut},
      {"wrong checksum", badCrc, static_cast<int64_t>(content.size()), corrupt},
      {"corrupt deflate data", badDeflate, 5000, corrupt},
      {"cut short", gz.substr(0, gz.size() / 2), static_cast<int64_t>(content.size()), cut},
      {"cut in the trailer", gz.substr(0, gz.size() - 3), static_cast<int64_t>(content.size()), cut},
      {"garbage after a member", GzipBytes("kelvo") + "garbage", 100, corrupt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Outcome o = Gunzip(dir, c.gz, c.limit);
    ASSERT_FALSE(o.count.has_value()) << c.name;
    EXPECT_TRUE(o.count.error().Is(ErrInvalidUpdate)) << c.name;
    EXPECT_EQ(o.count.error().message(), c.message) << c.name;
    EXPECT_LE(static_cast<int64_t>(o.written.size()), c.limit + 1) << c.name << ": the cap bounds what is written";
  }
}

TEST(GunzipLimited, FileErrorsComeBackUnchanged) {
  TempDir dir;
  const std::string gz = GzipBytes("kelvo");
  WriteFileOrFail(dir.Join("in.gz"), gz);
  // Opening for reading does not create a file, so "out" must exist for the second case.
  WriteFileOrFail(dir.Join("out"), "");
  struct Case {
    const char* name;
    platform::OpenMode src, dst;
  };
  // A write-only source cannot be read, a read-only destination not written.
  const Case cases[] = {
      {"unreadable source", platform::OpenMode::kAppend, platform::OpenMode::kCreateTruncate},
      {"unwritable destination", platform::OpenMode::kRead, platform::OpenMode::kRead},
  };
  for (const Case& c : cases) {
    Result<platform::File> src = platform::File::Open(dir.Join("in.gz"), c.src);
    Result<platform::File> dst = platform::File::Open(dir.Join("out"), c.dst);
    ASSERT_TRUE(src && dst) << c.name;
    Sha256 h;
    // The stream is valid and 100 is far above its 5 bytes, so only the file calls can fail.
    Result<int64_t> n = gunzipLimited(&*dst, &h, FileSource(&*src), 100);
    ASSERT_FALSE(n.has_value()) << c.name;
    EXPECT_FALSE(n.error().Is(ErrInvalidUpdate)) << c.name << ": " << n.error().message();
    EXPECT_TRUE(n.error().FindSysCode().has_value()) << c.name << ": " << n.error().message();
  }
}

}  // namespace
}  // namespace kelvo::update
