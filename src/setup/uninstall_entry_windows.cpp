/*
 * Writes and deletes the machine-wide installed-apps key through the Win32 registry API.
 * writeUninstallEntry opens the key once and lends its handle to the two value setters, returning
 * at the first failure; deleteUninstallEntry works from the key's path alone. Each failure carries
 * the name of the API call and its return code, which lets callers recognise a missing key.
 */
#include <windows.h>

#include <cstdint>
#include <utility>

#include "base/build_info.h"
#include "fs/path.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"
#include "setup/uninstall_entry.h"
#include "svc/svc.h"

namespace kelvo::svc {
namespace {

Status SetString(HKEY key, const char* name, const std::string& value) {
  const std::wstring w = platform::Widen(value);
  // REG_SZ data is sized in bytes with the terminating null included: "Kelvo" is stored as (5 + 1)
  // * 2 = 12 bytes.
  const LONG rc = RegSetValueExW(key, platform::Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                                 static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return Fail(platform::SysError(std::string("RegSetValueExW ") + name, rc));
  return Ok();
}

Status SetDword(HKEY key, const char* name, uint32_t value) {
  // REG_DWORD is little-endian, so the low byte goes first: 1 becomes 01 00 00 00.
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  const LONG rc = RegSetValueExW(key, platform::Widen(name).c_str(), 0, REG_DWORD, bytes, sizeof bytes);
  if (rc != ERROR_SUCCESS) return Fail(platform::SysError(std::string("RegSetValueExW ") + name, rc));
  return Ok();
}

}  // namespace

Status writeUninstallEntry(const std::string& launcher) {
  HKEY raw = nullptr;
  // An existing key is opened rather than refused, so a repeated installation overwrites its
  // values. Setting values is the sole right requested.
  const LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, platform::Widen(kUninstallKey).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &raw, nullptr);
  if (rc != ERROR_SUCCESS) return Fail(platform::SysError("RegCreateKeyExW", rc));
  const platform::UniqueRegKey key(raw);
  // The launcher's path is quoted in UninstallString so that a folder with spaces stays one
  // argument; ",0" in DisplayIcon selects the executable's first icon.
  const std::pair<const char*, std::string> strings[] = {
      {"DisplayName", kDisplayName},
      {"Publisher", "Kelvo"},
      {"Comments", ServiceDefinition("").Description},
      {"DisplayVersion", build::kLauncherVersion},
      {"UninstallString", "\"" + launcher + "\" uninstall"},
      {"DisplayIcon", launcher + ",0"},
      {"InstallLocation", platform::DirName(launcher)},
  };
  for (const auto& [name, value] : strings) {
    if (auto r = SetString(key.get(), name, value); !r) return r;
  }
  for (const char* name : {"NoModify", "NoRepair"}) {
    if (auto r = SetDword(key.get(), name, 1); !r) return r;
  }
  return Ok();
}

Status deleteUninstallEntry() {
  // The values go with the key, but RegDeleteKeyW refuses a key that has subkeys.
  const LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, platform::Widen(kUninstallKey).c_str());
  if (rc != ERROR_SUCCESS) return Fail(platform::SysError("RegDeleteKeyW", rc));
  return Ok();
}

}  // namespace kelvo::svc
