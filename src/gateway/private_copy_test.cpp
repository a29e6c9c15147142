/*
 * Tests the private gateway copy from the signed version folder to the finished file, and its two
 * helpers on their own. The fixture writes a signed release, asks for a copy and compares the
 * result with a path worked out from the gateway's bytes. Most cases then damage one thing, such
 * as the copy, the source, the release record or the root, and check what is refused, what is
 * rebuilt and what is left on disk.
 */
#include "gateway/private_copy.h"

#include <gtest/gtest.h>

#include "fs/file.h"
#include "fs/path.h"
#include "release/errors.h"
#include "support/temp_dir.h"
#include "trust/crypto.h"
#include "update/release_fixture.h"

namespace kelvo::launcher {
namespace {

using testutil::ListDir;
using testutil::ReadFileOrFail;
using testutil::WriteFileOrFail;

// Fixed instead of taken from the build: the file is copied and hashed but not run, so a Windows
// name serves on other systems too.
constexpr char kPlatform[] = "windows-amd64";
constexpr char kExe[] = "kelvo-gateway.exe";

std::string Sha(std::string_view data) { return update::HexLower(update::Sha256::Sum(data)); }

class PrivateCopy : public testing::Test {
 protected:
  // A version folder as an installation leaves it.
  std::string Version(const std::string& version, const std::string& gateway) {
    const std::string dir = tmp_.Join("versions/" + version);
    testutil::WriteVersionFolder(dir, signer_, kPlatform, gateway, "vesk", version);
    return dir;
  }
  Result<std::string> Copy(const std::string& dir, const std::string& version) {
    return privateGatewayCopy(dir, version, kPlatform, root_, signer_.Keys());
  }
  // Derived from the content and not from the manifest, so a wrong folder name can't agree with
  // itself.
  std::string CopyPath(std::string_view gateway) const { return platform::JoinPath(root_, Sha(gateway), kExe); }

  // Must stay above root_, which is built from it.
  testutil::TempDir tmp_;
  testutil::TestSigner signer_;
  // Nested and not yet created, so the first copy has to make the parents as well.
  const std::string root_ = tmp_.Join("Program Files/KelvoGateway/cli");
  const std::string gw_ = testutil::PatternBytes(200000, 1);
};

TEST_F(PrivateCopy, MadeInAFolderNamedByTheSignedHash) {
  const std::string dir = Version("1.2.3", gw_);
  Result<std::string> path = Copy(dir, "1.2.3");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, CopyPath(gw_));
  EXPECT_EQ(ReadFileOrFail(*path), gw_);
  EXPECT_EQ(ListDir(root_), std::vector<std::string>{Sha(gw_)});
  EXPECT_EQ(ListDir(platform::DirName(*path)), std::vector<std::string>{kExe}) << "no temporary file left";
}

// release.json stays as it was, and the existing copy is measured against that record, not against
// the gateway beside it.
TEST_F(PrivateCopy, AGoodCopyIsReusedEvenAfterTheVersionFolderChanged) {
  const std::string dir = Version("1.2.3", gw_);
  ASSERT_TRUE(Copy(dir, "1.2.3"));
  // Only a reused copy can pass now: the folder's file no longer matches.
  WriteFileOrFail(platform::JoinPath(dir, kExe), testutil::PatternBytes(gw_.size(), 2));
  Result<std::string> again = Copy(dir, "1.2.3");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(ReadFileOrFail(*again), gw_);
}

TEST_F(PrivateCopy, AnAlteredCopyIsReplaced) {
  const std::string dir = Version("1.2.3", gw_);
  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"same size, other bytes", testutil::PatternBytes(gw_.size(), 3)},
      {"shorter", gw_.substr(0, 100)},
      {"longer", gw_ + "x"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    // Sets the starting point of each round: a good copy exists before it is overwritten. After
    // the first round this call finds the one the previous round repaired.
    ASSERT_TRUE(Copy(dir, "1.2.3")) << c.name;
    WriteFileOrFail(CopyPath(gw_), c.content);
    Result<std::string> path = Copy(dir, "1.2.3");
    ASSERT_TRUE(path) << c.name << ": " << path.error().message();
    EXPECT_EQ(ReadFileOrFail(*path), gw_) << c.name;
  }
}

TEST_F(PrivateCopy, OtherEntriesOfTheRootArePruned) {
  ASSERT_TRUE(Copy(Version("1.2.3", gw_), "1.2.3"));
  // A loose file and a nested folder join the copy of 1.2.3, so pruning has to deal with plain
  // files and with whole trees.
  WriteFileOrFail(platform::JoinPath(root_, ".tmp-solto"), "x");
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(root_, "outra/pasta"), 0755));

  // Other bytes mean another digest, so the new copy belongs in a new folder and the old one
  // becomes something to prune.
  const std::string next = testutil::PatternBytes(1000, 4);
  Result<std::string> path = Copy(Version("1.3.0", next), "1.3.0");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, CopyPath(next));
  EXPECT_EQ(ReadFileOrFail(*path), next);
  EXPECT_EQ(ListDir(root_), std::vector<std::string>{Sha(next)});
}

