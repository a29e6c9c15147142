/*
 * Runs Main with recording handlers in place of the real ones and checks which handler was
 * reached, with which words, and what was printed and returned. The fixture points
 * KELVO_GATEWAY_HOME at a made-up base directory, so the paths that handlers receive can be
 * predicted. Each run builds its handlers from the fixture's Recorder, and tests with several
 * cases reset that recorder in between so that no result carries over. The last test looks at the
 * help text itself.
 */
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/format.h"
#include "cli/help.h"
#include "fs/path.h"
#include "support/scoped_env.h"

namespace kelvo::launcher {
namespace {

// Records which handler a command line reached and what it received. Every
// handler answers with its own exit code so that the code alone also tells.
struct Recorder {
  // Stays empty when no handler that records a call has run; the tests for refused words and for
  // help rely on that.
  std::string called;
  Args received;
  Args extraEnv;
  // Set only by handlers that are given paths and record them, so it stays empty after control and
  // forwardTo.
  std::optional<store::Paths> paths;
  std::string out, err;
  bool gatewayInstalled = false;
  // When set, control fails with this error, after recording the call.
  std::optional<Error> controlError;
  int forwardCode = 40;

  // The handlers keep a pointer to this recorder and write into it, so it must outlive them and
  // stay where it is.
  Handlers Make() {
    auto take = [this](std::string name, Args args, const store::Paths& p) {
      called = std::move(name);
      received = std::move(args);
      paths = p;
    };
    Handlers h;
    // The handlers copy take by value, because it is a local that is gone by the time they are
    // called.
    h.noArgs = [=](const store::Paths& p) { take("noArgs", {}, p); return 10; };
    h.cmdInstall = [=](const Args& rest, const store::Paths& p) { take("install", rest, p); return 11; };
    h.cmdUninstall = [=](const Args& rest, const store::Paths& p) { take("uninstall", rest, p); return 12; };
    h.cmdStatus = [=](const Args& rest, const store::Paths& p) { take("status", rest, p); return 13; };
    h.cmdUpdate = [=](const store::Paths& p) { take("update", {}, p); return 14; };
    h.cmdVersion = [=](const store::Paths& p) { take("version", {}, p); return 15; };
    h.runService = [=](const store::Paths& p) { take("runService", {}, p); return 16; };
    h.control = [this](const std::string& action) -> Status {
      called = "control";
      received = {action};
      if (controlError) return Fail(*controlError);
      return Ok();
    };
    h.currentGateway = [this](const std::string& platform, const store::Paths&) -> Result<VerifiedGateway> {
      EXPECT_FALSE(platform.empty());
      if (!gatewayInstalled) return Fail(Error::New("nenhuma versão do gateway instalada"));
      // The string becomes a VerifiedGateway whose path is "gw", which forwardTo checks below.
      return std::string("gw");
    };
    h.forward = [=, this](const Args& args, const Args& env, const store::Paths& p) {
      take("forward", args, p);
      extraEnv = env;
      return forwardCode;
    };
    // Records the same name as forward, so a test that sees "forward" cannot tell the two apart by
    // name alone.
    h.forwardTo = [this](const VerifiedGateway& gateway, const Args& args, const Args& env) {
      EXPECT_EQ(gateway.path, "gw") << "the gateway the lookup found";
      called = "forward";
      received = args;
      extraEnv = env;
      return forwardCode;
    };
    h.writeStdout = [this](std::string_view s) { out += s; };
    h.writeStderr = [this](std::string_view s) { err += s; };
    return h;
  }
};

class Dispatch : public testing::Test {
 protected:
  int Run(const Args& args) { return Main(args, rec_.Make()); }

