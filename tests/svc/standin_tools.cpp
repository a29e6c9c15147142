/*
 * Fills a temporary folder with copies of one recording program under the names of several system
 * tools, and reads back what they logged. The constructor puts the log's path in the environment,
 * FailOn and LinkKind set further variables there, and Runs parses the log as one JSON value per
 * line.
 */
#include "svc/standin_tools.h"

#include "fs/file.h"
#include "fs/path.h"
#include "json/json.h"
#include "platform/env.h"
#include "setup/install_files.h"
#include "support/process.h"

namespace kelvo::testutil {
namespace {

std::string LogPath(const TempDir& d) { return platform::JoinPath(d.path(), "tools.log"); }

}  // namespace

// dir_ is declared before log_ and logEnv_, so the folder exists when LogPath is called.
StandinTools::StandinTools() : log_(LogPath(dir_)), logEnv_("TOOL_STANDIN_LOG", LogPath(dir_)) {
  const std::string exe = BuiltProgram("tool-standin/tool-standin");
  for (const char* name : {"sc.exe", "icacls.exe", "cmd.exe", "WindowsPowerShell\\v1.0\\powershell.exe"}) {
    const std::string to = platform::JoinPath(dir_.path(), name);
    (void)platform::MkdirAll(platform::DirName(to), 0755);
    if (auto r = svc::copyVerified(exe, to, 0755); !r) std::abort();
  }
}

svc::Hooks StandinTools::hooks() const { return svc::Hooks{.SystemDir = dir_.path()}; }

std::vector<ToolRun> StandinTools::Runs() const {
  std::vector<ToolRun> runs;
  const std::string text = TryReadFile(log_).value_or("");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; lines that do not parse are skipped below.
    if (end == std::string::npos) end = text.size();
    auto v = json::Parse(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (!v) continue;
    ToolRun run;
    if (const json::Value* p = v->Find("program")) run.program = p->string();
    if (const json::Value* r = v->Find("raw")) run.raw = r->string();
    if (const json::Value* c = v->Find("cwd")) run.cwd = c->string();
    if (const json::Value* a = v->Find("args")) {
      for (const json::Value& item : a->items()) run.args.push_back(item.string());
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

void StandinTools::FailOn(const std::string& text, const std::string& output, int code) {
  platform::SetEnv("TOOL_STANDIN_FAIL_ON", text);
  platform::SetEnv("TOOL_STANDIN_OUTPUT", output);
  platform::SetEnv("TOOL_STANDIN_EXIT", std::to_string(code));
}

void StandinTools::LinkKind(const std::string& kind) {
  platform::SetEnv("TOOL_STANDIN_LNK", kind.empty() ? std::nullopt : std::optional<std::string>(kind));
}

}  // namespace kelvo::testutil
