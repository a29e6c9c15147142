/*
 * Checks the environment builder and the tail buffer as plain values, then drives a fake gateway
 * program through child::spawn. Spawn returns the child with a counter that OnDone raises, and the
 * FAKE_GATEWAY_ variables passed as extra environment choose how the program behaves. The process
 * tests let it end by itself, close its input or kill it, wait through ExpectDone and only then
 * read the exit description or the tail. The last test needs no program: it looks at the error of
 * a start that must fail.
 */
#include "supervisor/child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "base/build_info.h"
#include "fs/path.h"
#include "support/os_probe.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;
using testutil::TempDir;
using testutil::WaitUntil;

TEST(ChildEnv, Table) {
  struct Case {
    std::vector<std::string> inherited, extra, want;
  };
  const Case cases[] = {
      {{}, {}, {"KELVO_GATEWAY_HOME=/base", "KELVO_GATEWAY_LAUNCHER=1.0.0"}},
      // Inherited values in any letter case give way to ours; order is kept.
      {{"PATH=/bin", "kelvo_gateway_home=/velho", "A=1", "Kelvo_Gateway_Launcher=0.9", "B=2"},
       {},
       {"PATH=/bin", "A=1", "B=2", "KELVO_GATEWAY_HOME=/base", "KELVO_GATEWAY_LAUNCHER=1.0.0"}},
      // Only the exact names go: longer names, values and entries without
      // "=" that merely look alike stay.
      {{"KELVO_GATEWAY_HOMEX=1", "X=KELVO_GATEWAY_HOME", "KELVO_GATEWAY_HOME", "KELVO_GATEWAY_LAUNCHER_STATUS=1"},
       {},
       {"KELVO_GATEWAY_HOMEX=1", "X=KELVO_GATEWAY_HOME", "KELVO_GATEWAY_LAUNCHER_STATUS=1",
        "KELVO_GATEWAY_HOME=/base", "KELVO_GATEWAY_LAUNCHER=1.0.0"}},
      // Extra entries come last and as they are, even one that repeats ours.
      {{"A=1"},
       {"KELVO_GATEWAY_HOME=/outra", "Z=ç"},
       {"A=1", "KELVO_GATEWAY_HOME=/base", "KELVO_GATEWAY_LAUNCHER=1.0.0", "KELVO_GATEWAY_HOME=/outra", "Z=ç"}},
  };
  // Whole vectors are compared, so the order of entries and repeated names count too.
  for (const Case& c : cases) EXPECT_EQ(childEnv(c.inherited, "/base", "1.0.0", c.extra), c.want);
}

TEST(TailBuffer, KeepsTheNewestBytesTrimmed) {
  struct Case {
    std::vector<std::string> writes;
    std::string want;
  };
  // Counts up as "0,1,2," until it holds 5000 bytes; the changing digits make a tail cut at a
  // wrong offset compare unequal, which one repeated letter would not.
  const std::string big = [] {
    std::string s;
    for (int i = 0; s.size() < 5000; ++i) s += std::to_string(i) + ",";
    return s;
  }();
  // Written at once, big takes the replacing branch of Write; split into 3000 and 2000 bytes it
  // takes the append and erase branch, and both must keep the same 4096. In the case with " b",
  // 4095 + 2 = 4097 bytes lose one "a". In the last case 4096 kept letters plus two blanks lose
  // two letters to the limit, then the blanks to trimming, which leaves 4094.
  const Case cases[] = {
      {{}, ""},
      {{"  \n erro: x \r\n"}, "erro: x"},
      {{"linha 1\n", "linha 2\n"}, "linha 1\nlinha 2"},
      {{big}, big.substr(big.size() - 4096)},
      {{big.substr(0, 3000), big.substr(3000)}, big.substr(big.size() - 4096)},
      // The cut may fall on a blank: the text starts after it.
      {{std::string(4095, 'a') + " b"}, std::string(4094, 'a') + " b"},
      {{std::string(5000, 'a'), " \n"}, std::string(4094, 'a')},
  };
  for (const Case& c : cases) {
    tailBuffer t(4096);
    for (const auto& w : c.writes) EXPECT_EQ(t.Write(w), w.size());
    EXPECT_EQ(t.String(), c.want);
  }
}

// Four threads write 2000 records of 8 bytes, 64000 in all, so the buffer overflows many times
// while they compete. The order between threads is left open; only torn or interleaved records
// fail.
TEST(TailBuffer, ConcurrentWritersKeepWholeRecords) {
  tailBuffer t(4096);
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&t, w] {
      for (int i = 0; i < 2000; ++i) {
        char rec[16];
        std::snprintf(rec, sizeof rec, "[%d:%04d]", w, i);  // 8 bytes each
        t.Write(rec);
      }
    });
  }
  for (auto& th : writers) th.join();
  // The records hold no white space, so trimming takes nothing and the size must be exactly the
  // limit.
  const std::string s = t.String();
  ASSERT_EQ(s.size(), 4096u);
  // 4096 is a multiple of 8, so the tail is exactly 512 whole records.
  EXPECT_TRUE(std::regex_match(s, std::regex(R"((\[[0-3]:\d{4}\]){512})"))) << s.substr(0, 64);
}

