#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "base/build_info.h"
#include "folders/verify.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/handles_windows.h"
#include "platform/utf16_windows.h"
#include "release/errors.h"
#include "support/temp_dir.h"
#include "update/release_fixture.h"

namespace kelvo::update {
namespace {

using testutil::TempDir;
using testutil::TestSigner;

// The mount-point reparse data of a junction to `target` (an absolute path).
struct MountPointBuffer {
  ULONG ReparseTag;
  USHORT ReparseDataLength;
  USHORT Reserved;
  USHORT SubstituteNameOffset;
  USHORT SubstituteNameLength;
  USHORT PrintNameOffset;
  USHORT PrintNameLength;
  WCHAR PathBuffer[1];
};

// Makes `link` a junction to the folder `target`; false when the file
// system refuses (as Wine may).
bool MakeJunction(const std::string& link, const std::string& target) {
  if (!CreateDirectoryW(platform::Widen(link).c_str(), nullptr)) return false;
  platform::UniqueFileHandle h(CreateFileW(platform::Widen(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  const std::wstring sub = L"\\??\\" + platform::Widen(target);
  const std::wstring print = platform::Widen(target);
  const size_t pathBytes = (sub.size() + 1 + print.size() + 1) * sizeof(WCHAR);
  std::vector<char> buf(offsetof(MountPointBuffer, PathBuffer) + pathBytes);
  auto* rp = reinterpret_cast<MountPointBuffer*>(buf.data());
  rp->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  rp->ReparseDataLength = static_cast<USHORT>(buf.size() - 8);
  rp->SubstituteNameOffset = 0;
  rp->SubstituteNameLength = static_cast<USHORT>(sub.size() * sizeof(WCHAR));
  rp->PrintNameOffset = static_cast<USHORT>((sub.size() + 1) * sizeof(WCHAR));
  rp->PrintNameLength = static_cast<USHORT>(print.size() * sizeof(WCHAR));
  std::memcpy(rp->PathBuffer, sub.c_str(), (sub.size() + 1) * sizeof(WCHAR));
  std::memcpy(rp->PathBuffer + sub.size() + 1, print.c_str(), (print.size() + 1) * sizeof(WCHAR));
  DWORD got = 0;
  return DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                         &got, nullptr) != 0;
}

// A link put in the place of the gateway, pointing at a file with the right
// bytes.
struct LinkCase {
  const char* name;
  std::function<bool(const std::string& path, const std::string& good, const std::string& dir)> make;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class ReparsePointInVersionFolder : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ReparsePointInVersionFolder, IsRejected) {
  const std::string platformKey = build::kPlatformKey;
  const std::string gw = GatewayBinary(platformKey);
  TempDir dir;
  TestSigner signer;
  const std::string folder = dir.Join("1.2.3");
  testutil::WriteVersionFolder(folder, signer, platformKey, testutil::PatternBytes(100, 2), "vesk");
  const std::string path = platform::JoinPath(folder, gw);
  const std::string good = dir.Join("good");
  ASSERT_TRUE(platform::RenameReplace(path, good));
  const bool made = GetParam().make(path, good, dir.path());
  const DWORD err = GetLastError();
  Result<platform::FileInfo> info = platform::Lstat(path);
  if (!made || !info || info->kind != platform::FileKind::kLink) {
    // Wine makes some of these as plain Unix links, or not at all, and does
    // not report them as reparse points; Windows does.
    GTEST_SKIP() << GetParam().name << ": no reparse point here (error " << err << ")";
  }
  Result<Manifest> m = VerifyInstalledWithKeys(folder, platformKey, signer.Keys());
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "atualização inválida: " + gw + " não é um arquivo comum");
}

INSTANTIATE_TEST_SUITE_P(
    VerifyInstalledWindows, ReparsePointInVersionFolder,
    ::testing::Values(LinkCase{"SymbolicLink",
                               [](const std::string& p, const std::string& good, const std::string&) {
                                 return CreateSymbolicLinkW(platform::Widen(p).c_str(), platform::Widen(good).c_str(),
                                                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
                               }},
                      LinkCase{"Junction",
                               [](const std::string& p, const std::string&, const std::string& dir) {
                                 return MakeJunction(p, dir);
                               }}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// From verification until they are let go, the checked files cannot be
// changed, deleted or replaced, nor their folder moved, while reading (and
// so starting the gateway) goes on.
TEST(VerifyInstalledWindows, HeldFilesStayAsCheckedUntilLetGo) {
  const std::string platformKey = build::kPlatformKey;
  TempDir dir;
  TestSigner signer;
  const std::string folder = dir.Join("1.2.3");
  testutil::WriteVersionFolder(folder, signer, platformKey, testutil::PatternBytes(100, 2), "vesk");
  const std::string gw = platform::JoinPath(folder, GatewayBinary(platformKey));
  const std::string other = dir.Join("outro"), moved = dir.Join("movida");
  testutil::WriteFileOrFail(other, "outro programa");
  {
    Result<VerifiedFolder> v = VerifyInstalledHeld(folder, platformKey, signer.Keys());
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_FALSE(platform::File::Open(gw, platform::OpenMode::kReadWrite).has_value()) << "written";
    EXPECT_FALSE(platform::RemoveFile(gw).has_value()) << "deleted";
    EXPECT_FALSE(platform::RenameReplace(other, gw).has_value()) << "replaced";
    EXPECT_TRUE(platform::File::Open(gw, platform::OpenMode::kRead).has_value()) << "reading goes on";
    if (platform::RenameReplace(folder, moved)) {
      // Windows refuses it (the rename needs delete access, which the held
      // folder handle does not share); Wine applies no sharing to folder
      // renames.
      std::cout << "nota: a pasta foi movida: este sistema não aplica o compartilhamento a renomear pastas\n";
      ASSERT_TRUE(platform::RenameReplace(moved, folder));
    }
  }
  EXPECT_TRUE(platform::RenameReplace(other, gw).has_value());
  EXPECT_TRUE(platform::RenameReplace(folder, moved).has_value());
}

}  // namespace
}  // namespace kelvo::update
