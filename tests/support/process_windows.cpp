/*
 * Starts and watches a child with CreateProcessW and anonymous pipes. Start makes the pipes,
 * limits inheritance to the child's three ends, launches the child and then starts a reader
 * thread. That thread peeks and reads both output pipes into the buffers of Impl under its mutex,
 * from which Stdout and Stderr take copies. Wait stores the exit code and joins the reader, so the
 * captured text is final after it succeeds. The destructor kills a child without a stored code,
 * waits for it briefly and ends the reader in either case.
 */
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fs/path.h"
#include "platform/handles_windows.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"
#include "process/command_line.h"
#include "process/env_block_windows.h"
#include "support/output_capture.h"
#include "support/process.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;
using platform::UniqueHandle;
using platform::Widen;

std::wstring CommandLine(const LaunchOptions& launch) {
  return Widen(platform::WindowsCommandLine(launch.program, launch.args));
}

// A pipe whose `child` end is inheritable and whose `parent` end is not.
Status MakePipe(UniqueHandle* parent, UniqueHandle* child, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return Fail(platform::LastSysError("CreatePipe"));
  // For standard input the child reads and the parent writes; for the two outputs it is the other
  // way round.
  parent->reset(childReads ? w : r);
  child->reset(childReads ? r : w);
  // CreatePipe gives both ends the same inheritance, so the parent's is cleared afterwards. A
  // child holding the writing end of its own input would never read end of file.
  SetHandleInformation(parent->get(), HANDLE_FLAG_INHERIT, 0);
  return Ok();
}

}  // namespace

struct Process::Impl : OutputCapture {
  UniqueHandle process;
  DWORD pid = 0;
  std::optional<int> code;
  UniqueHandle in, out, err;

  // Anonymous pipes cannot be waited on: peek both and sleep briefly when
  // nothing is there, until both are closed or `stop`.
  void Read() {
    HANDLE pipes[2] = {out.get(), err.get()};
    std::string* sinks[2] = {&outText, &errText};
    bool open[2] = {true, true};
    while ((open[0] || open[1]) && !stop) {
      bool any = false;
      for (int i = 0; i < 2; ++i) {
        if (!open[i]) continue;
        DWORD avail = 0;
        // Peeking still succeeds while unread bytes remain after the last writer closed, so the
        // end of the output is collected before the failure marks the pipe closed.
        if (!PeekNamedPipe(pipes[i], nullptr, 0, nullptr, &avail, nullptr)) {
          open[i] = false;
          continue;
        }
        if (avail == 0) continue;
        char buf[4096];
        DWORD got = 0;
        // Asking for no more than was peeked keeps ReadFile from blocking, so `stop` stays
        // noticed. With 10000 bytes waiting, successive passes read 4096, 4096 and 1808.
        if (!ReadFile(pipes[i], buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr) || got == 0) {
          open[i] = false;
          continue;
        }
        any = true;
        std::lock_guard lock(mu);
        sinks[i]->append(buf, got);
      }
      // Sleeps just when neither pipe gave data, so a busy child is drained without pauses.
      if (!any) std::this_thread::sleep_for(5ms);
    }
    if (open[0] || open[1]) cut = true;
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
  // The wait gives the killed child time to end. StopReader must join the thread before Impl is
  // destroyed, since the thread uses its handles and buffers.
  if (!impl_->code) {
    Kill();
    (void)Wait(5s);
  }
  impl_->StopReader(0ms);
}

Result<std::unique_ptr<Process>> Process::Start(const LaunchOptions& launch) {
  auto impl = std::make_unique<Impl>();
  // Closed when Start returns, on success as well. If the parent kept the writing ends of the
  // outputs, the reader would never find those pipes closed.
  UniqueHandle childIn, childOut, childErr;
  if (auto st = MakePipe(&impl->in, &childIn, true); !st) return Fail(st.error());
  if (auto st = MakePipe(&impl->out, &childOut, false); !st) return Fail(st.error());
  if (auto st = MakePipe(&impl->err, &childErr, false); !st) return Fail(st.error());

  // Only these three handles reach the child, so that children started at
  // the same time do not hold each other's pipes open.
  HANDLE inherit[3] = {childIn.get(), childOut.get(), childErr.get()};
  SIZE_T size = 0;
  // This first call has no buffer and is expected to fail; it serves to fill in `size`.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return Fail(platform::LastSysError("InitializeProcThreadAttributeList"));
  }
  // The list keeps a pointer to `inherit` rather than a copy, so the array must outlive the list.
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr);

  STARTUPINFOEXW si{};
  // The size of the extended structure goes with EXTENDED_STARTUPINFO_PRESENT below; without that
  // pair the handle list would not be used.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = childIn.get();
  si.StartupInfo.hStdOutput = childOut.get();
  si.StartupInfo.hStdError = childErr.get();
  si.lpAttributeList = attrs;

  // Kept in a writable string because CreateProcessW may modify its command line buffer.
  std::wstring cmd = CommandLine(launch);
  std::wstring env = launch.env ? platform::EnvironmentBlock(*launch.env) : std::wstring();
  const std::wstring dir = Widen(launch.dir);
  PROCESS_INFORMATION pi{};
  // A process group of its own lets Interrupt send Ctrl+Break to the child
  // alone.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP;
  const BOOL ok = CreateProcessW(Widen(launch.program).c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                                 launch.env ? env.data() : nullptr, launch.dir.empty() ? nullptr : dir.c_str(),
                                 &si.StartupInfo, &pi);
  // The whole command line, so that a child that cannot be started says
  // what was asked of the system.
  Error startErr = platform::LastSysError("CreateProcess " + platform::Narrow(cmd));
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return Fail(startErr);
  // Closing the thread handle does not affect the running thread; only the process handle is
  // needed later.
  CloseHandle(pi.hThread);
  // While this handle is open the system does not reuse the process id.
  impl->process.reset(pi.hProcess);
  impl->pid = pi.dwProcessId;
  impl->program = launch.program;
  Impl* raw = impl.get();
  impl->reader = std::thread([raw] { raw->Read(); });
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Status Process::WriteStdin(std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    if (!WriteFile(impl_->in.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
      return Fail(platform::LastSysError("write stdin"));
    }
    // A write may take fewer bytes than offered, so the loop goes on with the rest.
    data.remove_prefix(written);
  }
  return Ok();
}

