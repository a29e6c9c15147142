// A stand-in for the gateway program. It honours what the launcher relies on
// (a supervised run that ends when its standard input closes, its own help
// and status, exit codes handed back) and is steered by environment
// variables so that tests can make it misbehave:
//   FAKE_GATEWAY_EXIT_CODE      exit code of every command (default 0)
//   FAKE_GATEWAY_EXIT_AFTER_MS  end by itself after this many milliseconds
//   FAKE_GATEWAY_IGNORE_EOF     "1": keep running after standard input closes
//   FAKE_GATEWAY_STDERR         text written to standard error at start
//   FAKE_GATEWAY_UI_ADDR        "host:port" to listen on (port 0: any free
//                               one); the bound address goes to ui.addr
//   FAKE_GATEWAY_ECHO_FILE      file that gets one JSON line per start with
//                               the arguments, environment, working folder,
//                               executable path and process id
//   FAKE_GATEWAY_GRANDCHILD_PID_FILE
//                               a supervised run starts one more copy of
//                               itself that runs until killed, and writes
//                               that copy's process id to this file
//   FAKE_GATEWAY_GRANDCHILD_STDERR
//                               "1": that copy shares our standard error
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "io.h"
#include "platform/console.h"
#include "platform/detached_thread.h"
#include "platform/env.h"
#include "platform/net.h"
#include "process/process.h"
#include "store/atomic_file.h"
#include "store/paths.h"
#include "support/loopback_listener.h"

namespace kelvo::fakegw {
namespace {

using Args = std::vector<std::string>;

// Parsed as a 64-bit number so that Windows codes such as 3221225477
// (0xC0000005) pass through; the exit takes the low 32 bits.
int ExitCode() {
  const auto v = platform::GetEnv("FAKE_GATEWAY_EXIT_CODE");
  return v && !v->empty() ? static_cast<int>(static_cast<uint32_t>(std::strtoll(v->c_str(), nullptr, 10))) : 0;
}

bool EnvIs(const char* name, const char* value) { return platform::GetEnv(name).value_or("") == value; }

[[noreturn]] void Exit(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

Status Echo(const Args& args) {
  const auto file = platform::GetEnv("FAKE_GATEWAY_ECHO_FILE");
  if (!file || file->empty()) return Ok();
  nlohmann::json env = nlohmann::json::object();
  for (const std::string& entry : platform::Environ()) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::error_code ec;
  const nlohmann::json line = {{"args", args},
                                {"env", env},
                                {"dir", platform::FromFsPath(std::filesystem::current_path(ec))},
                                {"exe", ExecutablePath()},
                                {"pid", ProcessID()}};
  auto f = platform::File::Open(*file, platform::OpenMode::kAppend);
  if (!f) return Fail(f.error());
  return f->WriteAll(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// Listens where FAKE_GATEWAY_UI_ADDR says and publishes the bound address
// the way the real gateway does: "host:port" in ui.addr under Config.
Status ServeUI() {
  const auto addr = platform::GetEnv("FAKE_GATEWAY_UI_ADDR");
  if (!addr || addr->empty()) return Ok();
  auto where = platform::SplitHostPort(*addr);
  if (!where) return Fail(where.error());
  // Listens for the rest of the process, as the gateway's screen does.
  static std::unique_ptr<testutil::LoopbackListener> screen;
  auto listener = testutil::LoopbackListener::Start(where->host, where->port);
  if (!listener) return Fail(listener.error());
  screen = std::move(*listener);
  const store::Paths paths = store::DefaultPaths();
  if (auto st = platform::MkdirAll(paths.Config, 0700); !st) return st;
  return store::WriteFileAtomic(store::UIAddrFile(paths), screen->address() + "\n");
}

void ExitLater() {
  const auto ms = platform::GetEnv("FAKE_GATEWAY_EXIT_AFTER_MS");
  if (!ms || ms->empty()) return;
  const int code = ExitCode();
  (void)platform::StartDetached([delay = std::atoi(ms->c_str()), code] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    Exit(code);
  });
}

// A process the gateway started, for tests of what ends with it. It is left
// running on purpose: only a binding of the gateway ends it.
Status StartGrandchild() {
  const auto pidFile = platform::GetEnv("FAKE_GATEWAY_GRANDCHILD_PID_FILE");
  if (!pidFile || pidFile->empty()) return Ok();
  auto self = platform::CurrentExecutable();
  if (!self) return Fail(self.error());
  std::vector<std::string> env;
  for (const std::string& entry : platform::Environ()) {
    if (entry.rfind("FAKE_GATEWAY_", 0) != 0) env.push_back(entry);
  }
  env.push_back("FAKE_GATEWAY_IGNORE_EOF=1");
  platform::SpawnOptions o;
  o.Program = *self;
  o.Args = {"run", "--supervised"};
  o.Env = env;
  o.Stdin = platform::Stdio::kNull;
  o.Stdout = platform::Stdio::kNull;
  o.Stderr = EnvIs("FAKE_GATEWAY_GRANDCHILD_STDERR", "1") ? platform::Stdio::kInherit : platform::Stdio::kNull;
  auto p = platform::Process::Start(o);
  if (!p) return Fail(p.error());
  const int pid = (*p)->Pid();
  (void)p->release();
  return store::WriteFileAtomic(*pidFile, std::to_string(pid) + "\n");
}

[[noreturn]] void Supervised() {
  if (auto st = StartGrandchild(); !st) {
    platform::WriteStderr("fake-gateway: " + st.error().message() + "\n");
    Exit(1);
  }
  if (auto st = ServeUI(); !st) {
    platform::WriteStderr("fake-gateway: " + st.error().message() + "\n");
    Exit(1);
  }
  ExitLater();
  DrainStdin();
  if (EnvIs("FAKE_GATEWAY_IGNORE_EOF", "1")) {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  Exit(ExitCode());
}

bool Has(const Args& args, std::string_view word) {
  for (const auto& a : args) {
    if (a == word) return true;
  }
  return false;
}

int Command(const Args& args) {
  const std::string word = args.empty() ? "" : args.front();
  if (word == "help" || word == "-h" || word == "--help" || word == "ajuda") {
    platform::WriteStdout(Sprintf("fake-gateway help %v\n", args));
  } else if (word == "status" && (Has(args, "--json") || Has(args, "-json"))) {
    platform::WriteStdout("{\"fakeGateway\": true}\n");
  } else if (word == "status") {
    const bool fromLauncher = EnvIs("KELVO_GATEWAY_LAUNCHER_STATUS", "1");
    platform::WriteStdout(fromLauncher ? "fake-gateway status (lançador)\n" : "fake-gateway status\n");
  } else {
    platform::WriteStdout(Sprintf("fake-gateway %v\n", args));
  }
  return ExitCode();
}

}  // namespace
}  // namespace kelvo::fakegw

int main(int argc, char** argv) {
  using namespace kelvo;
  platform::PrepareConsole();
  const fakegw::Args args = platform::CommandLineArgs(argc, argv);
  if (auto st = fakegw::Echo(args); !st) {
    platform::WriteStderr("fake-gateway: " + st.error().message() + "\n");
    return 1;
  }
  if (const auto text = platform::GetEnv("FAKE_GATEWAY_STDERR"); text && !text->empty()) {
    platform::WriteStderr(*text);
  }
  if (args.size() >= 2 && args[0] == "run" && args[1] == "--supervised") fakegw::Supervised();
  fakegw::Exit(fakegw::Command(args));
}
