/*
 * Starts and controls child processes on Windows. Start prepares the standard handles, lets the
 * child inherit only those, puts it into a kill-on-close job when asked, and runs a thread that
 * copies piped output to a sink. Writing, waiting and killing then work on one shared state under
 * separate locks, so that a blocked write or wait does not hold up a kill. The remaining code
 * swallows console interrupts while at least one user is counted, and finds the path of the
 * running executable.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "platform/handles_windows.h"
#include "platform/random.h"
#include "platform/sys_error.h"
#include "platform/utf16_windows.h"
#include "process/command_line.h"
#include "process/env_block_windows.h"
#include "process/process.h"
#include "process/process_output.h"

namespace kelvo::platform {
namespace {

SECURITY_ATTRIBUTES Inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

// An anonymous pipe cannot be read with a time limit, so piped output goes
// through a named pipe whose reading end is overlapped: Wait can then give
// up on it. The name is unpredictable and the instance must be the first, so
// no other process can stand in for it.
Status MakeOutputPipe(UniqueHandle* parentRead, UniqueHandle* childWrite) {
  // The process id and this counter keep names apart between processes and between concurrent
  // calls.
  static std::atomic<unsigned> counter{0};
  unsigned char nonce[8];
  if (auto st = SecureRandom(nonce, sizeof nonce); !st) return st;
  std::string name = Sprintf("\\\\.\\pipe\\kelvo-%d-%d-", GetCurrentProcessId(), counter++);
  for (unsigned char b : nonce) name += Sprintf("%x", b);
  const std::wstring wname = Widen(name);
  HANDLE r = CreateNamedPipeW(wname.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                              64 * 1024, 0, nullptr);
  if (r == INVALID_HANDLE_VALUE) return Fail(LastSysError("CreateNamedPipe"));
  parentRead->reset(r);
  SECURITY_ATTRIBUTES sa = Inheritable();
  // Opening the name connects straight to the waiting instance. Only this end is inheritable, and
  // it is not overlapped, because a child expects ordinary blocking handles.
  HANDLE w = CreateFileW(wname.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr);
  if (w == INVALID_HANDLE_VALUE) return Fail(LastSysError("abrir o pipe de saída"));
  childWrite->reset(w);
  return Ok();
}

Status MakeInputPipe(UniqueHandle* parentWrite, UniqueHandle* childRead) {
  HANDLE r = nullptr, w = nullptr;
  SECURITY_ATTRIBUTES sa = Inheritable();
  if (!CreatePipe(&r, &w, &sa, 0)) return Fail(LastSysError("CreatePipe"));
  childRead->reset(r);
  parentWrite->reset(w);
  // CreatePipe made both ends inheritable. A copy of the write end in a child would keep the input
  // open after CloseStdin, and the reader would never see its end.
  if (!SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0)) return Fail(LastSysError("SetHandleInformation"));
  return Ok();
}

Result<UniqueHandle> OpenNull() {
  SECURITY_ATTRIBUTES sa = Inheritable();
  // Opened for reading and writing because one handle may serve as input and as output.
  HANDLE h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastSysError("abrir NUL"));
  return UniqueHandle(h);
}

// An inheritable copy of one of our standard handles (ours may not be
// inheritable); empty when we have none, and then the child gets NUL.
UniqueHandle InheritableStd(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return UniqueHandle();
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return UniqueHandle();
  }
  return UniqueHandle(dup);
}

Result<UniqueHandle> MakeKillOnCloseJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return Fail(LastSysError("CreateJobObject"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  // The system ends the job's processes when its last handle closes, which also happens when this
  // process dies, however it dies.
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
    return Fail(LastSysError("SetInformationJobObject"));
  }
  return job;
}

// Body of the copier thread: reads until the writers are gone, an error occurs or `stop` is set.
// Each of these ways out reaches End, as does a failure to create the event.
void Copy(HANDLE pipe, HANDLE stop, internal::OutputSink* sink) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  char buf[8192];
  while (event) {
    DWORD got = 0;
    if (!ReadFile(pipe, buf, sizeof buf, nullptr, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) break;  // ERROR_BROKEN_PIPE: every writer is gone
      HANDLE waits[2] = {event.get(), stop};
      // The lowest signalled index is returned, so a finished read wins over `stop` when both are
      // set, and its data is still delivered.
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // The read must be over before `buf` and `ov` go away.
        CancelIoEx(pipe, &ov);
        GetOverlappedResult(pipe, &ov, &got, TRUE);
        break;
      }
    }
    // Reads that completed at once and reads that were pending both get their byte count here. It
    // fails when the last writer goes away during the read.
    if (!GetOverlappedResult(pipe, &ov, &got, FALSE)) break;
    if (got > 0) sink->Deliver(std::string_view(buf, got));
  }
  sink->End();
}

}  // namespace

// The copier thread uses outPipe, stopEvent and sink through raw pointers, so it must be joined
// before these members are destroyed.
struct Process::Impl {
  UniqueHandle process;
  DWORD pid = 0;
  // Set when the child runs but could not be put into a job; Start still succeeds then.
  std::optional<Error> bindError;

  // Separate locks, so that a write blocked on a full pipe never holds up
  // Kill.
  std::mutex stdinMu;
  UniqueHandle stdinPipe;
  std::mutex mu;  // guards job
  // Empty when no binding was asked for, when it failed, or after CloseBinding.
  UniqueHandle job;

  std::mutex waitMu;  // one Wait at a time
  std::optional<WaitResult> result;
  // Atomic because Exited reads it without waitMu, which a Wait may hold for long.
  std::atomic<bool> exited{false};

  UniqueHandle outPipe, stopEvent;
  std::unique_ptr<internal::OutputSink> sink;
  std::thread copier;

  // Does nothing without a running copier, so Wait and the destructor can both call it.
  void StopCopier() {
    if (!copier.joinable()) return;
    sink->Abandon();
    SetEvent(stopEvent.get());
    copier.join();
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Does not wait for the child: a bound one ends with its job, an unbound one is not killed.
Process::~Process() {
  CloseStdin();
  CloseBinding();
  impl_->StopCopier();
}

// Handles have owners from the moment they are made, so an early return closes them. The child's
// ends are locals and close on return: if our copy of the output's write end stayed open, the
// copier would never see the pipe break.
Result<std::unique_ptr<Process>> Process::Start(const SpawnOptions& o) {
  auto impl = std::make_unique<Impl>();
  UniqueHandle childStd[3];
  UniqueHandle childOut;
  if (o.Stdin == Stdio::kPipe) {
    if (auto st = MakeInputPipe(&impl->stdinPipe, &childStd[0]); !st) return Fail(st.error());
  }
  // Both outputs share one pipe, so what the child writes keeps its order.
  if (o.Stdout == Stdio::kPipe || o.Stderr == Stdio::kPipe) {
    if (auto st = MakeOutputPipe(&impl->outPipe, &childOut); !st) return Fail(st.error());
    // Manual reset, so a stop set while the copier is busy is still there at its next wait.
    impl->stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!impl->stopEvent) return Fail(LastSysError("CreateEvent"));
  }
  const Stdio modes[3] = {o.Stdin, o.Stdout, o.Stderr};
  const DWORD stdIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE handles[3] = {};
  UniqueHandle nullDev;
  // `i > 0` leaves out the input, whose pipe end is already in childStd[0]. Whatever has no handle
  // gets NUL, including an inherited stream we lack. Piped input, null output and piped error give
  // {childStd[0], nullDev, childOut}.
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::kInherit) childStd[i] = InheritableStd(stdIds[i]);
    if (modes[i] == Stdio::kPipe && i > 0) {
      handles[i] = childOut.get();
    } else if (childStd[i]) {
      handles[i] = childStd[i].get();
    } else {
      if (!nullDev) {
        auto n = OpenNull();
        if (!n) return Fail(n.error());
        nullDev = std::move(*n);
      }
      handles[i] = nullDev.get();
    }
  }

  // Only the standard handles reach the child, whatever else this process
  // has made inheritable (each listed once).
  std::vector<HANDLE> inherit;
  for (HANDLE h : handles) {
    if (std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  }
  SIZE_T size = 0;
  // This call is expected to fail; it only reports the size needed.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return Fail(LastSysError("InitializeProcThreadAttributeList"));
  }
  // Declared after attrBuf, so the list is deleted while its buffer still exists.
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};
  // The list keeps the pointer, not a copy, so `inherit` must stay unchanged until the list is
  // deleted.
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                 inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return Fail(LastSysError("UpdateProcThreadAttribute"));
  }

  STARTUPINFOEXW si{};
  // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT; otherwise
  // the handle list would not be used.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = handles[0];
  si.StartupInfo.hStdOutput = handles[1];
  si.StartupInfo.hStdError = handles[2];
  si.lpAttributeList = attrs;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (o.NoWindow) {
    flags |= CREATE_NO_WINDOW;
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  // DETACHED_PROCESS makes Windows ignore CREATE_NO_WINDOW if both are set.
  if (o.Detached) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  // Suspended until it is inside the job, so nothing it starts escapes.
  if (o.KillWithParent) flags |= CREATE_SUSPENDED;

  // CreateProcessW may modify the command line in place, so it needs a writable string. A raw
  // command line replaces the one built from Args.
  std::wstring cmd = Widen(o.RawCommandLine ? *o.RawCommandLine : WindowsCommandLine(o.Program, o.Args));
  std::wstring env = o.Env ? EnvironmentBlock(*o.Env) : std::wstring();
  const std::wstring dir = Widen(o.Dir);
  PROCESS_INFORMATION pi{};
  // Inheritance must be TRUE for the handle list to work. An unset Env passes null and the child
  // gets our environment; an empty Env still passes its own block.
  if (!CreateProcessW(Widen(o.Program).c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                      o.Env ? env.data() : nullptr, o.Dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi)) {
    const DWORD code = GetLastError();
    // Tells a bad folder from a bad program, checking the folder itself when the code is a
    // different one. The code is saved first because GetFileAttributesW can overwrite it.
    if (code == ERROR_DIRECTORY || (!o.Dir.empty() && GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES)) {
      return Fail(SysError("mudar para a pasta " + o.Dir, static_cast<long>(code)));
    }
    return Fail(SysError("iniciar " + o.Program, static_cast<long>(code)));
  }
  UniqueHandle thread(pi.hThread);
  impl->process.reset(pi.hProcess);
  impl->pid = pi.dwProcessId;

  if (o.KillWithParent) {
    auto job = MakeKillOnCloseJob();
    if (job && AssignProcessToJobObject(job->get(), pi.hProcess)) {
      impl->job = std::move(*job);
    } else {
      // The child runs on unbound: Kill then reaches only the child, not what it started.
      impl->bindError = job ? LastSysError("AssignProcessToJobObject") : job.error();
    }
    // A child that cannot be resumed would stay suspended for good, so it is ended before the
    // error is returned.
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      Error e = LastSysError("ResumeThread");
      TerminateProcess(pi.hProcess, 1);
      return Fail(e);
    }
  }
  if (impl->outPipe) {
    // Started after the last early return, because destroying Impl with a running thread would
    // terminate the program; only Process's destructor joins it.
    impl->sink = std::make_unique<internal::OutputSink>(o.OnOutput);
    impl->copier = std::thread(Copy, impl->outPipe.get(), impl->stopEvent.get(), impl->sink.get());
  }
  return std::unique_ptr<Process>(new Process(std::move(impl)));
}

int Process::Pid() const { return static_cast<int>(impl_->pid); }

const std::optional<Error>& Process::BindError() const { return impl_->bindError; }

// Blocks while the pipe is full and holds stdinMu, so CloseStdin waits too. After an error, part
// of the data may already have been written.
Status Process::WriteStdin(std::string_view data) {
  std::lock_guard lock(impl_->stdinMu);
  if (!impl_->stdinPipe) return Fail(Error::New("a entrada do processo já foi fechada"));
  while (!data.empty()) {
    DWORD written = 0;
    // At most 1 MiB per call, so the size fits a DWORD: 2.5 MiB goes out as 1, 1 and 0.5.
    const DWORD n = data.size() > 1 << 20 ? 1 << 20 : static_cast<DWORD>(data.size());
    if (!WriteFile(impl_->stdinPipe.get(), data.data(), n, &written, nullptr)) {
      return Fail(LastSysError("escrever na entrada do processo"));
    }
    data.remove_prefix(written);
  }
  return Ok();
}

void Process::CloseStdin() {
  std::lock_guard lock(impl_->stdinMu);
  impl_->stdinPipe.reset();
}

// The wait for the process has no limit; outputGrace bounds only the wait for output, which a
// grandchild holding the pipe can keep open. A failed wait stores no result, so a later call tries
// again.
Result<Process::WaitResult> Process::Wait(Duration outputGrace) {
  std::lock_guard waitLock(impl_->waitMu);
  if (impl_->result) return *impl_->result;
  if (WaitForSingleObject(impl_->process.get(), INFINITE) != WAIT_OBJECT_0) {
    return Fail(LastSysError("WaitForSingleObject"));
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.get(), &code)) return Fail(LastSysError("GetExitCodeProcess"));
  WaitResult r;
  r.Status.Code = code;
  impl_->exited = true;
  if (impl_->sink) {
    r.OutputComplete = impl_->sink->WaitEnd(outputGrace);
    // Once the copier is joined, OnOutput is not called again, even if the pipe still has writers.
    impl_->StopCopier();
  }
  impl_->result = r;
  return r;
}

bool Process::Exited() const {
  // A zero timeout only asks for the state, so this does not block.
  return impl_->exited || WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0;
}

void Process::Kill() {
  std::lock_guard lock(impl_->mu);
  // The process handle keeps the id from being reused while we hold it.
  if (impl_->job && TerminateJobObject(impl_->job.get(), 1)) return;
  // Reached without a job or when ending the job fails. For a child that has already ended the
  // call fails and changes nothing.
  TerminateProcess(impl_->process.get(), 1);
}

// Closing the job's last handle ends what still runs in it. The lock keeps Kill from using the
// handle meanwhile.
void Process::CloseBinding() {
  std::lock_guard lock(impl_->mu);
  impl_->job.reset();
}

namespace {

// Guards the count and the handler change together, so no second user can go ahead before the
// handler is installed.
std::mutex interruptMu;
int interruptUsers = 0;

// Not SetConsoleCtrlHandler(NULL, TRUE): that flag is inherited by children,
// which would then ignore Ctrl+C too.
BOOL WINAPI SwallowInterrupt(DWORD type) { return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT; }

}  // namespace

// Only the step from 0 to 1 installs the handler and only the step from 1 to 0 removes it, so
// instances may end in any order. Returning TRUE from it keeps the default handler from ending
// this process.
IgnoreInterrupts::IgnoreInterrupts() {
  std::lock_guard lock(interruptMu);
  if (interruptUsers++ == 0) SetConsoleCtrlHandler(SwallowInterrupt, TRUE);
}

IgnoreInterrupts::~IgnoreInterrupts() {
  std::lock_guard lock(interruptMu);
  if (--interruptUsers == 0) SetConsoleCtrlHandler(SwallowInterrupt, FALSE);
}

namespace {

// \\?\UNC\srv\a becomes \\srv\a and \\?\C:\a becomes C:\a. The UNC form is tested first because it
// also starts with the shorter prefix.
std::wstring StripVerbatimPrefix(std::wstring p) {
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
  if (p.rfind(L"\\\\?\\", 0) == 0) return p.substr(4);
  return p;
}

std::optional<std::wstring> FinalPath(const std::wstring& path) {
  // Asking for a name needs no access rights, and full sharing avoids conflicts with others who
  // have the file open.
  UniqueFileHandle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::nullopt;
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    // On success n leaves out the final null; when the buffer is too small it is the size needed,
    // null included. A path of 300 characters returns 301 for the first 260, then 300.
    if (n < buf.size()) return StripVerbatimPrefix(buf.substr(0, n));
    buf.resize(n + 1);
  }
}

}  // namespace

Result<std::string> CurrentExecutable() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(LastSysError("GetModuleFileName"));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    // A cut-off path returns the buffer size, not the size needed, so the buffer doubles: 260,
    // 520, 1040.
    buf.resize(buf.size() * 2);
  }
  // Resolves links to the real file; if that fails, the path as reported is used.
  if (auto resolved = FinalPath(buf)) return Narrow(*resolved);
  return Narrow(buf);
}

// Wait sets only an exit code here, so there are no signal texts: 9 gives "signal 9".
std::string SignalName(int signal) { return "signal " + std::to_string(signal); }

}  // namespace kelvo::platform
