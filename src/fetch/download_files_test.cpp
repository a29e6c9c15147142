// Client::DownloadFiles over several files: each is placed while the next
// one downloads, and failures are reported in the order they happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fetch/download.h"
#include "fs/file.h"
#include "fs/path.h"
#include "site/client.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

constexpr char kPlatform[] = "test-amd64";

class DownloadFilesTest : public testutil::SiteFolderTest {
 protected:
  void SetUp() override {
    SiteFolderTest::SetUp();
    // A skip in the base only leaves the base's own SetUp, so without this check the code below
    // would run in a skipped test.
    if (IsSkipped()) return;
    manifest_ = testutil::BaseManifest("stable", "1.0.0");
    for (const auto& [name, content] : files_) {
      manifest_.Platforms[kPlatform].Files.push_back(testutil::FileRecord(
          name, content, "identity", testutil::PutParts(siteDir_, "v/1.0.0/" + name, content, 3000)));
    }
    Result<Client> c = NewClient(site_->BaseURL + "/" + folder_->name(), "1.0.0");
    ASSERT_TRUE(c.has_value());
    client_ = *c;
    // With one attempt fetchPart never reaches its wait between attempts, so a missing part fails
    // at once.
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
    // DownloadFiles checks "identity" files only part by part, so this comparison is what proves
    // the parts landed at the right offsets.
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
  // In the first case "first" downloads well and fails in its rename onto the folder, which is
  // noticed only after "second" has been fetched. In the third, "second" has failed by then too,
  // but downloadFiles waits for the placing before it looks at that failure, so the error starts
  // with "first: ".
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
    Manifest m = manifest_;
    // Changes only this case's copy of the manifest; the site keeps the part under its old path,
    // so the request misses.
    if (c.breakSecond) m.Platforms[kPlatform].Files[1].Parts[0].Path += ".missing";
    Status st = DownloadFiles(client_, Context::Background(), m, kPlatform, dir.path());
    ASSERT_FALSE(st);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(st.error().message().rfind(c.prefix, 0), 0u) << st.error().message();
    // No temporary file survives, whichever file failed.
    for (const auto& e : std::filesystem::directory_iterator(platform::ToFsPath(dir.path()))) {
      // Matches both the .tmp and the .gz.tmp names; a finished "first" may stay when only
      // "second" fails.
      EXPECT_EQ(platform::FromFsPath(e.path().filename()).find(".tmp"), std::string::npos);
    }
    // The refused rename must leave the folder in its way untouched.
    if (c.blockFirst) {
      EXPECT_EQ(testutil::ReadFileOrFail(dir.Join("first/keep")), "x");
    }
  }
}

}  // namespace
}  // namespace kelvo::update
