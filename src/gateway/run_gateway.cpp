#include "base/format.h"
#include "gateway/forward.h"
#include "gateway/run_gateway.h"
#include "platform/console.h"
#include "process/process.h"
#include "process/start_failure.h"

namespace kelvo::launcher {
namespace {

int RunFailed(const Error& e) {
  platform::WriteStderr("erro ao executar o gateway: " + e.message() + "\n");
  return 1;
}

}  // namespace

int runGateway(VerifiedGateway gateway, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  platform::SpawnOptions options;
  options.Program = gateway.path;
  options.ProgramFile = gateway.image();
  options.Args = args;
  options.Env = env;
  options.Dir = gateway.workDir;
  options.Stdin = platform::Stdio::kInherit;
  options.Stdout = platform::Stdio::kInherit;
  options.Stderr = platform::Stdio::kInherit;
  // Ctrl+C belongs to the gateway, which shares the console: the launcher
  // stays to hand back whatever code the gateway ends with.
  const platform::IgnoreInterrupts ignore;
  Result<std::unique_ptr<platform::Process>> child = platform::Process::Start(options);
  // Started (or not): the version folder need not stay locked while the
  // gateway runs, which may be for a long time.
  gateway.folder.reset();
  if (!child) return RunFailed(platform::StartFailure(options, child.error()));
  Result<platform::Process::WaitResult> done = (*child)->Wait();
  if (!done) return RunFailed(done.error());
  // A shell reports a child ended by a signal the same way.
  if (done->Status.Signal != 0) return 128 + done->Status.Signal;
  // Windows codes are 32 bits; the same bits come back out of main.
  return static_cast<int>(done->Status.Code);
}

}  // namespace kelvo::launcher
