/*
 * Builds a signed version folder in a temporary directory, damages it in one way at a time and
 * checks which error verification gives. Messages are compared because they tell which check
 * refused, while Is(ErrInvalidUpdate) separates a rejected update from a plain file-system error.
 * The later tests cover single records, the handles kept open and the version check, including
 * what ReadVersionRelease leaves unchecked.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/build_info.h"
#include "folders/verify.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "release/errors.h"
#include "support/temp_dir.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

using testutil::PatternBytes;
using testutil::TempDir;
using testutil::TestSigner;
using testutil::WriteFileOrFail;

const std::string kPlatform = build::kPlatformKey;
// Must stay below kPlatform: namespace-scope variables of one source file are initialized in order
// of definition, and this one reads the other.
const std::string kGateway = GatewayBinary(kPlatform);

class VerifyInstalledTest : public testing::Test {
 protected:
  // The fixture is built anew for each test, so damage done in one doesn't reach the next.
  void SetUp() override {
    folder_ = dir_.Join("1.2.3");
    raw_ = testutil::WriteVersionFolder(folder_, signer_, kPlatform, gateway_, "vesk");
  }
  std::string In(const std::string& name) const { return platform::JoinPath(folder_, name); }

  TempDir dir_;
  TestSigner signer_;
  std::string folder_, raw_;
  const std::string gateway_ = PatternBytes(3000, 1);
};

TEST_F(VerifyInstalledTest, AcceptsTheFolderAndIgnoresExtraFiles) {
  WriteFileOrFail(In("notes.txt"), "not listed");
  ASSERT_TRUE(platform::MkdirAll(In("logs"), 0755).has_value());
  Result<Manifest> m = VerifyInstalledWithKeys(folder_, kPlatform, signer_.Keys());
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->Version, "1.2.3");
  EXPECT_EQ(m->Platforms.at(kPlatform).Files.size(), 2u);
}

// Each case starts from a valid folder, applies one change and names the error expected. Cases
// that keep the file's length get past the size check and so exercise the digest; those that
// change the length are refused before hashing.
TEST_F(VerifyInstalledTest, RejectsChangedFolders) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string message;  // exact, or a prefix when it ends in "…"
    bool invalid = true;  // wraps ErrInvalidUpdate
  };
  const std::string size = std::to_string(gateway_.size());
  std::string changed = gateway_;
  // Flips a single bit and leaves the length at 3000, so only the digest can tell the difference.
  changed[1234] ^= 0x20;
  const Case cases[] = {
      {"gateway deleted", [&] { ASSERT_TRUE(platform::RemoveFile(In(kGateway))); },
       "atualização inválida: " + kGateway + ": …"},
      {"gateway replaced by a folder",
       [&] {
         ASSERT_TRUE(platform::RemoveFile(In(kGateway)));
         ASSERT_TRUE(platform::MkdirAll(In(kGateway), 0755));
       },
       "atualização inválida: " + kGateway + " não é um arquivo comum"},
      {"one byte appended", [&] { WriteFileOrFail(In(kGateway), gateway_ + "x"); },
       "atualização inválida: " + kGateway + " com " + std::to_string(gateway_.size() + 1) + " bytes, esperado " +
           size},
      {"one byte shorter", [&] { WriteFileOrFail(In(kGateway), gateway_.substr(1)); },
       "atualização inválida: " + kGateway + " com " + std::to_string(gateway_.size() - 1) + " bytes, esperado " +
           size},
      {"one byte changed", [&] { WriteFileOrFail(In(kGateway), changed); },
       "atualização inválida: sha256 de " + kGateway + " não confere (arquivo alterado)"},
      {"both files changed: the first listed is reported",
       [&] {
         // Files are hashed on several threads, yet the result is read in manifest order. The
         // gateway is listed first, so its error must win whichever thread finishes first.
         WriteFileOrFail(In(kGateway), changed);
         WriteFileOrFail(In(VeskBinary(kPlatform)), "VESK");
       },
       "atualização inválida: sha256 de " + kGateway + " não confere (arquivo alterado)"},
      {"vesk changed", [&] { WriteFileOrFail(In(VeskBinary(kPlatform)), "VESK"); },
       "atualização inválida: sha256 de " + VeskBinary(kPlatform) + " não confere (arquivo alterado)"},
      {"release.json over 1 MiB, unparsed", [&] { WriteFileOrFail(In("release.json"), std::string(1048577, '{')); },
       "atualização inválida: release.json maior que 1048576 bytes"},
      {"release.json at 1 MiB is parsed", [&] { WriteFileOrFail(In("release.json"), std::string(1048576, '{')); },
       "atualização inválida: envelope ilegível: …"},
      {"release.json missing", [&] { ASSERT_TRUE(platform::RemoveFile(In("release.json"))); }, "…", false},
      {"release.json signed by another key under the same id",
       [&] {
         // A fresh signer rewrites the whole folder, so the files match their manifest and the
         // signature is the one thing wrong when checked against signer_'s keys.
         TestSigner other;
         testutil::WriteVersionFolder(folder_, other, kPlatform, gateway_, "vesk");
       },
       "atualização inválida: assinatura não confere"},
      {"platform not published",
       [&] { testutil::WriteVersionFolder(folder_, signer_, "plan9-mips", gateway_, "vesk"); },
       "atualização inválida: a versão 1.2.3 não foi publicada para " + kPlatform},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, such as a folder standing where the gateway file
    // belongs, before a valid one is written again.
    ASSERT_TRUE(platform::RemoveAll(folder_));
    testutil::WriteVersionFolder(folder_, signer_, kPlatform, gateway_, "vesk");
    c.change();
    Result<Manifest> m = VerifyInstalledWithKeys(folder_, kPlatform, signer_.Keys());
    ASSERT_FALSE(m.has_value());
    const std::string& got = m.error().message();
    if (c.message.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, hence the 3. A message that is the ellipsis alone
      // leaves an empty prefix, which any text matches, so that case rests on the error kind
      // checked below.
      EXPECT_TRUE(got.starts_with(c.message.substr(0, c.message.size() - 3))) << got;
    } else {
      EXPECT_EQ(got, c.message);
    }
    EXPECT_EQ(m.error().Is(ErrInvalidUpdate), c.invalid) << got;
  }
}

// The open error of release.json comes back as it was, so callers can still recognize a file that
// doesn't exist. A missing listed file is treated differently and counts as an invalid update.
TEST_F(VerifyInstalledTest, MissingReleaseFileIsAPlainFileError) {
  ASSERT_TRUE(platform::RemoveFile(In("release.json")));
  Result<Manifest> m = VerifyInstalledWithKeys(folder_, kPlatform, signer_.Keys());
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(platform::IsNotExist(m.error())) << m.error().message();
  EXPECT_FALSE(m.error().Is(ErrInvalidUpdate));
}

TEST_F(VerifyInstalledTest, VerifyFileChecksOneRecord) {
  Result<Manifest> m = VerifyInstalledWithKeys(folder_, kPlatform, signer_.Keys());
  ASSERT_TRUE(m.has_value()) << m.error().message();
  // Index 0 is the gateway, the first file in the manifest's order.
  const File& gw = m->Platforms.at(kPlatform).Files.at(0);
  EXPECT_TRUE(VerifyFile(In(kGateway), gw).has_value());
  // The same bytes under another name pass: only name, size and digest count.
  WriteFileOrFail(dir_.Join("copy"), gateway_);
  EXPECT_TRUE(VerifyFile(dir_.Join("copy"), gw).has_value());
  // Takes the system's own wording for a missing file, so the expected message below doesn't
  // depend on the platform.
  Result<platform::FileInfo> missing = platform::Lstat(dir_.Join("absent"));
  Status st = VerifyFile(dir_.Join("absent"), gw);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ErrInvalidUpdate));
  // The message names the file by its manifest record, not by the path that was tried.
  EXPECT_EQ(st.error().message(), "atualização inválida: " + kGateway + ": " + missing.error().message());
}

TEST_F(VerifyInstalledTest, HeldVerificationKeepsTheCheckedFilesOpen) {
  WriteFileOrFail(In("notes.txt"), "not listed");
  Result<VerifiedFolder> v = VerifyInstalledHeld(folder_, kPlatform, signer_.Keys());
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->manifest.Version, "1.2.3");
  ASSERT_EQ(v->files.size(), 2u);
  // Compares addresses: Find returns a pointer into `files`, not a copy, so it lasts no longer
  // than the VerifiedFolder.
  EXPECT_EQ(v->Find(kGateway), &v->files[0]);
  EXPECT_EQ(v->Find("notes.txt"), nullptr) << "unlisted files are neither checked nor held";
  // What the handle reads is what was hashed.
  ASSERT_TRUE(v->files[0].Seek(0));
  // One byte more than expected, so a longer file would show up as a longer read.
  std::string back(gateway_.size() + 1, '\0');
  Result<size_t> n = v->files[0].Read(back.data(), back.size());
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(back.substr(0, *n), gateway_);

  // Here the folder itself can't be opened, which fails before release.json is looked for.
  Result<VerifiedFolder> gone = VerifyInstalledHeld(dir_.Join("9.9.9"), kPlatform, signer_.Keys());
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(platform::IsNotExist(gone.error())) << gone.error().message();
  EXPECT_FALSE(gone.error().Is(ErrInvalidUpdate)) << "a missing folder is a plain file-system error";
}

TEST_F(VerifyInstalledTest, TheVersionCheckNamesWhatTheFolderHolds) {
  std::string found;
  // The folder is intact and its signature holds, so the version is the only thing left to refuse.
  Result<VerifiedFolder> held = VerifyVersionFolder(folder_, "2.0.0", kPlatform, signer_.Keys(), &found);
  ASSERT_FALSE(held.has_value());
  EXPECT_TRUE(held.error().Is(ErrOtherVersion));
  EXPECT_EQ(held.error().message(), "release.json é da versão 1.2.3, não 2.0.0");
  EXPECT_EQ(found, "1.2.3");
  Result<Manifest> release = ReadVersionRelease(folder_, "2.0.0", signer_.Keys());
  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error().message(), "release.json é da versão 1.2.3, não 2.0.0");

  EXPECT_TRUE(VerifyVersionFolder(folder_, "1.2.3", kPlatform, signer_.Keys()).has_value());
  EXPECT_TRUE(ReadVersionRelease(folder_, "1.2.3", signer_.Keys()).has_value());

  // Only the full check looks at the files.
  WriteFileOrFail(In(kGateway), PatternBytes(3000, 2));
  // The new bytes have the same length but other content, and this call passes because it never
  // opens the gateway.
  EXPECT_TRUE(ReadVersionRelease(folder_, "1.2.3", signer_.Keys()).has_value());
  Result<VerifiedFolder> spoiled = VerifyVersionFolder(folder_, "1.2.3", kPlatform, signer_.Keys());
  ASSERT_FALSE(spoiled.has_value());
  EXPECT_TRUE(spoiled.error().Is(ErrInvalidUpdate));
  // The damaged file is found before versions are compared, and the two kinds of error must stay
  // distinguishable.
  EXPECT_FALSE(spoiled.error().Is(ErrOtherVersion));

  // One byte over the limit is refused while reading, before the signature is checked. The wording
  // differs from the full check's because ReadVersionRelease reads through ReadFileLimited.
  WriteFileOrFail(In("release.json"), std::string(kMaxChannelFileBytes + 1, ' '));
  Result<Manifest> large = ReadVersionRelease(folder_, "1.2.3", signer_.Keys());
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().message(), "release.json grande demais");
}

}  // namespace
}  // namespace kelvo::update