// Only the folder is needed, because spawn adds the executable name itself. It is worked out at
// the first call and kept.
const std::string& GatewayDir() {
  static const std::string dir = platform::DirName(testutil::BuiltProgram("fake-gateway/kelvo-gateway"));
  return dir;
}

// c stays null when the start failed. The counter is shared with the callback, which may run on
// the wait thread after this struct is gone.
struct Started {
  std::shared_ptr<child> c;
  std::shared_ptr<std::atomic<int>> doneCalls = std::make_shared<std::atomic<int>>(0);
};

Started Spawn(const TempDir& base, std::vector<std::string> extra, Duration grace = 5s) {
  Started s;
  ChildSettings settings{.Platform = build::kPlatformKey,
                         .Base = base.path(),
                         .LauncherVersion = "1.0.0",
                         .ExtraEnv = std::move(extra),
                         .OnDone = [calls = s.doneCalls] { ++*calls; },
                         .OutputGrace = grace};
  auto log = logging::Default();
  auto c = child::spawn("1.2.3", GatewayDir(), settings, *log);
  if (!c) {
    // ASSERT macros cannot be used in a function that returns a value, so this only records the
    // failure and callers assert on s.c.
    ADD_FAILURE() << c.error().message();
    return s;
  }
  s.c = *c;
  return s;
}

// Waits for the end without ever hanging the suite.
void ExpectDone(child& c) {
  // The failure recorded here is not fatal, so the kill still follows and the process is not left
  // running.
  if (!c.waitDone(60s)) {
    ADD_FAILURE() << "o gateway não terminou";
    c.kill();
    c.waitDone(60s);
  }
}

TEST(Child, SupervisedRunAndStopByClosingInput) {
  TempDir tmp;
  const std::string echo = tmp.Join("echo.json");
  // The lower-case name tests that childEnv ignores case on the launcher's real environment: the
  // child must see 1.0.0, not this value.
  testutil::ScopedEnv stale("kelvo_gateway_launcher", "0.1.0");
  testutil::ScopedEnv mine("KELVO_TESTE_HERDADA", "valor ç");
  Started s = Spawn(tmp, {"FAKE_GATEWAY_ECHO_FILE=" + echo});
  ASSERT_TRUE(s.c);
  EXPECT_EQ(s.c->ver, "1.2.3");
  EXPECT_GT(s.c->pid(), 0);
  // The final line feed shows that the record is complete; parsing earlier could meet half of it.
  ASSERT_TRUE(WaitUntil([&] { return testutil::TryReadFile(echo).value_or("").ends_with("\n"); }));
  const auto line = nlohmann::json::parse(testutil::ReadFileOrFail(echo));
  EXPECT_EQ(line["args"], nlohmann::json({"run", "--supervised"}));
  EXPECT_EQ(platform::CleanPath(line["dir"].get<std::string>()), platform::CleanPath(tmp.path()));
  EXPECT_EQ(line["env"]["KELVO_GATEWAY_HOME"], tmp.path());
  EXPECT_EQ(line["env"]["KELVO_GATEWAY_LAUNCHER"], "1.0.0");
  EXPECT_EQ(line["env"]["KELVO_TESTE_HERDADA"], "valor ç");
  EXPECT_FALSE(line["env"].contains("kelvo_gateway_launcher"));

  EXPECT_FALSE(s.c->done());
  s.c->closeStdin();
  ExpectDone(*s.c);
  EXPECT_TRUE(s.c->done());
  EXPECT_EQ(s.c->exitDescription(), "saiu com código 0");
  // OnDone runs after the waiters are woken, so the count may lag behind waitDone and has to be
  // polled.
  EXPECT_TRUE(WaitUntil([&] { return *s.doneCalls == 1; }));
  // Only the first call passes the once flag. The destructor adds a third call later, equally
  // without effect.
  s.c->cleanup();
  s.c->cleanup();
  EXPECT_EQ(*s.doneCalls, 1);
}

