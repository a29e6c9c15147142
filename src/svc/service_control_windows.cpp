/*
 * Registers, removes, queries and controls a service through the Windows service control manager.
 * Each operation opens its own handles and closes them on return, so nothing is kept between
 * calls. Register builds the command line and start type from the definition, creates the service,
 * then applies the required settings and last the optional ones, whose refusals come back as
 * warnings. Stop also waits, polling the service's state under one deadline.
 */
#include <windows.h>

#include <chrono>
#include <thread>

#include "base/duration.h"
#include "base/format.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"
#include "svc/service.h"

namespace kelvo::svc {
namespace {

using platform::UniqueServiceHandle;

// A service's own Stop may take 45 s, and the gateway's stop fits inside it.
constexpr auto kStopLimit = std::chrono::seconds(90);
constexpr auto kStopPoll = std::chrono::milliseconds(250);

Error NotInstalled(const std::string& name) {
  return Error::Wrap(Sprintf("serviço %s não está instalado", name), {ErrNotInstalled});
}

Result<UniqueServiceHandle> OpenManager(DWORD access) {
  UniqueServiceHandle m(OpenSCManagerW(nullptr, nullptr, access));
  if (!m) {
    return Fail(Errorf("não foi possível falar com o gerenciador de serviços: %w", platform::LastSysError("OpenSCManager")));
  }
  return m;
}

// Opens the named service with only the rights the caller needs, so that a
// query works without administrator rights.
Result<UniqueServiceHandle> OpenNamed(const std::string& name, DWORD manager_access, DWORD access) {
  auto m = OpenManager(manager_access);
  if (!m) return Fail(m.error());
  UniqueServiceHandle s(OpenServiceW(m->get(), platform::Widen(name).c_str(), access));
  if (!s) {
    // Read at once, before another call can overwrite the thread's last error.
    const DWORD err = GetLastError();
    if (err == ERROR_SERVICE_DOES_NOT_EXIST) return Fail(NotInstalled(name));
    return Fail(Errorf("não foi possível abrir o serviço %s: %w", name, platform::SysError("OpenService", static_cast<long>(err))));
  }
  // The manager handle closes here; a service handle opened through it stays valid on its own.
  return s;
}

// The handle must carry SERVICE_QUERY_STATUS, which is why Stop opens the service with it besides
// SERVICE_STOP.
Result<DWORD> CurrentState(SC_HANDLE s, const std::string& name) {
  SERVICE_STATUS_PROCESS st{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &needed)) {
    return Fail(Errorf("não foi possível consultar o serviço %s: %w", name, platform::LastSysError("QueryServiceStatusEx")));
  }
  return st.dwCurrentState;
}

std::wstring ExecutablePath(const std::string& given) {
  if (!given.empty()) return platform::Widen(given);
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A result equal to the buffer size means the path was cut, so the buffer doubles (260, 520,
    // 1040 characters) and the call is repeated. A smaller result is the length without the
    // terminator.
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring QuoteArg(const std::wstring& arg) {
  // Backslashes are literal unless a quote follows, so such an argument can go unquoted. An empty
  // one needs its quotes or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Backslashes are counted and held back until the next character shows how they must be written.
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Before a quote the backslashes are doubled and one more escapes the quote: one backslash and
    // a quote become three backslashes and a quote. Before other characters they stay as they
    // were.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// The executable always in quotes, so a path with blanks ("Program Files")
// is never read as a shorter program name.
std::wstring BinaryPathName(const Definition& def) {
  std::wstring cmd = L"\"" + ExecutablePath(def.Executable) + L"\"";
  for (const auto& a : def.Arguments) cmd += L" " + QuoteArg(platform::Widen(a));
  return cmd;
}

// Null both for a missing key and for a value of another type, so a number stored as text is
// treated as not given. The pointer leads into def and is valid only while that entry lives.
template <class T>
const T* OptionOf(const Definition& def, const std::string& key) {
  auto it = def.Options.find(key);
  if (it == def.Options.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

// Manual start is the fallback for "manual" as well as for a missing, mistyped or unknown value.
DWORD StartType(const Definition& def) {
  const auto* v = OptionOf<std::string>(def, "StartType");
  if (v && *v == "automatic") return SERVICE_AUTO_START;
  if (v && *v == "disabled") return SERVICE_DISABLED;
  return SERVICE_DEMAND_START;
}

Status SetDescription(SC_HANDLE s, const Definition& def) {
  if (def.Description.empty()) return Ok();
  // A named copy because the Windows structure takes a pointer to writable text, which must last
  // through the call.
  std::wstring text = platform::Widen(def.Description);
  SERVICE_DESCRIPTIONW desc{text.data()};
  if (!ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &desc)) {
    return Fail(Errorf("não foi possível gravar a descrição do serviço: %w", platform::LastSysError("ChangeServiceConfig2")));
  }
  return Ok();
}

// Only "restart" configures anything; another value or none leaves the recovery settings untouched
// and counts as success. A delay of five seconds is passed on as 5000 ms.
Status SetFailureActions(SC_HANDLE s, const Definition& def) {
  const auto* on_failure = OptionOf<std::string>(def, "OnFailure");
  if (!on_failure || *on_failure != "restart") return Ok();
  Duration delay = std::chrono::seconds(0);
  if (const auto* text = OptionOf<std::string>(def, "OnFailureDelayDuration")) {
    auto parsed = ParseDuration(*text);
    // A negative delay is refused because the action's field is unsigned and would turn it into a
    // huge wait.
    if (!parsed || parsed->count() < 0) return Fail(Errorf("OnFailureDelayDuration inválido: %q", *text));
    delay = *parsed;
  }
  const auto* reset = OptionOf<int64_t>(def, "OnFailureResetPeriod");
  SC_ACTION action{SC_ACTION_RESTART, static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count())};
  SERVICE_FAILURE_ACTIONSW fa{};
  fa.dwResetPeriod = reset ? static_cast<DWORD>(*reset) : 0;
  // The last action repeats for every further failure.
  fa.cActions = 1;
  fa.lpsaActions = &action;
  if (!ChangeServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, &fa)) {
    return Fail(Errorf("não foi possível configurar a reinicialização após falha: %w", platform::LastSysError("ChangeServiceConfig2")));
  }
  return Ok();
}

// Settings the service works without; a refusal becomes a warning.
std::vector<Error> SetOptionalConfig(SC_HANDLE s, const Definition& def) {
  std::vector<Error> warnings;
  const auto* delayed = OptionOf<bool>(def, "DelayedAutoStart");
  // The delay concerns automatic start only, so for other start types the flag is passed over
  // without a warning.
  if (delayed && *delayed && StartType(def) == SERVICE_AUTO_START) {
    SERVICE_DELAYED_AUTO_START_INFO info{TRUE};
    if (!ChangeServiceConfig2W(s, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info)) {
      warnings.push_back(Errorf("início automático atrasado não configurado: %w", platform::LastSysError("ChangeServiceConfig2")));
    }
  }
  // The virtual account's own SID must appear in the process token for
  // folder rights granted to "NT SERVICE\<name>" to apply.
  if (!def.UserName.empty()) {
    SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
    if (!ChangeServiceConfig2W(s, SERVICE_CONFIG_SERVICE_SID_INFO, &sid)) {
      warnings.push_back(Errorf("tipo de SID do serviço não configurado: %w", platform::LastSysError("ChangeServiceConfig2")));
    }
  }
  return warnings;
}

}  // namespace

// Reports a service that is still stopping as stopped, though its process may still be alive; Stop
// is what waits for the final state.
Result<State> Service::Query() const {
  auto s = OpenNamed(def_.Name, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS);
  if (!s) return Fail(s.error());
  auto state = CurrentState(s->get(), def_.Name);
  if (!state) return Fail(state.error());
  switch (*state) {
    case SERVICE_RUNNING:
    case SERVICE_START_PENDING:
      return State::kRunning;
    case SERVICE_STOPPED:
    case SERVICE_STOP_PENDING:
    case SERVICE_PAUSE_PENDING:
    case SERVICE_CONTINUE_PENDING:
    case SERVICE_PAUSED:
      return State::kStopped;
    default:
      return Fail(Errorf("serviço %s em estado desconhecido (%d)", def_.Name, static_cast<int64_t>(*state)));
  }
}

Status Service::Start() {
  auto s = OpenNamed(def_.Name, SC_MANAGER_CONNECT, SERVICE_START);
  if (!s) return Fail(s.error());
  if (!StartServiceW(s->get(), 0, nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_SERVICE_ALREADY_RUNNING) return Ok();
    return Fail(Errorf("não foi possível iniciar o serviço %s: %w", def_.Name, platform::SysError("StartService", static_cast<long>(err))));
  }
  return Ok();
}

// The first loop gets the stop accepted and the second waits for the stopped state. Both share one
// deadline: if the service refuses for 60 s, 30 s of the 90 are left for it to end.
Status Service::Stop(const std::function<void()>& refused) {
  auto s = OpenNamed(def_.Name, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!s) return Fail(s.error());
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  const auto tooLate = [&] { return std::chrono::steady_clock::now() >= deadline; };
  const auto notStopped = [&] { return Fail(Errorf("o serviço %s não parou em %s", def_.Name, FormatDuration(kStopLimit))); };
  while (true) {
    SERVICE_STATUS st{};
    if (ControlService(s->get(), SERVICE_CONTROL_STOP, &st)) break;
    const DWORD err = GetLastError();
    if (err == ERROR_SERVICE_NOT_ACTIVE) return Ok();
    const Error refusal =
        Errorf("não foi possível parar o serviço %s: %w", def_.Name, platform::SysError("ControlService", static_cast<long>(err)));
    // A service takes no controls while it starts, stops or changes pause
    // state: Windows says it cannot accept the control then, Wine that the
    // control is invalid. Its state tells whether to wait for it.
    if (err != ERROR_SERVICE_CANNOT_ACCEPT_CTRL && err != ERROR_INVALID_SERVICE_CONTROL) return Fail(refusal);
    auto state = CurrentState(s->get(), def_.Name);
    if (!state) return Fail(state.error());
    // The service may have ended between the refused control and this query.
    if (*state == SERVICE_STOPPED) return Ok();
    // A stop is already under way, so there is nothing to send again and only the wait remains.
    if (*state == SERVICE_STOP_PENDING) break;
    const bool settling =
        *state == SERVICE_START_PENDING || *state == SERVICE_CONTINUE_PENDING || *state == SERVICE_PAUSE_PENDING;
    // A running or paused state would not pass by waiting, so the refusal itself is returned.
    if (!settling) return Fail(refusal);
    // Called before the deadline is checked, so the last refusal is reported too.
    if (refused) refused();
    if (tooLate()) return notStopped();
    std::this_thread::sleep_for(kStopPoll);
  }
  while (true) {
    auto state = CurrentState(s->get(), def_.Name);
    if (!state) return Fail(state.error());
    if (*state == SERVICE_STOPPED) return Ok();
    // Checked after the state, so a service found stopped on the last poll still counts as success
    // even past the deadline.
    if (tooLate()) return notStopped();
    std::this_thread::sleep_for(kStopPoll);
  }
}

Result<std::vector<Error>> Service::Register() const {
  auto m = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!m) return Fail(m.error());
  const std::wstring name = platform::Widen(def_.Name);
  const std::wstring display = platform::Widen(def_.DisplayName.empty() ? def_.Name : def_.DisplayName);
  const std::wstring binary = BinaryPathName(def_);
  const std::wstring account = platform::Widen(def_.UserName);
  // Opened with all access because the same handle serves the settings that follow and the
  // deletion if one fails. A null account means the local system account, and no password is
  // passed for a named one.
  UniqueServiceHandle s(CreateServiceW(m->get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, StartType(def_), SERVICE_ERROR_NORMAL,
                                       binary.c_str(), nullptr, nullptr, nullptr,
                                       account.empty() ? nullptr : account.c_str(), nullptr));
  if (!s) {
    return Fail(Errorf("não foi possível registrar o serviço %s: %w", def_.Name, platform::LastSysError("CreateService")));
  }
  auto required = SetDescription(s.get(), def_);
  // Runs only if the description was accepted, so the error returned is that of the first setting
  // to fail.
  if (required) required = SetFailureActions(s.get(), def_);
  if (!required) {
    // Half a registration is worse than none: a later install starts clean.
    DeleteService(s.get());
    return Fail(required.error());
  }
  return SetOptionalConfig(s.get(), def_);
}

// A service already marked for deletion counts as removed, so repeating the call while Windows
// still holds the entry succeeds. Once the entry is gone, the error is the one for a service that
// is not installed.
Status Service::Remove() const {
  auto s = OpenNamed(def_.Name, SC_MANAGER_CONNECT, DELETE);
  if (!s) return Fail(s.error());
  if (!DeleteService(s->get())) {
    const DWORD err = GetLastError();
    if (err == ERROR_SERVICE_MARKED_FOR_DELETE) return Ok();
    return Fail(Errorf("não foi possível remover o serviço %s: %w", def_.Name, platform::SysError("DeleteService", static_cast<long>(err))));
  }
  return Ok();
}

}  // namespace kelvo::svc
