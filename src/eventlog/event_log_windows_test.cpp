#include "eventlog/event_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/unique_resource.h"
#include "platform/utf16_windows.h"

namespace kelvo::eventlog {
namespace {

// The launcher built beside the tests, as Wine sees it (Unix root = Z:).
std::wstring LauncherExe() {
  std::string path = "Z:" KELVO_BIN_DIR "/kelvo-gateway-launcher.exe";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return platform::Widen(path);
}

struct ModuleTraits {
  using Value = HMODULE;
  static Value Invalid() { return nullptr; }
  static void Close(Value h) { FreeLibrary(h); }
};

// The text of `id` in the launcher's message table with the fields «1»,
// «2», ... put in, or nullopt when the table has no such message.
std::optional<std::string> MessageText(HMODULE module, uint32_t id) {
  static const std::wstring kFields[] = {L"«1»", L"«2»", L"«3»", L"«4»", L"«5»", L"«6»", L"«7»", L"«8»", L"«9»"};
  DWORD_PTR args[9];
  for (int i = 0; i < 9; ++i) args[i] = reinterpret_cast<DWORD_PTR>(kFields[i].c_str());
  wchar_t buf[2048];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, 0, buf,
                                 2048, reinterpret_cast<va_list*>(args));
  if (n == 0) return std::nullopt;
  return platform::Narrow(std::wstring_view(buf, n));
}

// What Event Viewer will find: every event the code reports has its text
// in the launcher, in Portuguese, taking exactly the fields reported.
TEST(EventLogMessages, EveryEventHasItsTextInTheLauncher) {
  const HMODULE raw =
      LoadLibraryExW(LauncherExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(raw, nullptr) << "the launcher is built before the tests";
  const platform::UniqueResource<ModuleTraits> module(raw);
  for (const EventInfo& e : AllEvents()) {
    const uint32_t id = static_cast<uint32_t>(e.id);
    SCOPED_TRACE(id);
    const std::optional<std::string> text = MessageText(module.get(), id);
    ASSERT_TRUE(text.has_value()) << "no message " << id << " in the table";
    for (int field = 1; field <= 9; ++field) {
      const bool used = text->find("«" + std::to_string(field) + "»") != std::string::npos;
      EXPECT_EQ(used, field <= e.fields) << "field " << field << " in: " << *text;
    }
  }
  EXPECT_EQ(MessageText(module.get(), static_cast<uint32_t>(EventId::kGatewayUpdated)),
            "Gateway atualizado da versão «1» para a versão «2» (motivo: «3»).\r\n");
  EXPECT_EQ(MessageText(module.get(), static_cast<uint32_t>(EventId::kServiceStarted)),
            "Serviço Kelvo Gateway iniciado (lançador «1»).\r\n");
  EXPECT_FALSE(MessageText(module.get(), 9999).has_value());
}

std::optional<std::wstring> SourceString(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, platform::Widen(kSourceKey).c_str(), name,
                   RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

std::optional<DWORD> SourceDword(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, platform::Widen(kSourceKey).c_str(), name, RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

TEST(EventLogSource, RegisteredForTheLauncherAndRemoved) {
  // Accents survive the round trip: the values are UTF-16.
  const std::string launcher = "C:\\Arquivos de Programas\\Kelvo Gateway\\lançador-ção.exe";
  ASSERT_TRUE(RegisterSource(launcher).has_value());
  EXPECT_EQ(SourceString(L"EventMessageFile"), platform::Widen(launcher));
  EXPECT_EQ(SourceDword(L"TypesSupported"),
            DWORD{EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE});
  ASSERT_TRUE(RegisterSource(launcher).has_value()) << "registering again is fine";

  ASSERT_TRUE(UnregisterSource().has_value());
  EXPECT_FALSE(SourceString(L"EventMessageFile").has_value());
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, platform::Widen(kSourceKey).c_str(), 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(UnregisterSource().has_value()) << "nothing left to remove is fine";
}

// Wine keeps no events, but the calls must go through without a word.
TEST(EventLogSource, ReportingNeverFailsTheCaller) {
  const std::shared_ptr<Sink> log = OpenApplicationLog();
  log->Report(EventId::kGatewayStarted, Level::kInformation, {"1.2.3"});
  log->Report(EventId::kServiceStopped, Level::kInformation, {});
}

}  // namespace
}  // namespace kelvo::eventlog
