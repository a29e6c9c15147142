#include "eventlog/event_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "eventlog/event_log_windows.h"
#include "logging/logger.h"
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

  // And the other way: no text in the table for an id the code does not
  // know (one renumbered on one side only).
  std::vector<uint32_t> inTable, inCode;
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    if (MessageText(module.get(), id)) inTable.push_back(id);
  }
  for (const EventInfo& e : AllEvents()) inCode.push_back(static_cast<uint32_t>(e.id));
  EXPECT_EQ(inTable, inCode);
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

// The default logger's lines for the length of a test: the log file's, as
// the service writes it.
class LogLines : public logging::Writer {
 public:
  logging::WriteResult Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_ += data;
    return {data.size(), std::nullopt};
  }
  int Count(std::string_view what) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (size_t at = text_.find(what); at != std::string::npos; at = text_.find(what, at + 1)) ++n;
    return n;
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

struct ScopedLog {
  ScopedLog() { logging::SetDefault(std::make_shared<logging::Logger>(lines, logging::Level::kDebug)); }
  ~ScopedLog() { logging::SetDefault(saved); }
  ScopedLog(const ScopedLog&) = delete;
  ScopedLog& operator=(const ScopedLog&) = delete;
  LogLines* operator->() const { return lines.get(); }

  const std::shared_ptr<logging::Logger> saved = logging::Default();
  const std::shared_ptr<LogLines> lines = std::make_shared<LogLines>();
};

// What reaches ReportEventW: the id, the level's type and the fields in
// UTF-16, in order; and nothing in the log file while it works.
TEST(ApplicationLog, ReportsTheFieldsAsTheyAreGiven) {
  struct Seen {
    WORD type;
    DWORD id;
    std::vector<std::wstring> strings;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  int registered = 0;
  ApplicationLogCalls calls;
  calls.registerSource = [&](const wchar_t* source) {
    ++registered;
    EXPECT_EQ(std::wstring(source), L"KelvoGateway");
    return RegisterEventSourceW(nullptr, source);
  };
  calls.report = [&](HANDLE, WORD type, DWORD id, std::span<const LPCWSTR> strings) {
    seen.push_back({type, id, std::vector<std::wstring>(strings.begin(), strings.end())});
    return TRUE;
  };
  const ScopedLog log;
  const std::shared_ptr<Sink> sink = OpenApplicationLogWith(calls);
  sink->Report(EventId::kGatewayUpdated, Level::kInformation, {"1.0.0", "1.1.0", "verificação noturna"});
  sink->Report(EventId::kChecksFailing, Level::kWarning, {"falha de rede"});
  sink->Report(EventId::kRolledBack, Level::kError, {"1.1.0", "1.0.0", "caiu 3 vezes"});
  sink->Report(EventId::kServiceStopped, Level::kInformation, {});
  EXPECT_EQ(registered, 1) << "one source for the sink's life";
  EXPECT_EQ(seen, (std::vector<Seen>{
                      {EVENTLOG_INFORMATION_TYPE, 11, {L"1.0.0", L"1.1.0", L"verificação noturna"}},
                      {EVENTLOG_WARNING_TYPE, 20, {L"falha de rede"}},
                      {EVENTLOG_ERROR_TYPE, 12, {L"1.1.0", L"1.0.0", L"caiu 3 vezes"}},
                      {EVENTLOG_INFORMATION_TYPE, 2, {}},
                  }));
  EXPECT_EQ(log->Text(), "");
}

// An Event Log that refuses is said once in the log file, with the call
// and its error, and then left alone: the service goes on with its file.
TEST(ApplicationLog, ARefusalIsOneWarningInTheLogThenSilence) {
  struct Case {
    const char* name;
    bool registerFails;
    const char* call;
    int reportsTried;
  };
  const Case cases[] = {
      {"the source cannot be registered", true, "RegisterEventSourceW", 0},
      {"the event cannot be written", false, "ReportEventW", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int registers = 0, reports = 0;
    ApplicationLogCalls calls;
    calls.registerSource = [&](const wchar_t* source) -> HANDLE {
      ++registers;
      if (!c.registerFails) return RegisterEventSourceW(nullptr, source);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    };
    calls.report = [&](HANDLE, WORD, DWORD, std::span<const LPCWSTR>) -> BOOL {
      ++reports;
      SetLastError(ERROR_LOG_FILE_FULL);
      return FALSE;
    };
    const ScopedLog log;
    const std::shared_ptr<Sink> sink = OpenApplicationLogWith(calls);
    sink->Report(EventId::kServiceStarted, Level::kInformation, {"1.0.0"});
    sink->Report(EventId::kGatewayStarted, Level::kInformation, {"1.0.0"});
    sink->Report(EventId::kVersionRefused, Level::kError, {"1.1.0", "caiu"});
    EXPECT_EQ(log->Count("level=WARN"), 1) << log->Text();
    EXPECT_EQ(log->Count("\n"), 1) << "and no other line: " << log->Text();
    EXPECT_EQ(log->Count("msg=\"não foi possível escrever no Log de Eventos do Windows; os eventos ficam só neste "
                         "log\" erro=\"" +
                         std::string(c.call) + ": "),
              1)
        << log->Text();
    EXPECT_EQ(registers, 1) << "never tried again";
    EXPECT_EQ(reports, c.reportsTried);
  }
}

// Wine keeps no events, but the calls must go through without a word.
TEST(EventLogSource, ReportingNeverFailsTheCaller) {
  const std::shared_ptr<Sink> log = OpenApplicationLog();
  log->Report(EventId::kGatewayStarted, Level::kInformation, {"1.2.3"});
  log->Report(EventId::kServiceStopped, Level::kInformation, {});
}

}  // namespace
}  // namespace kelvo::eventlog
