/*
 * Runs part and file downloads against a test site whose folder the fixtures fill first, then
 * checks error texts, request counts and what is on disk. The part tests send one 4000-byte part
 * through fetchPart or fetchPartOnce into a target file; path prefixes in the client's URL make
 * the site answer badly or slowly. The file tests give DownloadFiles a manifest of two files and
 * look at the download folder.
 */
#include "fetch/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/file.h"
#include "fs/path.h"
#include "release/errors.h"
#include "site/client.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

using std::chrono::seconds;
using testutil::PatternBytes;

// part_ keeps the size and digest of data_ whatever the site serves later. sink_ holds the address
// of target_, so assigning another File to target_ redirects the sink without rebuilding it.
class FetchPartTest : public testutil::SiteFolderTest {
 protected:
  void SetUp() override {
    SiteFolderTest::SetUp();
    if (IsSkipped()) return;
    // The 1 << 20 limit is above the 4000 bytes of data_, so everything lands in a single part.
    part_ = testutil::PutParts(siteDir_, "v/1.0.0/part", data_, 1 << 20).at(0);
    Result<platform::File> f = platform::File::Open(tmp_.Join("target"), platform::OpenMode::kCreateTruncate, 0600);
    ASSERT_TRUE(f.has_value());
    target_ = std::move(*f);
    sink_ = std::make_unique<PartSink>(&target_);
  }
  // What the attempts left in the target file.
  std::string Written() const { return testutil::ReadFileOrFail(tmp_.Join("target")); }
  // The knobs are path segments, each ending in a slash, placed between the site's base URL and
  // the folder name, as in "short/10/".
  Client ClientFor(const std::string& knobs, int attempts) const {
    Result<Client> c = NewClient(site_->BaseURL + "/" + knobs + folder_->name(), "1.0.0");
    EXPECT_TRUE(c.has_value());
    c->Attempts = attempts;
    return *c;
  }
  // Asks about the same path the client used, knobs included. A failed lookup gives -1, which
  // matches no real count.
  int Requests(const std::string& knobs) const {
    auto seen = testutil::RequestsSeen(site_->BaseURL, "/" + knobs + folder_->name() + "/" + part_.Path);
    EXPECT_TRUE(seen.has_value());
    return seen ? seen->Count : -1;
  }
  // Also 4000 bytes long but with another pattern: the size check passes and only the digest can
  // fail.
  void Break() const { testutil::WriteFileOrFail(platform::JoinPath(siteDir_, part_.Path), PatternBytes(4000, 8)); }
  void Repair() const { testutil::WriteFileOrFail(platform::JoinPath(siteDir_, part_.Path), data_); }

  const std::string data_ = PatternBytes(4000, 1);
  Part part_;
  testutil::TempDir tmp_;
  platform::File target_;
  std::unique_ptr<PartSink> sink_;
};

// The waits come from a recorder, so the default waits of 5 s and 10 s are
// checked without spending them.
TEST_F(FetchPartTest, RetriesWithGrowingWaits) {
  struct Case {
    const char* name;
    int attempts;
    bool repairDuringFirstWait;
    std::vector<Duration> waits;
    int requests;
    bool ok;
  };
  const Case cases[] = {
      {"three failing attempts", 3, false, {seconds(5), seconds(10)}, 3, false},
      {"zero attempts count as one", 0, false, {}, 1, false},
      {"one attempt", 1, false, {}, 1, false},
      {"second attempt succeeds", 3, true, {seconds(5)}, 2, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Break();
    // "hops/0/" changes nothing but the logged path, which keeps each
    // case's request count apart.
    std::string k;
    for (int i = 0, n = ++round; i < n; ++i) k += "hops/0/";
    Client client = ClientFor(k, c.attempts);
    std::vector<Duration> waits;
    // Takes the place of the real wait. Returning false lets the next attempt go ahead; in the
    // last case Repair runs here, between attempts 1 and 2, so the second request gets good bytes.
    auto record = [&](const Context&, Duration d) {
      waits.push_back(d);
      if (c.repairDuringFirstWait) Repair();
      return false;
    };
    Status got = fetchPart(client, Context::Background(), part_, sink_.get(), 0, record);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(Requests(k), c.requests);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      // The file is shared by all cases and attempts. Each attempt starts again at offset 0, so
      // 4000 good bytes replace 4000 bad ones and nothing is appended.
      EXPECT_TRUE(Written() == data_) << "the last attempt wrote over the bad bytes";
    } else {
      EXPECT_EQ(got.error().message(), "parte " + part_.Path + ": atualização inválida: sha256 não confere");
      EXPECT_TRUE(got.error().Is(ErrInvalidUpdate));
    }
  }
}

