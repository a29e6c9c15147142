/*
 * Builds the list of owner SIDs that count as trusted for the base folder: two fixed accounts
 * first, then the user running this process when the token gives one.
 */
#include <windows.h>

#include <sddl.h>

#include <vector>

#include "platform/handles_windows.h"
#include "platform/utf16_windows.h"
#include "setup/claim_base.h"

namespace kelvo::svc {
namespace {

// The user of this process's token as a SID text, or empty.
std::string tokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  const platform::UniqueHandle owned(token);
  DWORD size = 0;
  // Asked without a buffer, this call can only report the size needed; the second call fills a
  // buffer of that size.
  GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  if (size == 0) return "";
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token, ::TokenUser, buf.data(), size, &size)) return "";
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) return "";
  std::string sid = platform::Narrow(text);
  LocalFree(text);
  return sid;
}

}  // namespace

std::vector<std::string> TrustedOwners() {
  std::vector<std::string> owners = {"S-1-5-18", "S-1-5-32-544"};
  if (std::string user = tokenUser(); !user.empty()) owners.push_back(std::move(user));
  return owners;
}

}  // namespace kelvo::svc
