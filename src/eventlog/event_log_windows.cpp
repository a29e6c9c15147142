/*
 * Writes events to the Windows Application log and keeps the registry key that tells Event Viewer
 * where their texts are. The sink touches nothing until its first report, which registers the
 * source; later reports reuse that handle. A refusal from either call silences the sink for good
 * after one warning through the logger. The registry functions work without the sink and return
 * their failures instead of logging them.
 */
#include <windows.h>

#include <mutex>
#include <utility>

#include "eventlog/event_log.h"
#include "eventlog/event_log_windows.h"
#include "logging/logger.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"

namespace kelvo::eventlog {
namespace {

WORD typeOf(Level level) {
  switch (level) {
    case Level::kWarning: return EVENTLOG_WARNING_TYPE;
    case Level::kError: return EVENTLOG_ERROR_TYPE;
    // Shares the return below with values outside the enum, so every path yields a type.
    case Level::kInformation: break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

// The service's thread and the supervisor's both report; one lock keeps
// the source handle and the once-only warning theirs in turn.
class ApplicationLog : public Sink {
 public:
  explicit ApplicationLog(ApplicationLogCalls calls) : calls_(std::move(calls)) {
    // Each call is defaulted on its own, so one can be replaced while the other stays real.
    if (!calls_.registerSource) {
      calls_.registerSource = [](const wchar_t* source) { return RegisterEventSourceW(nullptr, source); };
    }
    if (!calls_.report) {
      calls_.report = [](HANDLE source, WORD type, DWORD id, std::span<const LPCWSTR> strings) {
        return ReportEventW(source, type, 0, id, nullptr, static_cast<WORD>(strings.size()), 0,
                            strings.empty() ? nullptr : const_cast<LPCWSTR*>(strings.data()), nullptr);
      };
    }
  }

  void Report(EventId id, Level level, const std::vector<std::string>& fields) override {
    const std::lock_guard lock(mu_);
    if (broken_) return;
    if (!source_.valid()) {
      source_.reset(calls_.registerSource(platform::Widen(kSource).c_str()));
      if (!source_.valid()) return giveUp(platform::LastSysError("RegisterEventSourceW"));
    }
    std::vector<std::wstring> wide;
    wide.reserve(fields.size());
    for (const std::string& f : fields) wide.push_back(platform::Widen(f));
    // Pointers are taken only once `wide` is full, and `wide` outlives the report: a short string
    // can keep its characters inside the object, so moving it would leave its pointer dangling.
    std::vector<LPCWSTR> strings;
    strings.reserve(wide.size());
    for (const std::wstring& w : wide) strings.push_back(w.c_str());
    if (!calls_.report(source_.get(), typeOf(level), static_cast<DWORD>(id), strings)) {
      giveUp(platform::LastSysError("ReportEventW"));
    }
  }

 private:
  // The log file has every event anyway: one line says the Event Log is
  // missing them, and the service goes on.
  void giveUp(const Error& e) {
    // Runs with mu_ held, so no second thread can warn too; a log writer that reported back to
    // this sink would deadlock.
    broken_ = true;
    logging::Warn("não foi possível escrever no Log de Eventos do Windows; os eventos ficam só neste log",
                  {{"erro", e}});
  }

  ApplicationLogCalls calls_;
  std::mutex mu_;
  platform::UniqueEventSource source_;
  bool broken_ = false;
};

Status setValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  const LONG rc = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  if (rc != ERROR_SUCCESS) return Fail(platform::SysError("RegSetValueExW " + platform::Narrow(name), rc));
  return Ok();
}

}  // namespace

std::shared_ptr<Sink> OpenApplicationLog() { return OpenApplicationLogWith({}); }

std::shared_ptr<Sink> OpenApplicationLogWith(ApplicationLogCalls calls) {
  return std::make_shared<ApplicationLog>(std::move(calls));
}

Status RegisterSource(const std::string& launcher) {
  HKEY raw = nullptr;
  // An existing key is opened, not refused, so registering again overwrites both values. If the
  // second write fails, the first stays.
  const LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, platform::Widen(kSourceKey).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &raw, nullptr);
  if (rc != ERROR_SUCCESS) return Fail(platform::SysError("RegCreateKeyExW", rc));
  const platform::UniqueRegKey key(raw);
  const std::wstring file = platform::Widen(launcher);
  // The size is in bytes and counts the terminating null: a path of 10 UTF-16 units gives (10 + 1)
  // * 2 = 22.
  if (Status st = setValue(key.get(), L"EventMessageFile", REG_EXPAND_SZ, file.c_str(),
                           static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
      !st) {
    return st;
  }
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  return setValue(key.get(), L"TypesSupported", REG_DWORD, &types, sizeof types);
}

Status UnregisterSource() {
  const LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, platform::Widen(kSourceKey).c_str());
  // A key already gone counts as removed, so unregistering twice succeeds.
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return Ok();
  return Fail(platform::SysError("RegDeleteKeyW", rc));
}

}  // namespace kelvo::eventlog
