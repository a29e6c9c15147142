#include "process/process.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "support/os_probe.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;
using testutil::EnvWith;
using testutil::TempDir;
using testutil::WaitUntil;

const std::string& FakeGateway() {
  static const std::string path = testutil::BuiltProgram("fake-gateway/kelvo-gateway");
  return path;
}

// Waits for the child without ever hanging the suite: one that does not end
// in time is killed and the test fails.
Process::WaitResult WaitOrKill(Process& p, Duration grace = 5s) {
  if (!WaitUntil([&] { return p.Exited(); }, 60s)) {
    ADD_FAILURE() << "o processo " << p.Pid() << " não terminou; encerrando à força";
    p.Kill();
  }
  auto r = p.Wait(grace);
  EXPECT_TRUE(r) << r.error().message();
  return r.value_or(Process::WaitResult{});
}

// Collects what OnOutput receives.
struct Collected {
  std::mutex mu;
  std::string text;
  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view s) {
      std::lock_guard lock(mu);
      text.append(s);
    };
  }
  std::string Get() {
    std::lock_guard lock(mu);
    return text;
  }
};

SpawnOptions Supervised(std::vector<std::string> env) {
  SpawnOptions o;
  o.Program = FakeGateway();
  o.Args = {"run", "--supervised"};
  o.Env = std::move(env);
  o.Stdin = Stdio::kPipe;
  o.Stdout = Stdio::kNull;
  o.Stderr = Stdio::kNull;
  return o;
}

nlohmann::json ReadEcho(const std::string& file) {
  return nlohmann::json::parse(testutil::ReadFileOrFail(file), nullptr, false);
}

TEST(Process, ArgumentsEnvironmentAndFolderArriveUnchanged) {
  TempDir tmp;
  const std::string echo = tmp.Join("echo.json");
  const std::string folder = tmp.Join("pasta com espaço ç");
  ASSERT_TRUE(MkdirAll(folder, 0755));
  const std::vector<std::string> args = {"db",       "com espaço", "aspas \"internas\"", "barra\\", "C:\\a b\\",
                                         "",         "\\\\\"x",    "ção ✓",              "\t",      "a\\b c\\",
                                         "--x=\"1\""};
  testutil::ScopedEnv ours("KELVO_TESTE_NAO_PASSA", "1");
  // Only these entries, not one of the test's own.
  const std::vector<std::string> env = {"FAKE_GATEWAY_ECHO_FILE=" + echo, "FAKE_GATEWAY_EXIT_CODE=7",
                                        "KELVO_TESTE=valor com espaço e ç", "VAZIA="};
  SpawnOptions o;
  o.Program = FakeGateway();
  o.Args = args;
  o.Env = env;
  o.Dir = folder;
  o.Stdin = Stdio::kNull;
  o.Stdout = Stdio::kNull;
  o.Stderr = Stdio::kNull;
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_GT((*p)->Pid(), 0);
  const auto r = WaitOrKill(**p);
  EXPECT_EQ(r.Status.Code, 7u);
  EXPECT_EQ(r.Status.Signal, 0);
  EXPECT_FALSE(r.Status.Success());

  const auto line = ReadEcho(echo);
  ASSERT_FALSE(line.is_discarded());
  EXPECT_EQ(line["args"].get<std::vector<std::string>>(), args);
  const nlohmann::json& got = line["env"];
  for (const auto& e : env) EXPECT_EQ(got.value(e.substr(0, e.find('=')), "?"), e.substr(e.find('=') + 1)) << e;
  // Wine's loader adds a few variables of its own (SystemRoot, WINE...);
  // none of ours may come along.
  EXPECT_FALSE(got.contains("KELVO_TESTE_NAO_PASSA"));
  EXPECT_FALSE(got.contains("PATH") || got.contains("Path"));
  EXPECT_EQ(CleanPath(line["dir"].get<std::string>()), CleanPath(folder));
}