  // Must be declared before env_, which is initialised from it: members are built in the order of
  // their declaration.
  const std::string home_ = platform::JoinPath(platform::PathSeparator() == '\\' ? "C:\\" : "/", "base-de-teste");
  testutil::ScopedEnv env_{"KELVO_GATEWAY_HOME", home_};
  Recorder rec_;
};

TEST_F(Dispatch, EachWordReachesItsHandler) {
  struct Case {
    Args args;
    std::string handler;
    Args received;
    int code;
  };
  // Words after update, version, start, stop and restart vanish: "restart a b" reaches control
  // with "restart" alone.
  const Case cases[] = {
      {{}, "noArgs", {}, 10},
      {{"install", "--channel", "beta"}, "install", {"--channel", "beta"}, 11},
      {{"uninstall", "--pause"}, "uninstall", {"--pause"}, 12},
      {{"status", "--json"}, "status", {"--json"}, 13},
      {{"update"}, "update", {}, 14},
      {{"update", "agora", "--já"}, "update", {}, 14},
      {{"version"}, "version", {}, 15},
      {{"--version", "x"}, "version", {}, 15},
      {{"run"}, "runService", {}, 16},
      {{"start", "extra"}, "control", {"start"}, 0},
      {{"stop"}, "control", {"stop"}, 0},
      {{"restart", "a", "b"}, "control", {"restart"}, 0},
      // Anything outside the table, however close, belongs to the gateway.
      {{"Status"}, "forward", {"Status"}, 40},
      {{"status "}, "forward", {"status "}, 40},
      {{"VERSION"}, "forward", {"VERSION"}, 40},
      {{"ui", "--porta", "1"}, "forward", {"ui", "--porta", "1"}, 40},
      {{""}, "forward", {""}, 40},
      {{"--Help"}, "forward", {"--Help"}, 40},
  };
  for (const Case& c : cases) {
    // Without a fresh recorder, a control case would still show the paths of the case before it.
    rec_ = Recorder{};
    const int code = Run(c.args);
    const std::string line = Sprintf("%v", c.args);
    EXPECT_EQ(rec_.called, c.handler) << line;
    EXPECT_EQ(rec_.received, c.received) << line;
    EXPECT_EQ(code, c.code) << line;
    EXPECT_EQ(rec_.out, "") << line;
    EXPECT_EQ(rec_.err, "") << line;
    EXPECT_TRUE(rec_.extraEnv.empty()) << line;
    // Control receives no paths, so there is nothing to compare for those cases.
    if (rec_.paths) {
      EXPECT_EQ(rec_.paths->Base, home_) << line;
    }
  }
}

TEST_F(Dispatch, HandlersGetTheDefaultLayout) {
  Run({"status"});
  // Stops the test here, since the lines below would otherwise read an empty optional.
  ASSERT_TRUE(rec_.paths);
  const store::Paths want = store::PathsAt(home_);
  EXPECT_EQ(rec_.paths->Base, want.Base);
  EXPECT_EQ(rec_.paths->Config, want.Config);
  EXPECT_EQ(rec_.paths->Logs, want.Logs);
  EXPECT_EQ(rec_.paths->Data, want.Data);
  EXPECT_EQ(rec_.paths->Vesk, want.Vesk);
}

// The handler's message gets the prefix "erro: " and a line break, and the exit code is 1, not the
// 0 of a successful action.
TEST_F(Dispatch, FailedControlActionPrintsOneErrorLine) {
  rec_.controlError = Error::New("o serviço KelvoGateway não está instalado");
  EXPECT_EQ(Run({"stop"}), 1);
  EXPECT_EQ(rec_.err, "erro: o serviço KelvoGateway não está instalado\n");
  EXPECT_EQ(rec_.out, "");
}

TEST_F(Dispatch, RunWithExtraWordsIsRefused) {
  const std::string sep(1, platform::PathSeparator());
  const std::string exe = platform::WindowsPaths() ? "kelvo-gateway.exe" : "kelvo-gateway";
  // Spelled out by hand with the platform's separator and binary name, so the expected path does
  // not come from the code under test.
  const std::string tmpl = home_ + sep + "versions" + sep + "<versão>" + sep + exe;
  struct Case {
    Args args;
    std::string quoted;
  };
  // Only the first extra word is named: with "--supervised y" the message shows "--supervised".
  // Quotes inside a word come out escaped, and an empty word still shows as a pair of quotes.
  const Case cases[] = {
      {{"run", "x"}, "\"x\""},
      {{"run", "--supervised", "y"}, "\"--supervised\""},
      {{"run", "com \"aspas\""}, "\"com \\\"aspas\\\"\""},
      {{"run", ""}, "\"\""},
  };
  for (const Case& c : cases) {
    rec_ = Recorder{};
    EXPECT_EQ(Run(c.args), 2);
    EXPECT_EQ(rec_.called, "") << "nothing else runs";
    EXPECT_EQ(rec_.err, "kelvo-gateway-launcher run: argumento inesperado " + c.quoted +
                            " (o gateway sozinho em primeiro plano é " + tmpl + " run)\n");
    EXPECT_EQ(rec_.out, "");
  }
}

TEST_F(Dispatch, HelpAlone) {
  const std::string text = std::string(HelpText()) + "\n\n";
  for (const char* word : {"help", "-h", "--help", "ajuda"}) {
    // Without a gateway the launcher's help stands alone.
    rec_ = Recorder{};
    EXPECT_EQ(Run({word}), 0) << word;
    EXPECT_EQ(rec_.out, text) << word;
    EXPECT_EQ(rec_.called, "") << word;
    EXPECT_EQ(rec_.err, "") << word;

    // With one, the gateway's help follows, with the word as typed.
    rec_ = Recorder{};
    rec_.gatewayInstalled = true;
    // Differs from both 0 and the default 40, so a result of 7 can only be the gateway's own code
    // passed on.
    rec_.forwardCode = 7;
    EXPECT_EQ(Run({word}), 7) << word;
    EXPECT_EQ(rec_.out, text) << word;
    EXPECT_EQ(rec_.called, "forward") << word;
    EXPECT_EQ(rec_.received, Args{word}) << word;
  }
}

TEST_F(Dispatch, HelpWithMoreWordsGoesOnlyToTheGateway) {
  // Shows that the launcher's text is held back because of the extra word, and not for want of a
  // gateway.
  rec_.gatewayInstalled = true;
  EXPECT_EQ(Run({"ajuda", "db"}), 40);
  EXPECT_EQ(rec_.out, "");
  EXPECT_EQ(rec_.called, "forward");
  EXPECT_EQ(rec_.received, (Args{"ajuda", "db"}));

  // A new recorder has no gateway installed, which is the state the next call needs.
  rec_ = Recorder{};
  EXPECT_EQ(Run({"help", "db"}), 0) << "no gateway: silent success";
  EXPECT_EQ(rec_.out, "");
  EXPECT_EQ(rec_.err, "");
  EXPECT_EQ(rec_.called, "");
}

TEST(HelpText, Shape) {
  const std::string_view text = HelpText();
  // The literal is split after \xA7 because a hex escape takes in every hex digit that follows,
  // and the "ad" of "ador" would count as such.
  EXPECT_TRUE(text.starts_with("Kelvo Gateway \xE2\x80\x94 lan\xC3\xA7" "ador\n\nUso: kelvo-gateway-launcher"));
  EXPECT_TRUE(text.ends_with("mostra tamb\xC3\xA9m a ajuda do gateway."));
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  EXPECT_EQ(text.find(" \n"), std::string_view::npos) << "no trailing blanks";
  for (const char* word : {"install", "uninstall", "start | stop | restart", "status [--json]", "update",
                           "version", "run"}) {
    // The line break and two spaces in front make sure that the word opens an entry of its own and
    // is not just mentioned in a sentence.
    EXPECT_NE(text.find(std::string("\n  ") + word), std::string_view::npos) << word;
  }
}

}  // namespace
}  // namespace kelvo::launcher
