// Records how it was started and answers the way the test asks:
//   TOOL_STANDIN_LOG      file that gets one JSON line per start:
//                         {"program":"<file name>","args":[...],"raw":"<command line>",
//                          "cwd":"<working folder>"}
//   TOOL_STANDIN_FAIL_ON  when "<file name> <args joined by spaces>" contains
//                         this text, print TOOL_STANDIN_OUTPUT and exit with
//                         TOOL_STANDIN_EXIT (default 1)
//   TOOL_STANDIN_LNK      "link": write a 76-byte Shell Link header to the
//                         path named in a CreateShortcut('...') script;
//                         "short": write 10 bytes there instead
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fs/file.h"
#include "fs/path.h"
#include "json/json.h"
#include "platform/console.h"
#include "platform/env.h"
#include "raw.h"

namespace {

using kelvo::platform::GetEnv;

void Append(const std::string& path, const std::string& line) {
  auto f = kelvo::platform::File::Open(path, kelvo::platform::OpenMode::kAppend);
  if (f) (void)f->WriteAll(line);
}

// The first single-quoted PowerShell literal after `marker`, quotes undone.
std::string QuotedAfter(const std::string& text, const std::string& marker) {
  size_t i = text.find(marker);
  if (i == std::string::npos) return "";
  std::string value;
  for (i += marker.size(); i < text.size(); ++i) {
    if (text[i] == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        value += '\'';
        ++i;
        continue;
      }
      break;
    }
    value += text[i];
  }
  return value;
}

void WriteLink(const std::vector<std::string>& args, const std::string& kind) {
  for (const std::string& a : args) {
    const std::string path = QuotedAfter(a, "CreateShortcut('");
    if (path.empty()) continue;
    std::string data(kind == "short" ? 10 : 76, '\0');
    data[0] = 0x4C;
    auto f = kelvo::platform::File::Open(path, kelvo::platform::OpenMode::kCreateTruncate);
    if (f) (void)f->WriteAll(data);
  }
}

std::string WorkingFolder() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? "" : kelvo::platform::FromFsPath(p);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = kelvo::platform::CommandLineArgs(argc, argv);
  const std::string program = kelvo::platform::BaseName(argc > 0 ? argv[0] : "");
  std::string joined = program;
  std::string list;
  for (const std::string& a : args) {
    joined += " " + a;
    if (!list.empty()) list += ',';
    list += kelvo::json::QuoteString(a);
  }
  if (auto log = GetEnv("TOOL_STANDIN_LOG")) {
    Append(*log, "{\"program\":" + kelvo::json::QuoteString(program) + ",\"args\":[" + list +
                     "],\"raw\":" + kelvo::json::QuoteString(kelvo::standin::RawCommandLine()) +
                     ",\"cwd\":" + kelvo::json::QuoteString(WorkingFolder()) + "}\n");
  }
  if (auto lnk = GetEnv("TOOL_STANDIN_LNK")) WriteLink(args, *lnk);
  const std::string failOn = GetEnv("TOOL_STANDIN_FAIL_ON").value_or("");
  if (!failOn.empty() && joined.find(failOn) != std::string::npos) {
    kelvo::platform::WriteStdout(GetEnv("TOOL_STANDIN_OUTPUT").value_or(""));
    return std::atoi(GetEnv("TOOL_STANDIN_EXIT").value_or("1").c_str());
  }
  return 0;
}