TEST(Process, ExitCodesAndRepeatedWait) {
  for (const char* code : {"0", "3", "255"}) {
    SpawnOptions o = Supervised(EnvWith({{"FAKE_GATEWAY_EXIT_CODE", code}}));
    o.Args = {"db"};
    o.Stdin = Stdio::kNull;
    auto p = Process::Start(o);
    ASSERT_TRUE(p) << p.error().message();
    const auto r = WaitOrKill(**p);
    EXPECT_EQ(r.Status.Code, static_cast<uint32_t>(std::stoul(code))) << code;
    EXPECT_EQ(r.Status.Success(), std::string(code) == "0");
    // Asking again gives the same answer instead of waiting on a reaped id.
    auto again = (*p)->Wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Status.Code, r.Status.Code);
    EXPECT_TRUE((*p)->Exited());
  }
}

TEST(Process, ClosingInputEndsSupervisedGateway) {
  auto p = Process::Start(Supervised(EnvWith({})));
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE((*p)->WriteStdin("qualquer coisa\n"));
  // It keeps reading while the input stays open.
  EXPECT_FALSE((*p)->Exited());
  (*p)->CloseStdin();
  (*p)->CloseStdin();
  const auto r = WaitOrKill(**p);
  EXPECT_TRUE(r.Status.Success());
  EXPECT_FALSE((*p)->WriteStdin("tarde demais"));
}

TEST(Process, WritingToAChildThatHasGoneIsAnError) {
  SpawnOptions o = Supervised(EnvWith({}));
  o.Args = {"db"};  // ends at once without reading its input
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().message();
  WaitOrKill(**p);
  // Large enough that no pipe buffer takes it all; the test program must
  // survive the broken pipe.
  EXPECT_FALSE((*p)->WriteStdin(std::string(1 << 20, 'x')));
  EXPECT_FALSE((*p)->WriteStdin("de novo"));
}

TEST(Process, ErrorOutputReachesOnOutputAndStandardOutputIsDropped) {
  Collected got;
  SpawnOptions o = Supervised(EnvWith({{"FAKE_GATEWAY_STDERR", "falha simulada ç\n"}}));
  o.Args = {"db", "saída"};  // prints "fake-gateway [db saída]" on standard output
  o.Stderr = Stdio::kPipe;
  o.OnOutput = got.Sink();
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().message();
  const auto r = WaitOrKill(**p);
  EXPECT_TRUE(r.OutputComplete);
  EXPECT_EQ(got.Get(), "falha simulada ç\n");
}

TEST(Process, BothOutputsGoToOneFunction) {
  Collected got;
  SpawnOptions o = Supervised(EnvWith({{"FAKE_GATEWAY_STDERR", "erro\n"}}));
  o.Args = {"db"};
  o.Stdout = Stdio::kPipe;
  o.Stderr = Stdio::kPipe;
  o.OnOutput = got.Sink();
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_TRUE(WaitOrKill(**p).OutputComplete);
  // The error text is written first, then the command's own output.
  EXPECT_EQ(got.Get(), "erro\nfake-gateway [db]\n");
}

std::optional<int> ReadPid(const std::string& file) {
  const auto text = testutil::TryReadFile(file);
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;
  return std::stoi(*text);
}

// A bound gateway that started a process of its own, and that process's id.
struct Family {
  std::unique_ptr<Process> parent;
  int grandchild = 0;
};

Family StartFamily(const TempDir& tmp, std::vector<std::pair<std::string, std::optional<std::string>>> env,
                   Collected* out = nullptr, bool noWindow = true) {
  const std::string pidFile = tmp.Join("neto.pid");
  env.push_back({"FAKE_GATEWAY_GRANDCHILD_PID_FILE", pidFile});
  SpawnOptions o = Supervised(EnvWith(env));
  o.KillWithParent = true;
  o.NoWindow = noWindow;
  if (out) {
    o.Stderr = Stdio::kPipe;
    o.OnOutput = out->Sink();
  }
  auto p = Process::Start(o);
  if (!p) {
    ADD_FAILURE() << p.error().message();
    return {};
  }
  EXPECT_FALSE((*p)->BindError()) << (*p)->BindError()->message();
  std::optional<int> pid;
  EXPECT_TRUE(WaitUntil([&] { return (pid = ReadPid(pidFile)).has_value(); }));
  return {std::move(*p), pid.value_or(0)};
}

