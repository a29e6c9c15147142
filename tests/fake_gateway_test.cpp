// The fake gateway stands in for the real one in the launcher's tests; these
// cases make sure it honours the contract those tests rely on, and that the
// process helper hands arguments and environment over unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fs/path.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

const std::string& FakeGateway() {
  static const std::string path = BuiltProgram("fake-gateway/kelvo-gateway");
  return path;
}

nlohmann::json LastEcho(const std::string& file) {
  const std::string text = ReadFileOrFail(file);
  const size_t end = text.find_last_not_of('\n');
  const size_t start = text.rfind('\n', end);
  return nlohmann::json::parse(text.substr(start == std::string::npos ? 0 : start + 1, end + 1));
}

TEST(FakeGateway, CommandsGetTheirArgumentsAndExitCode) {
  TempDir tmp;
  const std::string echo = tmp.Join("echo.jsonl");
  const std::vector<std::string> args = {"db",         "com espaço", "aspas \"internas\"", "barra\\",
                                         "C:\\a b\\", "",           "ção ✓",              "--x=1"};
  const auto f = RunToEnd({.program = FakeGateway(),
                           .args = args,
                           .env = EnvWith({{"FAKE_GATEWAY_ECHO_FILE", echo},
                                           {"FAKE_GATEWAY_EXIT_CODE", "7"},
                                           {"EXTRA", "valor ç"}}),
                           .dir = tmp.path()});
  EXPECT_EQ(f.code, 7) << f.err;
  const auto line = LastEcho(echo);
  EXPECT_EQ(line["args"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(line["env"]["EXTRA"], "valor ç");
  EXPECT_EQ(platform::CleanPath(line["dir"].get<std::string>()), platform::CleanPath(tmp.path()));
  // Crash tests tell a start from a staging folder by this path.
  EXPECT_EQ(platform::CleanPath(line["exe"].get<std::string>()), platform::CleanPath(FakeGateway()));
  EXPECT_GT(line["pid"].get<int64_t>(), 0);
}

TEST(FakeGateway, HelpAndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  const Case cases[] = {
      {{"ajuda"}, {}, "fake-gateway help [ajuda]\n"},
      {{"-h", "db"}, {}, "fake-gateway help [-h db]\n"},
      {{"status"}, {}, "fake-gateway status\n"},
      {{"status"}, {"KELVO_GATEWAY_LAUNCHER_STATUS=1"}, "fake-gateway status (lançador)\n"},
      {{"status", "--json"}, {}, "{\"fakeGateway\": true}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = EnvWith({{"KELVO_GATEWAY_LAUNCHER_STATUS", std::nullopt}});
    env.insert(env.end(), c.env.begin(), c.env.end());
    const auto f = RunToEnd({.program = FakeGateway(), .args = c.args, .env = env});
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.out, c.out);
  }
}

TEST(FakeGateway, SupervisedRunEndsAtEndOfInput) {
  TempDir tmp;
  auto p = Process::Start({.program = FakeGateway(),
                           .args = {"run", "--supervised"},
                           .env = EnvWith({{"KELVO_GATEWAY_HOME", tmp.path()},
                                           {"FAKE_GATEWAY_UI_ADDR", "127.0.0.1:0"},
                                           {"FAKE_GATEWAY_STDERR", "falha simulada\n"}})});
  ASSERT_TRUE(p) << p.error().message();
  // It publishes its screen's address and keeps running while input is open.
  const std::string addrFile = platform::JoinPath(tmp.path(), "config", "ui.addr");
  std::string addr;
  EXPECT_TRUE(WaitUntil([&] {
    addr = TryReadFile(addrFile).value_or("");
    return !addr.empty();
  }));
  EXPECT_TRUE(addr.starts_with("127.0.0.1:")) << addr;
  EXPECT_TRUE(StillRunning((*p)->Wait(0ms)));
  ASSERT_TRUE((*p)->WriteStdin("qualquer coisa\n"));
  (*p)->CloseStdin();
  EXPECT_EQ((*p)->Wait(30s), 0);
  EXPECT_EQ((*p)->Stderr(), "falha simulada\n");
}

TEST(FakeGateway, MisbehaviourOnRequest) {
  // Ends by itself with the chosen code although its input stays open.
  auto p = Process::Start({.program = FakeGateway(),
                           .args = {"run", "--supervised"},
                           .env = EnvWith({{"FAKE_GATEWAY_EXIT_AFTER_MS", "1"}, {"FAKE_GATEWAY_EXIT_CODE", "5"}})});
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ((*p)->Wait(30s), 5);

  // Ignores the end of its input until it is killed.
  p = Process::Start({.program = FakeGateway(),
                      .args = {"run", "--supervised"},
                      .env = EnvWith({{"FAKE_GATEWAY_IGNORE_EOF", "1"}})});
  ASSERT_TRUE(p) << p.error().message();
  (*p)->CloseStdin();
  EXPECT_TRUE(StillRunning((*p)->Wait(200ms)));
  (*p)->Kill();
  EXPECT_TRUE((*p)->Wait(30s));
}

}  // namespace
}  // namespace kelvo::testutil
