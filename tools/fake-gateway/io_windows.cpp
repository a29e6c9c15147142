#include <windows.h>

#include "io.h"
#include "platform/utf16_windows.h"

namespace kelvo::fakegw {

void DrainStdin() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buf[4096];
  DWORD got = 0;
  // A closed pipe ends the read with ERROR_BROKEN_PIPE, which is end of file.
  while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
  }
}

std::string ExecutablePath() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return "";
  buf.resize(n);
  return platform::Narrow(buf);
}

int64_t ProcessID() { return GetCurrentProcessId(); }

}  // namespace kelvo::fakegw
