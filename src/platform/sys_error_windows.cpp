#include <windows.h>

#include <string>

#include "platform/sys_error.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {
namespace {

bool HasWin32(const Error& e, std::initializer_list<DWORD> values) {
  auto code = e.FindSysCode();
  if (!code || code->domain != SysDomain::kWin32) return false;
  for (DWORD v : values) {
    if (static_cast<DWORD>(code->value) == v) return true;
  }
  return false;
}

std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    text = Narrow(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

}  // namespace

Error SysError(std::string_view what, long code) {
  std::string msg(what);
  msg += ": ";
  msg += SystemMessage(static_cast<DWORD>(code));
  return Error::System(std::move(msg), SysCode{SysDomain::kWin32, code});
}

Error LastSysError(std::string_view what) { return SysError(what, static_cast<long>(GetLastError())); }

bool IsNotExist(const Error& e) {
  return HasWin32(e, {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_BAD_NETPATH});
}
bool IsPermission(const Error& e) { return HasWin32(e, {ERROR_ACCESS_DENIED, ERROR_PRIVILEGE_NOT_HELD}); }
bool IsExist(const Error& e) { return HasWin32(e, {ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS}); }

}  // namespace kelvo::platform
