#include "fetch/space.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvo::update {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// A file record with only what the weighing looks at: the final size, the
// encoding and the sizes of the parts.
File sized(const std::string& name, int64_t size, const std::string& encoding, std::vector<int64_t> parts) {
  File f{name, size, std::string(64, '0'), encoding, {}};
  for (size_t i = 0; i < parts.size(); ++i) {
    f.Parts.push_back(Part{"v/" + name + "." + std::to_string(i), parts[i], ""});
  }
  return f;
}

// The needs are worked out by hand: the files' final sizes, plus the joined
// compressed parts of the one "gzip" file with the most of them, which is
// all the staging holds beside the final bytes at its fullest.
TEST(StagingNeed, CountsFinalSizesAndTheLargestCompressedCopy) {
  struct Case {
    const char* name;
    std::vector<File> files;
    int64_t need;
  };
  const Case cases[] = {
      {"no files", {}, 0},
      {"identity parts are the file itself", {sized("g", 3000, "identity", {1000, 1000, 1000})}, 3000},
      {"identity files add up",
       {sized("g", 3000, "identity", {2000, 1000}), sized("v", 500, "identity", {500})},
       3500},
      {"a gzip file counts its compressed parts too", {sized("g", 10000, "gzip", {1500, 1500, 700})}, 13700},
      {"incompressible gzip is counted as sent", {sized("g", 1000, "gzip", {1100})}, 2100},
      {"of two gzip files only the larger compressed copy",
       {sized("g", 10000, "gzip", {2000, 1000}), sized("v", 4000, "gzip", {2500})},
       17000},
      {"the larger compressed copy may come second",
       {sized("g", 4000, "gzip", {2500}), sized("v", 10000, "gzip", {2000, 1000})},
       17000},
      {"identity parts never count twice",
       {sized("g", 20000, "identity", {10000, 10000}), sized("v", 800, "gzip", {300})},
       21100},
      {"a large release stays exact in 64 bits",
       {sized("g", 512 * kMiB, "gzip", {25 * kMiB, 25 * kMiB, 25 * kMiB, 25 * kMiB, 25 * kMiB}),
        sized("v", 200 * kMiB, "identity", {100 * kMiB, 100 * kMiB})},
       837 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StagingNeed(c.files), c.need);
  }
}

// The margin is weighed with the need; the words round the need up and the
// free space down, so they never promise room that is not there.
TEST(CheckSpace, RefusesShortOfNeedPlusMargin) {
  struct Case {
    const char* name;
    int64_t need;
    std::optional<int64_t> free;
    const char* message;  // empty: enough room
  };
  const Case cases[] = {
      {"exactly need plus margin", 100 * kMiB, 164 * kMiB, ""},
      {"unknown free space goes ahead", 100 * kMiB, std::nullopt, ""},
      {"one byte short", 100 * kMiB, 164 * kMiB - 1,
       "espaço insuficiente em D:\\v: a versão 2.0.0 precisa de 164 MiB e há 163 MiB livres"},
      {"a part of a MiB rounds the need up", 100 * kMiB + 1, 10 * kMiB + kMiB / 2,
       "espaço insuficiente em D:\\v: a versão 2.0.0 precisa de 165 MiB e há 10 MiB livres"},
      {"nothing free", 0, 0, "espaço insuficiente em D:\\v: a versão 2.0.0 precisa de 64 MiB e há 0 MiB livres"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = CheckSpace("D:\\v", "2.0.0", c.need, c.free);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.message);
  }
}

// A write the disk refused keeps its cause; free space unknown by then is
// told as less than the need.
TEST(NoSpaceError, WrapsTheWriteThatFailed) {
  const Error cause = Error::New("gravar: não há espaço livre no disco");
  const Error e = NoSpaceError("/var/v", "2.0.0", 10 * kMiB, std::nullopt, cause);
  EXPECT_EQ(e.message(),
            "espaço insuficiente em /var/v: a versão 2.0.0 precisa de 74 MiB e há menos de 74 MiB livres");
  EXPECT_TRUE(e.Is(cause));
}

}  // namespace
}  // namespace kelvo::update