TEST_F(FetchPartTest, CancelDuringWaitEndsAtOnce) {
  Client client = ClientFor("short/10/", 3);
  // Long enough that the test can end promptly only if the cancellation interrupts the wait.
  client.RetryWait = std::chrono::hours(1);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Set when the wait begins, so the cancellation comes after the first attempt has failed and not
  // during its request. A second wait would throw, as a promise takes one value.
  std::promise<void> waiting;
  auto wait = [&](const Context& c, Duration d) {
    waiting.set_value();
    return c.WaitFor(d);
  };
  std::thread canceller([&, cancel = cancel] {
    waiting.get_future().wait();
    cancel();
  });
  Status got = fetchPart(client, ctx, part_, sink_.get(), 0, wait);
  // Joined before the assertions: ASSERT may return early, and destroying a joinable thread ends
  // the program.
  canceller.join();
  ASSERT_FALSE(got.has_value());
  const Error& e = got.error();
  EXPECT_TRUE(e.Is(ErrCanceled)) << e.message();
  EXPECT_TRUE(e.Is(ErrNetwork)) << "the last attempt's error is kept: " << e.message();
  // The attempt's error comes first and the cancellation second, joined by a line break in the
  // message.
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_EQ(e.message(), e.causes()[0].message() + "\ncontext canceled");
  EXPECT_EQ(Requests("short/10/"), 1);
}