TEST(Child, EarlyExitKeepsCodeAndErrorTail) {
  TempDir tmp;
  std::string noise(6000, 'x');
  // The ending from the first line feed on is 26 bytes, so 4070 of the 6000 "x" remain in the 4096
  // kept.
  Started s = Spawn(tmp, {"FAKE_GATEWAY_STDERR=" + noise + "\n  painel: porta ocupada\n\n", "FAKE_GATEWAY_EXIT_CODE=3",
                          "FAKE_GATEWAY_EXIT_AFTER_MS=1"});
  ASSERT_TRUE(s.c);
  ExpectDone(*s.c);
  EXPECT_EQ(s.c->exitDescription(), "exit status 3");
  const std::string tail = s.c->tail();
  EXPECT_TRUE(tail.ends_with("x\n  painel: porta ocupada")) << tail.substr(tail.size() - 40);
  EXPECT_EQ(tail.size(), 4096u - 2);  // the two trailing line feeds are trimmed
}

TEST(Child, KillEndsAGatewayThatIgnoresItsInput) {
  TempDir tmp;
  Started s = Spawn(tmp, {"FAKE_GATEWAY_IGNORE_EOF=1"});
  ASSERT_TRUE(s.c);
  s.c->closeStdin();
  // A gateway that obeyed the end of file could end within this time; this one must still be
  // running, so the end seen below is due to kill.
  EXPECT_FALSE(s.c->waitDone(100ms));
  s.c->kill();
  ExpectDone(*s.c);
  // A forced end shows as exit code 1 on Windows and as a signal elsewhere.
  const bool windows = std::string_view(build::kPlatformKey).starts_with("windows-");
  EXPECT_EQ(s.c->exitDescription(), windows ? "exit status 1" : "signal: killed");
}

TEST(Child, CleanupEndsWhatTheGatewayStarted) {
  TempDir tmp;
  const std::string pidFile = tmp.Join("neto.pid");
  Started s = Spawn(tmp, {"FAKE_GATEWAY_GRANDCHILD_PID_FILE=" + pidFile});
  ASSERT_TRUE(s.c);
  int grandchild = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const auto t = testutil::TryReadFile(pidFile).value_or("");
    // The line feed is tested first, so std::stoi sees neither an empty text nor a number cut
    // short.
    return t.ends_with("\n") && (grandchild = std::stoi(t)) > 0;
  }));
  s.c->closeStdin();
  ExpectDone(*s.c);
  // The gateway's own end leaves its child process alive; it is cleanup, by closing the binding,
  // that must end it.
  EXPECT_TRUE(testutil::ProcessAlive(grandchild));
  s.c->cleanup();
  EXPECT_TRUE(WaitUntil([&] { return !testutil::ProcessAlive(grandchild); }));
  s.c->cleanup();
}

TEST(Child, ErrorOutputHeldOpenAfterACleanExit) {
  TempDir tmp;
  const std::string pidFile = tmp.Join("neto.pid");
  // The grandchild keeps the error output open, so the short grace of 50 ms runs out soon after
  // the gateway ends.
  Started s = Spawn(tmp, {"FAKE_GATEWAY_GRANDCHILD_PID_FILE=" + pidFile, "FAKE_GATEWAY_GRANDCHILD_STDERR=1"}, 50ms);
  ASSERT_TRUE(s.c);
  // The grandchild must exist before the input closes, or nothing would hold the output open.
  ASSERT_TRUE(WaitUntil([&] { return testutil::TryReadFile(pidFile).value_or("").ends_with("\n"); }));
  s.c->closeStdin();
  ExpectDone(*s.c);
  const std::string d = s.c->exitDescription();
  // The status itself is a success; the incomplete output alone changes the description.
  EXPECT_NE(d, "saiu com código 0");
  EXPECT_NE(d.find("expirou"), std::string::npos) << d;
  s.c->cleanup();
}

TEST(Child, ExecutableNameFollowsThePlatform) {
  TempDir empty;
  struct Case {
    std::string platform, name;
  };
  const Case cases[] = {{"windows-amd64", "kelvo-gateway.exe"},
                        {"windows-arm64", "kelvo-gateway.exe"},
                        {"linux-amd64", "kelvo-gateway"},
                        {"darwin-arm64", "kelvo-gateway"}};
  auto log = logging::Default();
  for (const Case& c : cases) {
    // The folder is empty, so the start fails on whichever system runs this, and foreign platform
    // keys can be tried too.
    auto r = child::spawn("1.0.0", empty.path(), {.Platform = c.platform, .Base = empty.path()}, *log);
    ASSERT_FALSE(r) << c.platform;
    const std::string path = platform::JoinPath(empty.path(), c.name);
    const std::string& msg = r.error().message();
    // The exact path, not followed by ".exe" unless the name has it.
    const size_t at = msg.find(path);
    ASSERT_NE(at, std::string::npos) << msg;
    EXPECT_FALSE(std::string_view(msg).substr(at + path.size()).starts_with(".exe")) << msg;
  }
}

}  // namespace
}  // namespace kelvo::launcher
