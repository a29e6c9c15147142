/*
 * Reaches the process environment through the wide Win32 calls, converting names and values to
 * UTF-16 on the way in and back on the way out.
 */
#include <windows.h>

#include "platform/env.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring wname = Widen(name);
  // A length of 0 below can also mean an empty value, so a stale ERROR_ENVVAR_NOT_FOUND must not
  // be left to pass for this call's answer.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  // The first call counted the terminating null, this one does not: for the value "abc" n goes
  // from 4 to 3.
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(n);
  return Narrow(buf);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wname = Widen(name);
  if (value) {
    SetEnvironmentVariableW(wname.c_str(), Widen(*value).c_str());
  } else {
    SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // Each entry ends with a null and the block with an empty entry.
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    // Entries such as "=C:=C:\dir" are the shell's per-drive folders, not variables.
    if (*p == L'=') continue;
    out.push_back(Narrow(p));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace kelvo::platform

namespace kelvo::platform {

bool SameEnvName(std::string_view a, std::string_view b) {
  const std::wstring wa = Widen(a);
  const std::wstring wb = Widen(b);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace kelvo::platform
