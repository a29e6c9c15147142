/*
 * Checks, with a real child program, process behaviour that shows through POSIX signals and
 * Linux's /proc: signal dispositions, the signal that ended a child, process groups and sessions,
 * and a child's tie to the thread that started it. The tests start the child with piped or null
 * streams, look it up by pid where needed, end it, and reap it with Wait. The /proc reads come
 * before Wait, since a reaped pid has no entry there.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "process/process.h"
#include "support/process.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

// The signals a process catches or ignores, from /proc, as bit masks.
std::pair<unsigned long long, unsigned long long> CaughtAndIgnored(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  unsigned long long caught = 0, ignored = 0;
  while (std::getline(in, line)) {
    // The mask is hexadecimal with signal n at bit n - 1; stoull skips the tab after the colon.
    if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
    if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  return {caught, ignored};
}

TEST(IgnoreInterrupts, SurvivesInterruptAndChildrenKeepTheDefault) {
  struct sigaction before{};
  ::sigaction(SIGINT, nullptr, &before);
  {
    IgnoreInterrupts ignore;
    IgnoreInterrupts nested;
    ASSERT_EQ(::raise(SIGINT), 0);  // would end the test program otherwise

    SpawnOptions o;
    o.Program = testutil::BuiltProgram("fake-gateway/kelvo-gateway");
    o.Args = {"run", "--supervised"};
    o.Stdin = Stdio::kPipe;
    o.Stdout = Stdio::kNull;
    o.Stderr = Stdio::kNull;
    auto p = Process::Start(o);
    ASSERT_TRUE(p) << p.error().message();
    const auto [caught, ignored] = CaughtAndIgnored((*p)->Pid());
    // SIGINT is 2, so this tests mask 0x2. An ignored signal stays ignored across exec, so a child
    // started carelessly would show the bit here.
    EXPECT_EQ(ignored & (1ull << (SIGINT - 1)), 0u);
    EXPECT_EQ(caught & (1ull << (SIGINT - 1)), 0u);
    (*p)->CloseStdin();
    ASSERT_TRUE((*p)->Wait());
  }
  struct sigaction after{};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(Process, KilledChildReportsTheSignal) {
  SpawnOptions o;
  o.Program = testutil::BuiltProgram("fake-gateway/kelvo-gateway");
  o.Args = {"run", "--supervised"};
  // Keeps the child running whatever its input does, so that only Kill can end it.
  o.Env = testutil::EnvWith({{"FAKE_GATEWAY_IGNORE_EOF", "1"}});
  o.Stdin = Stdio::kPipe;
  o.Stdout = Stdio::kNull;
  o.Stderr = Stdio::kNull;
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().message();
  (*p)->Kill();
  auto r = (*p)->Wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status.Signal, SIGKILL);
  // A death by signal leaves Code at 0, so Success has to look at Signal as well.
  EXPECT_EQ(r->Status.Code, 0u);
  EXPECT_FALSE(r->Status.Success());
  // Killing an ended, not yet reaped child touches nothing else.
  (*p)->Kill();
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
std::vector<long> StatFields(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The command name may itself hold spaces or ')', so parsing starts two characters past the last
  // ')'. "12 (a) b) S 1 12 12" leaves "S 1 12 12" and yields {1, 12, 12}.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  rest >> state >> ppid >> pgrp >> session;
  return {ppid, pgrp, session};
}

// A null input is at its end from the start; the environment entry keeps the child alive until it
// is killed.
SpawnOptions IgnoringGateway() {
  SpawnOptions o;
  o.Program = testutil::BuiltProgram("fake-gateway/kelvo-gateway");
  o.Args = {"run", "--supervised"};
  o.Env = testutil::EnvWith({{"FAKE_GATEWAY_IGNORE_EOF", "1"}});
  o.Stdin = Stdio::kNull;
  o.Stdout = Stdio::kNull;
  o.Stderr = Stdio::kNull;
  return o;
}

TEST(Process, BindingAndDetachingMakeGroupsAndSessions) {
  struct Case {
    bool bind, detach;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    SpawnOptions o = IgnoringGateway();
    o.KillWithParent = c.bind;
    o.Detached = c.detach;
    auto p = Process::Start(o);
    ASSERT_TRUE(p) << p.error().message();
    const int pid = (*p)->Pid();
    const auto f = StatFields(pid);
    // A session leader also leads its group, so either flag makes pgrp equal the pid.
    EXPECT_EQ(f[1] == pid, c.bind || c.detach) << c.bind << c.detach;  // own process group
    EXPECT_EQ(f[2] == pid, c.detach);                                   // own session
    (*p)->Kill();
    ASSERT_TRUE((*p)->Wait());
  }
}

// The parent-death signal belongs to the thread that started the child.
TEST(Process, BoundChildEndsWithTheThreadThatStartedIt) {
  std::unique_ptr<Process> p;
  // After join the starting thread is gone and `p` can be read without a lock.
  std::thread([&] {
    SpawnOptions o = IgnoringGateway();
    o.KillWithParent = true;
    auto r = Process::Start(o);
    if (r) p = std::move(*r);
  }).join();
  ASSERT_TRUE(p);
  if (!testutil::WaitUntil([&] { return p->Exited(); }, 60s)) {
    ADD_FAILURE() << "o filho sobreviveu à thread que o iniciou";
    p->Kill();
  }
  auto r = p->Wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status.Signal, SIGKILL);
}

TEST(SignalName, GoTexts) {
  EXPECT_EQ(SignalName(SIGKILL), "killed");
  EXPECT_EQ(SignalName(SIGTERM), "terminated");
  EXPECT_EQ(SignalName(SIGSEGV), "segmentation fault");
  EXPECT_EQ(SignalName(SIGABRT), "aborted");
  EXPECT_EQ(SignalName(77), "signal 77");
}

}  // namespace
}  // namespace kelvo::platform