void Process::CloseStdin() { impl_->in.reset(); }

Result<int> Process::Wait(std::chrono::milliseconds timeout) {
  if (impl_->code) return *impl_->code;
  const DWORD waited = WaitForSingleObject(impl_->process.get(), static_cast<DWORD>(timeout.count()));
  if (waited == WAIT_TIMEOUT) return Fail(StillRunningFor(timeout));
  if (waited != WAIT_OBJECT_0) return Fail(platform::LastSysError("WaitForSingleObject"));
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.get(), &code)) return Fail(platform::LastSysError("GetExitCodeProcess"));
  // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
  impl_->code = static_cast<int>(code);
  // Joining the reader here, for at most about 5 s, lets output still in the pipes arrive before
  // the caller compares it.
  impl_->StopReader(5s);
  return *impl_->code;
}

bool Process::OutputCut() const { return impl_->cut; }

int Process::Pid() const { return static_cast<int>(impl_->pid); }

Status Process::Interrupt() {
  // The second argument is a process group id, which equals the child's id because Start created
  // the group with it.
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, impl_->pid)) {
    return Fail(platform::LastSysError("GenerateConsoleCtrlEvent"));
  }
  return Ok();
}

void Process::Kill() {
  // A child ended this way reports 137 from Wait; one that had already ended keeps its own code.
  if (!impl_->code) TerminateProcess(impl_->process.get(), 137);
}

std::string Process::Stdout() const {
  return impl_->Out();
}

std::string Process::Stderr() const {
  return impl_->Err();
}

std::string BuiltProgram(std::string_view relative) {
  wchar_t buf[MAX_PATH * 4];
  // The limit is counted in characters, 4 * 260 = 1040, not in bytes.
  const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  const std::string self = platform::Narrow(std::wstring(buf, n));
  return platform::JoinPath(platform::DirName(self), std::string(relative) + ".exe");
}

}  // namespace kelvo::testutil
