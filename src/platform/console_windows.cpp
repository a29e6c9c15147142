#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/console.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {
namespace {

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

void WriteHandle(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  if (IsConsole(h)) {
    // A console shows UTF-16 faithfully whatever its code page.
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // Files and pipes get the UTF-8 bytes unchanged.
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

std::vector<std::string> CommandLineArgs(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return args;
  for (int i = 1; i < n; ++i) args.push_back(Narrow(wargv[i]));
  LocalFree(wargv);
  return args;
}

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

void WriteStdout(std::string_view text) { WriteHandle(STD_OUTPUT_HANDLE, text); }
void WriteStderr(std::string_view text) { WriteHandle(STD_ERROR_HANDLE, text); }

bool StderrIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

Result<size_t> ReadStdin(void* buf, size_t n) {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return 0;
  DWORD got = 0;
  if (!ReadFile(h, buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr)) {
    const DWORD code = GetLastError();
    // The writer closing its end of a pipe is how a pipe ends.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    return Fail(SysError("ReadFile stdin", static_cast<long>(code)));
  }
  return static_cast<size_t>(got);
}

}  // namespace kelvo::platform