TEST_F(PrivateCopy, AnAlteredSourceIsRefusedAndLeavesNoHashFolder) {
  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"same size", testutil::PatternBytes(gw_.size(), 5)},
      {"shorter", gw_.substr(1)},
      {"longer", gw_ + "mais"},
  };
  for (const Case& c : cases) {
    // The folder is written anew in each round, so the damage of one case does not carry over to
    // the next.
    const std::string dir = Version("1.2.3", gw_);
    WriteFileOrFail(platform::JoinPath(dir, kExe), c.content);
    Result<std::string> path = Copy(dir, "1.2.3");
    ASSERT_FALSE(path) << c.name;
    EXPECT_TRUE(path.error().Is(update::ErrInvalidUpdate)) << c.name;
    EXPECT_EQ(path.error().message(), "atualização inválida: sha256 de kelvo-gateway.exe não confere (arquivo alterado)")
        << c.name;
    // The root itself remains, since it is made before the copy is tried; only the hash folder is
    // taken away again.
    EXPECT_EQ(ListDir(root_), std::vector<std::string>{}) << c.name;
  }
}

// A wrong version, a platform that is not listed, an unknown key and an oversized record must each
// fail before the root is made. The last check holds only because no copy succeeds earlier in this
// test.
TEST_F(PrivateCopy, TheReleaseRecordMustHoldAndNameTheVersion) {
  const std::string dir = Version("1.2.3", gw_);
  const std::string release = platform::JoinPath(dir, "release.json");

  Result<std::string> other = Copy(dir, "1.2.4");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "release.json é da versão 1.2.3, não 1.2.4");

  // The expected file name follows the platform asked for, so the message says kelvo-gateway
  // without ".exe".
  Result<std::string> wrongPlatform = privateGatewayCopy(dir, "1.2.3", "linux-amd64", root_, signer_.Keys());
  ASSERT_FALSE(wrongPlatform);
  EXPECT_EQ(wrongPlatform.error().message(), "o manifesto da versão 1.2.3 não tem kelvo-gateway para linux-amd64");

  testutil::TestSigner stranger("outra-chave");
  Result<std::string> unknownKey = privateGatewayCopy(dir, "1.2.3", kPlatform, root_, stranger.Keys());
  ASSERT_FALSE(unknownKey);
  EXPECT_TRUE(unknownKey.error().Is(update::ErrInvalidUpdate)) << unknownKey.error().message();

  // One byte over the limit and nothing but spaces: the size message shows that the length is
  // checked before the content is parsed.
  WriteFileOrFail(release, std::string(update::kMaxChannelFileBytes + 1, ' '));
  Result<std::string> big = Copy(dir, "1.2.3");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "release.json grande demais");

  EXPECT_FALSE(platform::Lstat(root_)) << "nothing was made before the record held";
}

TEST_F(PrivateCopy, ARootThatIsNoFolderIsRefused) {
  const std::string dir = Version("1.2.3", gw_);
  // The parent is made first, so the refusal comes from the root itself and not from a missing
  // folder above it.
  ASSERT_TRUE(platform::MkdirAll(platform::DirName(root_), 0755));
  WriteFileOrFail(root_, "não sou pasta");
  Result<std::string> path = Copy(dir, "1.2.3");
  ASSERT_FALSE(path);
  // The file must survive: a refusal may not clear the path to make room for a folder.
  EXPECT_EQ(ReadFileOrFail(root_), "não sou pasta");
}

TEST(EnsurePrivateDir, CreatesParentsAndRefusesAFile) {
  testutil::TempDir tmp;
  const std::string dir = tmp.Join("a/b/c");
  ASSERT_TRUE(ensurePrivateDir(dir));
  ASSERT_TRUE(ensurePrivateDir(dir)) << "an existing folder is fine";
  const std::string file = tmp.Join("arquivo");
  WriteFileOrFail(file, "x");
  EXPECT_FALSE(ensurePrivateDir(file));
  EXPECT_EQ(ReadFileOrFail(file), "x");
}

TEST(CopyHashed, ReadsNoMoreThanTheDeclaredSizeAndKeepsNothingBad) {
  testutil::TempDir tmp;
  // 19 characters but 20 bytes in UTF-8, and the entry's size counts bytes. The long case below
  // therefore stops after 21 bytes, and 21 against 20 is what refuses it.
  const std::string good = "conteúdo do gateway";
  const update::File entry{"kelvo-gateway.exe", static_cast<int64_t>(good.size()), Sha(good), "identity", {}};
  const std::string hashDir = tmp.Join("h");
  ASSERT_TRUE(platform::MkdirAll(hashDir, 0700));
  const std::string target = platform::JoinPath(hashDir, "kelvo-gateway.exe");
  struct Case {
    std::string name;
    std::string source;
    bool ok;
  };
  const Case cases[] = {
      {"exact", good, true},
      // Longer than declared: the digest of the first bytes would match.
      {"declared bytes then more", good + std::string(1 << 20, 'x'), false},
      {"one byte short", good.substr(0, good.size() - 1), false},
  };
  for (const Case& c : cases) {
    // Removes the good file of an earlier round, so the listing afterwards shows only what this
    // call left.
    ASSERT_TRUE(platform::RemoveAll(target));
    const std::string source = tmp.Join("origem");
    WriteFileOrFail(source, c.source);
    Status st = copyHashed(source, hashDir, target, entry);
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(ReadFileOrFail(target), good) << c.name;
      EXPECT_EQ(ListDir(hashDir), std::vector<std::string>{"kelvo-gateway.exe"}) << c.name;
    } else {
      EXPECT_TRUE(st.error().Is(update::ErrInvalidUpdate)) << c.name;
      EXPECT_EQ(ListDir(hashDir), std::vector<std::string>{}) << c.name << ": the temporary file is gone";
    }
  }
  // The source is opened before the temporary file is created, so a missing source leaves nothing
  // in the folder.
  Status missing = copyHashed(tmp.Join("nada"), hashDir, target, entry);
  EXPECT_FALSE(missing);
  EXPECT_EQ(ListDir(hashDir), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvo::launcher
