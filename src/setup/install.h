#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fs/file.h"
#include "fs/tree.h"
#include "setup/install_paths.h"
#include "store/paths.h"
#include "svc/service.h"

namespace kelvo::svc {

// Where progress and warning lines go.
using OutputFn = std::function<void(std::string_view)>;

// What the installation steps reach outside themselves. Every field left
// empty means the real thing; tests fill in their own.
struct Hooks {
  // The folder the outside tools (sc.exe, icacls.exe, powershell.exe,
  // cmd.exe) are started from; empty: the system folder of Windows.
  std::string SystemDir;
  // Replaces `to` with `from`; empty: platform::RenameReplace.
  std::function<Status(const std::string& from, const std::string& to)> Rename;
  std::function<std::chrono::steady_clock::time_point()> Now;
  std::function<void(Duration)> Sleep;
  // The running executable; empty: currentExecutable. When set, Install
  // copies this file as it is found by its path instead of the running image.
  std::function<Result<std::string>()> CurrentExecutable;
  // What the walks of the data tree see, and how they write an entry's
  // owner and rights (DataTreeOptions); empty: the file system itself.
  const platform::TreeHooks* Tree = nullptr;
  std::function<Status(const platform::Node&, const platform::NodeRights&)> SetRights;
};

// The caller's part of an installation.
struct InstallOptions {
  // Runs before anything is changed; its error ends the installation as is.
  std::function<Status(const store::Paths&)> BeforeInstall;
  // Runs once the folders and their rights are in place, before the service
  // starts; its error ends the installation as is.
  std::function<Status(const store::Paths&)> BeforeStart;
  // Progress and warnings; standard output when empty.
  OutputFn Out;
  Hooks hooks;
};

// The launcher's own executables as an older installation kept them in the
// installation folder.
inline const std::vector<std::string> kLegacyExecutables = {"kelvo-gateway.exe", "vesk-server.exe"};

// The time the stopped service gets to let go of the launcher executable.
inline constexpr Duration kCommitTimeLimit = std::chrono::seconds(15);

// Makes the data tree the installation's (takeDataTree: links in the
// layout refused, owner and every ACL replaced) before the caller's first
// step and again before the rights tools run, places the running launcher
// at LauncherPath, registers and configures the service, locks down the
// data folders and starts the service; then the
// Start-menu shortcut and the installed-apps entry, whose failures are only
// warnings. The first error ends it; only a failed launcher replacement is
// undone (the old service restarted).
Status Install(const InstallOptions& options);

// The error "este comando precisa ser executado como administrador" unless
// the process runs elevated.
Status requireAdmin();

// An error on platforms without the Windows service manager; the
// installation commands stop there.
Status installSupported();

// The running executable with links resolved; the unresolved path when
// resolving fails.
Result<std::string> currentExecutable();

// The two paths name the same file once cleaned, regardless of letter case.
bool samePath(std::string_view a, std::string_view b);

// Copies `source` to "<folder>/<name>.new" (verified) and returns (staged,
// final). When `source` already is the final file the staged path is empty
// and nothing is copied.
Result<std::pair<std::string, std::string>> stageFile(const std::string& source, const std::string& folder,
                                                      const std::string& name, int mode);

// Opens what stageFileFrom copies.
using SourceOpener = std::function<Result<platform::File>()>;

// stageFile copying what `open` hands back, opened once and only when a copy
// is needed; `source` names it for the in-place test and the messages.
// Install passes the running image (platform::OpenRunningImage), so the bytes
// installed are the ones the elevated process was started from, whatever its
// path leads to by now.
Result<std::pair<std::string, std::string>> stageFileFrom(const std::string& source, const SourceOpener& open,
                                                          const std::string& folder, const std::string& name,
                                                          int mode);

// Copies a file, then reads the copy back and compares SHA-256 digests:
// "cópia corrompida (sha256 diferente)" when they differ.
Status copyVerified(const std::string& source, const std::string& dest, int mode);

// copyVerified with the read-back hash taken by `readBack` (fileSHA256 in
// copyVerified), so that a test can see what a copy that changed on disk gives.
Status copyVerifiedWith(const std::string& source, const std::string& dest, int mode,
                               const std::function<Result<std::string>(const std::string&)>& readBack);

// copyVerified from a source that is already open, read to its end from
// where it stands; the copy and its digest come from that one handle.
Status copyVerifiedFrom(platform::File& source, const std::string& dest, int mode,
                               const std::function<Result<std::string>(const std::string&)>& readBack);

// The SHA-256 of a whole file, in lowercase hexadecimal.
Result<std::string> fileSHA256(const std::string& path);

// Renames `staged` over `final`, retrying 50, 100, then every 200 ms until
// `limit` has passed since the first attempt. An empty staged path is a
// success with nothing done.
Status commitFile(const std::string& staged, const std::string& final, Duration limit, const Hooks& hooks = {});

// Stops the registered service, commits the staged launcher and removes the
// old registration. When the commit fails, the staged file goes and a
// service that had been running is started again.
Status replaceServiceWithin(const Service& service, const std::string& staged, const std::string& final,
                            Duration limit, const Hooks& hooks = {});

// Removes the staged file, if there is one; errors are ignored.
void discardStaged(const std::string& staged);

// Removes the legacy executables (and their ".new" leftovers) from `folder`,
// one line per file removed or not removable. Never fails.
void removeLegacyBinaries(const std::string& folder, const std::vector<std::string>& names, const OutputFn& out);

// The folders the service account may modify: Config, Logs, Data, Vesk and
// the versions folder, in that order.
std::vector<std::string> aclModifyDirs(const store::Paths& p);

// Base: inheritance removed, full control for SYSTEM and Administrators,
// read and execute for the service account; each aclModifyDirs folder:
// modify for the service account. Every call carries /L, so that a link is
// changed itself and never its target. The first icacls failure is
// returned.
Status hardenACL(const store::Paths& p, const Hooks& hooks = {});

// Runs the tool `program` from the system folder (never searched for, never
// through a shell) and waits for it. A start failure or a non-zero exit
// gives "<program> <args>: <error>: <output>" with the tool's output and
// error streams together.
Status runCmd(const std::string& program, const std::vector<std::string>& args, const Hooks& hooks = {});

// The folder runCmd starts tools from: hooks.SystemDir or the system folder.
Result<std::string> systemDir(const Hooks& hooks);

}  // namespace kelvo::svc