TEST_F(FetchPartTest, AttemptIsBoundByPartTimeout) {
  Client client = ClientFor("slow/2000/", 1);
  int64_t askedFor = 0;
  // The limit is asked for with the part's declared size; 50 ms runs out before the slowed answer
  // is complete.
  client.PartTimeout = [&](int64_t size) {
    askedFor = size;
    return std::chrono::milliseconds(50);
  };
  Status got = fetchPartOnce(client, Context::Background(), part_, sink_.get(), 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(askedFor, part_.Size);
  EXPECT_TRUE(got.error().Is(ErrNetwork)) << got.error().message();
  EXPECT_TRUE(got.error().Is(ErrDeadlineExceeded)) << got.error().message();
}

TEST_F(FetchPartTest, OnceChecksSizeAndDigest) {
  struct Case {
    const char* name;
    Part part;
    std::string message;
  };
  // The site keeps serving 4000 bytes, so each copy disagrees with it in one field: 3999 is
  // exceeded by a single byte, 4001 is missed by one, and the third has the right size, which
  // leaves the digest to fail.
  Part shorter = part_, longer = part_, wrongHash = part_;
  shorter.Size -= 1;
  longer.Size += 1;
  wrongHash.SHA256 = std::string(64, '0');
  const Case cases[] = {
      {"declared smaller than served", shorter, "atualização inválida: resposta maior que 3999 bytes"},
      {"declared larger than served", longer, "atualização inválida: tamanho 4000, esperado 4001"},
      {"digest differs", wrongHash, "atualização inválida: sha256 não confere"},
  };
  Client client = ClientFor("", 1);
  // At an offset, as the second part of a file: the bytes go there.
  ASSERT_TRUE(fetchPartOnce(client, Context::Background(), part_, sink_.get(), 100).has_value());
  // The file was empty, so the 100 bytes skipped before the offset read as zeros and the total is
  // 4100.
  EXPECT_TRUE(Written() == std::string(100, '\0') + data_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncated for each case: the 4100 bytes written above would otherwise break the size bound
    // below. The move into target_ is what brings sink_ to the new file.
    Result<platform::File> f = platform::File::Open(tmp_.Join("target"), platform::OpenMode::kCreateTruncate, 0600);
    ASSERT_TRUE(f.has_value());
    target_ = std::move(*f);
    Status got = fetchPartOnce(client, Context::Background(), c.part, sink_.get(), 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
    // Never past the declared size, where the next part belongs.
    EXPECT_LE(static_cast<int64_t>(Written().size()), c.part.Size);
  }
}

// DownloadFiles over several files: each is placed while the next one
// downloads, and failures are reported in the order they happened.
constexpr char kPlatform[] = "test-amd64";

class DownloadFilesTest : public testutil::SiteFolderTest {
 protected:
  void SetUp() override {
    SiteFolderTest::SetUp();
    if (IsSkipped()) return;
    manifest_ = testutil::BaseManifest("stable", "1.0.0");
    for (const auto& [name, content] : files_) {
      manifest_.Platforms[kPlatform].Files.push_back(testutil::FileRecord(
          name, content, "identity", testutil::PutParts(siteDir_, "v/1.0.0/" + name, content, 3000)));
    }
    Result<Client> c = NewClient(site_->BaseURL + "/" + folder_->name(), "1.0.0");
    ASSERT_TRUE(c.has_value());
    client_ = *c;
    // A failed part is reported at once, without the retry waits.
    client_.Attempts = 1;
  }
  // Names left in the download folder.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(platform::ToFsPath(dir_.path()))) {
      names.push_back(platform::FromFsPath(e.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::vector<std::pair<std::string, std::string>> files_ = {
      {"first", testutil::PatternBytes(7000, 1)}, {"second", testutil::PatternBytes(5000, 2)}};
  Manifest manifest_;
  Client client_;
  testutil::TempDir dir_;
};

TEST_F(DownloadFilesTest, EveryFileIsPlacedWithItsContent) {
  ASSERT_TRUE(DownloadFiles(client_, Context::Background(), manifest_, kPlatform, dir_.path()));
  EXPECT_EQ(Left(), (std::vector<std::string>{"first", "second"}));
  for (const auto& [name, content] : files_) {
    EXPECT_EQ(testutil::ReadFileOrFail(dir_.Join(name)), content) << name;
  }
}

TEST_F(DownloadFilesTest, FailuresComeInTheOrderTheyHappened) {
  struct Case {
    std::string name;
    bool blockFirst;     // a non-empty folder where the first file must go
    bool breakSecond;    // the second file's part missing from the site
    std::string prefix;  // start of the error
  };
  const Case cases[] = {
      {"first cannot be placed", true, false, "first: "},
      {"second cannot be fetched", false, true, "second: parte "},
      {"both fail: the first one's failure wins", true, true, "first: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    if (c.blockFirst) {
      ASSERT_TRUE(platform::MkdirAll(dir.Join("first"), 0755));
      testutil::WriteFileOrFail(dir.Join("first/keep"), "x");
    }
    // A copy, so a path changed for one case does not reach the next.
    Manifest m = manifest_;
    if (c.breakSecond) m.Platforms[kPlatform].Files[1].Parts[0].Path += ".missing";
    Status st = DownloadFiles(client_, Context::Background(), m, kPlatform, dir.path());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().rfind(c.prefix, 0), 0u) << st.error().message();
    // No temporary file survives, whichever file failed.
    for (const auto& e : std::filesystem::directory_iterator(platform::ToFsPath(dir.path()))) {
      EXPECT_EQ(platform::FromFsPath(e.path().filename()).find(".tmp"), std::string::npos);
    }
    if (c.blockFirst) {
      EXPECT_EQ(testutil::ReadFileOrFail(dir.Join("first/keep")), "x");
    }
  }
}

// The staging holds the compressed copy of one "gzip" file at a time: the
// first file's goes once its content is checked, before the second file's
// parts arrive, although the first file is placed only after that.
TEST_F(DownloadFilesTest, CompressedCopiesDoNotPileUp) {
  // manifest_ lists uncompressed files, so this test builds its own; the "gz-" names keep its
  // parts apart from those.
  Manifest m = testutil::BaseManifest("stable", "1.0.0");
  int64_t firstWire = 0;
  for (const auto& [name, content] : files_) {
    const std::string wire = testutil::GzipBytes(content);
    // The list is empty only on the first pass, so this is the compressed length of "first".
    if (m.Platforms[kPlatform].Files.empty()) firstWire = static_cast<int64_t>(wire.size());
    m.Platforms[kPlatform].Files.push_back(
        testutil::FileRecord(name, content, "gzip", testutil::PutParts(siteDir_, "v/1.0.0/gz-" + name, wire, 1000)));
  }
  std::vector<std::vector<std::string>> duringSecond;
  client_.Progress = [&](int64_t done, int64_t) {
    // Progress counts compressed bytes across both files: a value above firstWire means that bytes
    // of "second" have arrived, and the folder is listed at that moment.
    if (done > firstWire) duringSecond.push_back(Left());
  };
  ASSERT_TRUE(DownloadFiles(client_, Context::Background(), m, kPlatform, dir_.path()));
  // Without a listing the loop below would check nothing and pass.
  ASSERT_FALSE(duringSecond.empty());
  for (const std::vector<std::string>& left : duringSecond) {
    EXPECT_EQ(std::count(left.begin(), left.end(), "first.gz.tmp"), 0) << testing::PrintToString(left);
    EXPECT_EQ(std::count(left.begin(), left.end(), "second.gz.tmp"), 1) << testing::PrintToString(left);
  }
  EXPECT_EQ(Left(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace kelvo::update
