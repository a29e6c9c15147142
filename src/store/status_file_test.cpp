/*
 * Checks reading launcher.json and writing update.request in a temporary folder layout. The
 * reading tests separate three outcomes: a record, no record because there is no file, and an
 * error for content or a path that can't be used. The request tests look at the Data folder
 * afterwards, so stray files and folders created by mistake are noticed.
 */
#include "store/status_file.h"

#include <gtest/gtest.h>

#include "fs/file.h"
#include "platform/sys_error.h"
#include "support/temp_dir.h"

namespace kelvo::store {
namespace {

using testutil::ListDir;
using testutil::TempDir;
using testutil::WriteFileOrFail;

class StatusFile : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(EnsureDirs(paths_)); }
  TempDir tmp_;
  // Built from tmp_, so it must be declared after it.
  Paths paths_ = PathsAt(tmp_.Join("base"));
};

// A valid record padded with blanks to exactly `size` bytes.
std::string RecordOfSize(size_t size) {
  // The text is 63 bytes long. A smaller size would cut it and leave broken JSON, so callers must
  // ask for at least that.
  std::string text = "{\"current\": \"1.4.0\", \"CHANNEL\": \"beta\", \"desconhecido\": [1, 2]}";
  text.resize(size, ' ');
  return text;
}

TEST_F(StatusFile, ReadsTheRecord) {
  struct Case {
    std::string name;
    size_t size;
  };
  for (const Case& c : {Case{"small", 80}, Case{"at the limit", kMaxLauncherStatusSize}}) {
    WriteFileOrFail(LauncherStatusFile(paths_), RecordOfSize(c.size));
    auto r = ReadLauncherStatus(paths_);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    ASSERT_TRUE(r->has_value()) << c.name;
    EXPECT_EQ((*r)->Current, "1.4.0") << c.name;
    EXPECT_EQ((*r)->Channel, "beta") << c.name << ": names match regardless of case";
  }
}

TEST_F(StatusFile, NoFileIsNoRecord) {
  auto r = ReadLauncherStatus(paths_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->has_value());

  // Nor is a layout whose Data folder was never created.
  r = ReadLauncherStatus(PathsAt(tmp_.Join("nunca-instalado")));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->has_value());
}

TEST_F(StatusFile, Rejections) {
  struct Case {
    std::string content;
    std::string prefix;
  };
  // The first record is valid but one byte too long, so only its size can be refused. The blanks
  // are no JSON at all and still count as too big, because size is judged before decoding. An
  // empty file is invalid, unlike a missing one.
  const Case cases[] = {
      {RecordOfSize(kMaxLauncherStatusSize + 1), "launcher.json grande demais"},
      {std::string(3 * kMaxLauncherStatusSize, ' '), "launcher.json grande demais"},
      {"{\"current\": ", "launcher.json inválido: "},
      {"", "launcher.json inválido: "},
      {"[]", "launcher.json inválido: "},
      {"{\"current\": 7}", "launcher.json inválido: "},
  };
  for (const Case& c : cases) {
    WriteFileOrFail(LauncherStatusFile(paths_), c.content);
    auto r = ReadLauncherStatus(paths_);
    ASSERT_FALSE(r) << c.content.substr(0, 40);
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
    // The size message is complete in itself, while the others go on with the decoder's detail and
    // are compared by prefix only.
    if (c.prefix == "launcher.json grande demais") {
      EXPECT_EQ(r.error().message(), c.prefix);
    }
  }
}

TEST_F(StatusFile, UnreadableFileIsAnError) {
  // A folder where the file should be is neither a record nor "no record".
  ASSERT_TRUE(platform::MkdirAll(LauncherStatusFile(paths_), 0750));
  auto r = ReadLauncherStatus(paths_);
  EXPECT_FALSE(r);
}

TEST_F(StatusFile, UpdateRequest) {
  ASSERT_TRUE(RequestUpdateCheck(paths_));
  EXPECT_EQ(testutil::ReadFileOrFail(UpdateRequestFile(paths_)), "1\n");
  // Asking again before the supervisor has seen the request changes nothing.
  ASSERT_TRUE(RequestUpdateCheck(paths_));
  // A single entry also shows that the two writes left no temporary file behind.
  EXPECT_EQ(ListDir(paths_.Data), std::vector<std::string>{"update.request"});
}

TEST_F(StatusFile, UpdateRequestNeedsTheDataFolder) {
  const Paths never = PathsAt(tmp_.Join("nunca-instalado"));
  auto st = RequestUpdateCheck(never);
  ASSERT_FALSE(st);
  // The error must still be recognisable as "does not exist", since that is how a caller can tell
  // a product that was never installed.
  EXPECT_TRUE(platform::IsNotExist(st.error())) << st.error().message();
  EXPECT_EQ(ListDir(tmp_.path()), std::vector<std::string>{"base"}) << "no folder was created";
}

}  // namespace
}  // namespace kelvo::store
