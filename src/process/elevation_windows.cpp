#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "base/format.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"
#include "process/elevation.h"

namespace kelvo::platform {
namespace {

// The shell may hand the request to extensions that expect COM on the
// calling thread; a thread that already has COM in another mode keeps it.
class ComScope {
 public:
  ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

// The system folder, where nobody but administrators can write.
Result<std::wstring> systemFolder() {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return Fail(LastSysError("GetSystemDirectoryW"));
  return std::wstring(buf, n);
}

}  // namespace

Result<bool> IsElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Fail(LastSysError("OpenProcessToken"));
  const UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
    return Fail(LastSysError("GetTokenInformation(TokenElevation)"));
  }
  return elevation.TokenIsElevated != 0;
}

Status StartElevated(const std::string& executable, const std::string& parameters) {
  const std::wstring file = Widen(executable);
  const std::wstring params = Widen(parameters);
  // Not the executable's folder, which for a download belongs to its user:
  // whatever the elevated process or a tool it starts looks for in its
  // working folder must not be theirs to plant.
  const Result<std::wstring> dir = systemFolder();
  if (!dir) return Fail(dir.error());
  const ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NOASYNC: this process may end right after the call, before an
  // asynchronous start would have happened. NO_UI: the caller shows the
  // error in its own console instead of a message box.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.lpDirectory = dir->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    const long code = static_cast<long>(GetLastError());
    return Fail(SysError(Sprintf("ShellExecuteEx runas %s", executable), code));
  }
  return Ok();
}

}  // namespace kelvo::platform
