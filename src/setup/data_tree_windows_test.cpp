#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <map>

#include "fs/file.h"
#include "fs/path.h"
#include "fs/tree.h"
#include "platform/handles_windows.h"
#include "platform/utf16_windows.h"
#include "setup/data_tree.h"
#include "support/temp_dir.h"

// The real security API on a real Windows file system. Wine 8 accepts the
// descriptor and keeps none (it reads back its default), so there these
// tests skip and data_tree_test checks the same walk through its recording
// seam.
namespace kelvo::svc {
namespace {

using testutil::TempDir;
using testutil::WriteFileOrFail;

constexpr SECURITY_INFORMATION kOwnerAndDacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

platform::UniqueFileHandle OpenForSecurity(const std::string& path) {
  return platform::UniqueFileHandle(CreateFileW(platform::Widen(path).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                nullptr));
}

// Owner and DACL as Windows writes them back in SDDL.
std::string ReadBack(const std::string& path) {
  auto h = OpenForSecurity(path);
  std::vector<unsigned char> sd(16 * 1024);
  DWORD need = 0;
  if (!h || !GetKernelObjectSecurity(h.get(), kOwnerAndDacl, sd.data(), static_cast<DWORD>(sd.size()), &need)) {
    return "";
  }
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, kOwnerAndDacl, &text,
                                                            nullptr)) {
    return "";
  }
  std::string s = platform::Narrow(text);
  LocalFree(text);
  return s;
}

// The same text in Windows' own spelling (FA for 0x1f01ff, and so on).
std::string Normal(const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(platform::Widen(sddl).c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return "invalid: " + sddl;
  }
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, kOwnerAndDacl, &text, nullptr);
  std::string s = text != nullptr ? platform::Narrow(text) : "";
  LocalFree(text);
  LocalFree(sd);
  return s;
}

bool Write(const std::string& path, const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(platform::Widen(sddl).c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return false;
  }
  auto h = OpenForSecurity(path);
  const bool ok = h && SetKernelObjectSecurity(h.get(), kOwnerAndDacl, sd);
  LocalFree(sd);
  return ok;
}

TEST(TakeDataTreeWindows, AForeignOwnerAndAnExtraEntryEndExactlyAsTheInstallationWants) {
  TempDir d;
  const store::Paths p = store::PathsAt(d.Join("KelvoGateway"));
  ASSERT_TRUE(platform::MkdirAll(p.Data, 0755));
  const platform::RightsPrivileges privileges;
  // Users as owner, everyone with full control: a folder a user prepared.
  const std::string foreign = "O:BUD:P(A;OICI;FA;;;BU)(A;OICI;FA;;;WD)";
  ASSERT_TRUE(Write(p.Base, foreign));
  if (ReadBack(p.Base) != Normal(foreign)) {
    GTEST_SKIP() << "this file system keeps no security descriptors (Wine): read back " << ReadBack(p.Base);
  }
  ASSERT_TRUE(Write(p.Data, "O:BUD:(A;OICI;FA;;;WD)"));
  ASSERT_TRUE(takeDataTree(p, DataTreeOptions{}));
  const FolderRights base = baseRights(true);
  EXPECT_EQ(ReadBack(p.Base), Normal(nodeRights(base, true).sddl));
  EXPECT_EQ(ReadBack(p.Data), Normal(nodeRights(layoutRights(base, true, 0750), true).sddl));
}

// Wine keeps no unpaired surrogate in a name, so Data's listing shows one
// through the seam, beside an entry that holds the name's UTF-8 text: the
// takeover opens the listed units, fails with the name and gives the
// other entry nothing; one that reopened by the text would protect it in
// the listed entry's place and go on.
TEST(TakeDataTreeWindows, ANameWithAnUnpairedSurrogateIsOpenedAsListed) {
  TempDir d;
  const store::Paths p = store::PathsAt(d.Join("KelvoGateway"));
  for (const std::string& dir : layoutFolders(p)) ASSERT_TRUE(platform::MkdirAll(dir, 0777));
  const std::string other = platform::JoinPath(p.Data, "a\xEF\xBF\xBD" "b");
  WriteFileOrFail(other, "another entry");
  const std::wstring surrogate = L"a\xD800" L"b";
  const platform::TreeHooks hooks{.Lists = [&](const std::string& folder, std::vector<platform::EntryName>& names) {
    if (folder != p.Data) return;
    names = {platform::EntryName::Native(
        std::string(reinterpret_cast<const char*>(surrogate.data()), surrogate.size() * sizeof(wchar_t)))};
  }};
  std::map<std::string, std::string> sddl;
  DataTreeOptions o{
      .tree = &hooks,
      .setRights = [&](const platform::Node& n, const platform::NodeRights& r) -> Status {
        sddl[n.path()] = r.sddl;
        return Ok();
      },
  };
  auto r = takeDataTree(p, o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("falha ao proteger " + other + ": ")) << r.error().message();
  EXPECT_EQ(sddl.count(other), 0u);
  EXPECT_EQ(sddl.count(p.Data), 1u);
}

}  // namespace
}  // namespace kelvo::svc
