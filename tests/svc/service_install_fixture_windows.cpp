/*
 * Tells the installation tests where the built launcher lies, as a Z: path with backslashes, and
 * which message file the registry names for the event source.
 */
#include "svc/service_install_fixture.h"

#include <windows.h>

#include "eventlog/event_log.h"
#include "platform/utf16_windows.h"

namespace kelvo::testutil {

std::string LauncherExe() {
  std::string path = "Z:" KELVO_BIN_DIR "/kelvo-gateway-launcher.exe";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::optional<std::string> EventMessageFile() {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  // RRF_NOEXPAND returns the text as stored, with %variables% unexpanded; a value too long for buf
  // also gives nullopt.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, platform::Widen(eventlog::kSourceKey).c_str(), L"EventMessageFile",
                   RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return platform::Narrow(buf);
}

}  // namespace kelvo::testutil
