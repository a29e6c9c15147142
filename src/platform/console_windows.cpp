#include <windows.h>
#include <shellapi.h>

#include "platform/console.h"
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

}  // namespace kelvo::platform
