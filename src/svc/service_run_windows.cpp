#include <windows.h>
#include <tlhelp32.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"
#include "svc/service.h"

namespace kelvo::svc {
namespace {

constexpr DWORD kStopWaitHintMs = 60000;  // the handler's Stop may take up to 45 s
constexpr DWORD kCloseGraceMs = 4500;     // Windows ends a closed console after about 5 s

constexpr DWORD kDispatcherEndMs = 10000;  // the manager lets go once the service reported stopped

// What the process learnt from its one attempt to connect to the service
// manager, and the service-mode state shared with the control handler. It
// lives for the whole process, so a dispatcher thread the manager never let
// go of can be left behind without tearing anything down under it.
struct Dispatcher {
  std::mutex mu;
  std::condition_variable cv;
  bool decided = false;
  bool service_mode = false;
  std::wstring table_name;

  SERVICE_STATUS_HANDLE status_handle = nullptr;
  platform::UniqueHandle stop_requested{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  platform::UniqueHandle finished{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // The thread inside StartServiceCtrlDispatcherW, and set once it returned.
  std::thread thread;
  platform::UniqueHandle thread_done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

  std::mutex report_mu;
  SERVICE_STATUS status{};
};

Dispatcher& TheDispatcher() {
  static auto* d = new Dispatcher;
  return *d;
}

void Report(DWORD state, DWORD wait_hint = 0, DWORD exit_code = NO_ERROR) {
  auto& d = TheDispatcher();
  std::lock_guard lock(d.report_mu);
  if (!d.status_handle) return;
  d.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  d.status.dwCurrentState = state;
  d.status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  d.status.dwWin32ExitCode = exit_code;
  d.status.dwServiceSpecificExitCode = exit_code == ERROR_SERVICE_SPECIFIC_ERROR ? 1 : 0;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  d.status.dwCheckPoint = pending ? d.status.dwCheckPoint + 1 : 0;
  d.status.dwWaitHint = wait_hint;
  SetServiceStatus(d.status_handle, &d.status);
}

// Runs on the dispatcher's thread: it only reports and signals, the work
// stays with the thread inside Run.
DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING, kStopWaitHintMs);
      SetEvent(TheDispatcher().stop_requested.get());
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  auto& d = TheDispatcher();
  // The service manager passes the registered name first; use it rather than
  // the table's, which an own-process service may leave unchecked.
  const wchar_t* name = argc > 0 && argv && argv[0] ? argv[0] : d.table_name.c_str();
  SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(name, ControlHandler, nullptr);
  {
    std::lock_guard lock(d.report_mu);
    d.status_handle = h;
  }
  Report(SERVICE_START_PENDING, kStopWaitHintMs);
  {
    std::lock_guard lock(d.mu);
    d.decided = true;
    d.service_mode = h != nullptr;
  }
  d.cv.notify_all();
  // Returning ends the service for the dispatcher; Run says when.
  if (h) WaitForSingleObject(d.finished.get(), INFINITE);
}

// The service manager (services.exe) is the parent of every service process.
// Checking that first spares console processes the connection attempt, which
// under some systems waits seconds before it fails, or worse, connects to the
// control pipe of another service.
bool ParentIsServiceManager() {
  platform::UniqueFileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return true;  // cannot tell: let the connection attempt decide
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  }
  if (parent == 0) return false;
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == parent) return _wcsicmp(e.szExeFile, L"services.exe") == 0;
  }
  return false;
}

void Decide(std::string_view name) {
  auto& d = TheDispatcher();
  if (!ParentIsServiceManager()) return;
  d.table_name = platform::Widen(name);
  d.thread = std::thread([&d] {
    SERVICE_TABLE_ENTRYW table[] = {{d.table_name.data(), ServiceMain}, {nullptr, nullptr}};
    // Fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the service
    // manager did not start this process as a service: a console run.
    StartServiceCtrlDispatcherW(table);
    {
      std::lock_guard lock(d.mu);
      d.decided = true;
    }
    d.cv.notify_all();
    SetEvent(d.thread_done.get());
  });
  std::unique_lock lock(d.mu);
  d.cv.wait(lock, [&d] { return d.decided; });
}

// Joins the dispatcher's thread before Run returns, so that no thread of
// ours is still ending while main returns and the exit handlers run. Only a
// manager that never lets go leaves it behind.
void JoinDispatcher() {
  auto& d = TheDispatcher();
  if (!d.thread.joinable()) return;
  if (WaitForSingleObject(d.thread_done.get(), kDispatcherEndMs) == WAIT_OBJECT_0) {
    d.thread.join();
  } else {
    d.thread.detach();
  }
}

// Console mode: Ctrl+C, Ctrl+Break and closing the window all ask for a
// stop. For a close, log-off or shutdown Windows ends the process when the
// routine returns, so the routine gives the stop a few seconds to finish.
HANDLE g_console_stop = nullptr;
HANDLE g_console_done = nullptr;

BOOL WINAPI ConsoleRoutine(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(g_console_stop);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(g_console_stop);
      WaitForSingleObject(g_console_done, kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool RunningAsService(std::string_view name) {
  static std::once_flag once;
  std::call_once(once, [name] { Decide(name); });
  auto& d = TheDispatcher();
  std::lock_guard lock(d.mu);
  return d.service_mode;
}

Status Service::Run() {
  auto& d = TheDispatcher();
  if (RunningAsService(def_.Name)) {
    auto started = handler_->Start(*this);
    if (!started) {
      Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR);
      SetEvent(d.finished.get());
      JoinDispatcher();
      return started;
    }
    Report(SERVICE_RUNNING);
    WaitForSingleObject(d.stop_requested.get(), INFINITE);
    auto stopped = handler_->Stop(*this);
    Report(SERVICE_STOPPED, 0, stopped ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
    SetEvent(d.finished.get());
    JoinDispatcher();
    return stopped;
  }
  JoinDispatcher();

  platform::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  platform::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop || !done) return Fail(platform::LastSysError("CreateEvent"));
  g_console_stop = stop.get();
  g_console_done = done.get();
  if (!SetConsoleCtrlHandler(ConsoleRoutine, TRUE)) return Fail(platform::LastSysError("SetConsoleCtrlHandler"));
  auto result = handler_->Start(*this);
  if (result) {
    WaitForSingleObject(stop.get(), INFINITE);
    result = handler_->Stop(*this);
  }
  SetEvent(done.get());
  SetConsoleCtrlHandler(ConsoleRoutine, FALSE);
  return result;
}

}  // namespace kelvo::svc
