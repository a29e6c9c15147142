#pragma once

#include <string>
#include <vector>

#include "setup/install.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kelvo::testutil {

// One start of a stand-in tool, as it recorded itself.
struct ToolRun {
  std::string program;  // file name, e.g. "sc.exe"
  std::vector<std::string> args;
  std::string raw;  // the whole command line (Windows only)
  std::string cwd;  // its working folder
};

// A folder holding the recording stand-in under the names of the tools the
// installation starts, used as the system folder through Hooks. While the
// object lives the stand-ins log to its file and succeed unless told
// otherwise with FailOn.
class StandinTools {
 public:
  StandinTools();
  const std::string& dir() const { return dir_.path(); }
  svc::Hooks hooks() const;
  // Every start so far, in order.
  std::vector<ToolRun> Runs() const;
  // Starts whose command contains `text` exit with `code` after printing
  // `output`.
  void FailOn(const std::string& text, const std::string& output, int code = 1);
  // What the PowerShell stand-in writes: "link", "short" or "" (nothing).
  void LinkKind(const std::string& kind);

 private:
  TempDir dir_;
  std::string log_;
  ScopedEnv logEnv_;
  ScopedEnv failEnv_{"TOOL_STANDIN_FAIL_ON", std::nullopt};
  ScopedEnv outEnv_{"TOOL_STANDIN_OUTPUT", std::nullopt};
  ScopedEnv exitEnv_{"TOOL_STANDIN_EXIT", std::nullopt};
  ScopedEnv lnkEnv_{"TOOL_STANDIN_LNK", "link"};
};

}  // namespace kelvo::testutil

namespace kelvo::testutil {

// The stand-ins of `tools` put over sc.exe, icacls.exe and powershell.exe in
// the system folder of the throw-away Wine prefix, for a launcher that runs
// as a program of its own and finds its tools there. Wine is told to load
// those files instead of its built-in tools. The real files and Wine's
// settings come back when the object goes; cmd.exe stays the real one.
class SystemFolderStandins {
 public:
  explicit SystemFolderStandins(const StandinTools& tools);
  ~SystemFolderStandins();
  SystemFolderStandins(const SystemFolderStandins&) = delete;
  SystemFolderStandins& operator=(const SystemFolderStandins&) = delete;
  // Empty when every stand-in is in place, else what went wrong.
  const std::string& problem() const { return problem_; }

 private:
  struct Placed {
    std::string path, saved;  // saved: where the real file waits, or ""
  };
  std::vector<Placed> placed_;
  std::string problem_;
};

}  // namespace kelvo::testutil