TEST(Process, KillOfBoundChildEndsWhatItStarted) {
  TempDir tmp;
  Family f = StartFamily(tmp, {{"FAKE_GATEWAY_IGNORE_EOF", "1"}});
  ASSERT_TRUE(f.parent);
  ASSERT_GT(f.grandchild, 0);
  EXPECT_TRUE(testutil::ProcessAlive(f.grandchild));
  f.parent->CloseStdin();  // ignored by this gateway
  f.parent->Kill();
  const auto r = WaitOrKill(*f.parent);
  EXPECT_FALSE(r.Status.Success());
  EXPECT_TRUE(WaitUntil([&] { return !testutil::ProcessAlive(f.grandchild); }));
}

TEST(Process, ClosingTheBindingAfterTheExitEndsWhatRemains) {
  TempDir tmp;
  Family f = StartFamily(tmp, {});
  ASSERT_TRUE(f.parent);
  f.parent->CloseStdin();
  EXPECT_TRUE(WaitOrKill(*f.parent).Status.Success());
  // The gateway ended by itself; what it started still runs until the
  // binding goes, and a late Kill must not miss it either.
  EXPECT_TRUE(testutil::ProcessAlive(f.grandchild));
  f.parent->Kill();
  f.parent->CloseBinding();
  EXPECT_TRUE(WaitUntil([&] { return !testutil::ProcessAlive(f.grandchild); }));
}

TEST(Process, OutputWaitEndsWithTheLastHolderOrTheGrace) {
  struct Case {
    bool grandchildSharesStderr;
    bool complete;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    TempDir tmp;
    Collected got;
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"FAKE_GATEWAY_STDERR", "antes\n"}};
    if (c.grandchildSharesStderr) env.push_back({"FAKE_GATEWAY_GRANDCHILD_STDERR", "1"});
    // With a window of its own under Wine, the console host that Wine starts
    // for it would also hold the pipe; real Windows has no such holder.
    Family f = StartFamily(tmp, env, &got, /*noWindow=*/false);
    ASSERT_TRUE(f.parent);
    // Delivered before the child ends: the short grace below then decides
    // only whether the wait gives up on the pipe, not what arrived in time.
    EXPECT_TRUE(WaitUntil([&] { return got.Get() == "antes\n"; })) << got.Get();
    f.parent->CloseStdin();
    const auto r = WaitOrKill(*f.parent, c.complete ? Duration(60s) : Duration(100ms));
    EXPECT_TRUE(r.Status.Success());
    EXPECT_EQ(r.OutputComplete, c.complete) << c.grandchildSharesStderr;
    EXPECT_EQ(got.Get(), "antes\n");
    f.parent.reset();  // closing the binding ends the grandchild
    EXPECT_TRUE(WaitUntil([&] { return !testutil::ProcessAlive(f.grandchild); }));
  }
}

TEST(Process, ChildGetsNoHandleOfOurs) {
  for (const Stdio out : {Stdio::kNull, Stdio::kInherit}) {
    testutil::InheritProbe probe;
    SpawnOptions o = Supervised(EnvWith({}));
    o.Stdout = out;
    o.Stderr = out;
    auto p = Process::Start(o);
    ASSERT_TRUE(p) << p.error().message();
    probe.CloseWriteEnd();
    EXPECT_FALSE(probe.WriteEndHeldElsewhere());
    (*p)->CloseStdin();
    EXPECT_TRUE(WaitOrKill(**p).Status.Success());
  }
}

TEST(Process, StartFailures) {
  TempDir tmp;
  SpawnOptions o = Supervised(EnvWith({}));
  o.Program = tmp.Join("não-existe");
  auto p = Process::Start(o);
  ASSERT_FALSE(p);
  EXPECT_TRUE(IsNotExist(p.error())) << p.error().message();

  o = Supervised(EnvWith({}));
  o.Dir = tmp.Join("pasta-que-não-existe");
  p = Process::Start(o);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("pasta-que-não-existe"), std::string::npos) << p.error().message();
}

TEST(Process, CurrentExecutableIsTheTestProgram) {
  auto exe = CurrentExecutable();
  ASSERT_TRUE(exe) << exe.error().message();
  // The sanitizer builds name the program differently; it is this one either way.
  const std::string name = BaseName(*exe);
  EXPECT_TRUE(name.starts_with("kelvo_") && name.find("tests") != std::string::npos) << *exe;
  auto info = Lstat(*exe);
  ASSERT_TRUE(info) << *exe;
  EXPECT_EQ(info->kind, FileKind::kRegular) << *exe;
}

}  // namespace
}  // namespace kelvo::platform
