/*
 * Checks the guided installation in three layers. The WizardWait and WizardUIReachable tests use
 * real loopback sockets and files in temporary layouts to decide when a gateway counts as ready.
 * The InstallWizard and NoArgs tests put FakeWizard in place of the outside world and compare the
 * exact console text, the exit code and the steps reached; NoInput stands in for standard input
 * there, so the real Enter wait returns at once and can be counted. The ForwardWait tests start a
 * fake gateway program as a child process and read back what it received.
 */
#include "cli/wizard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/build_info.h"
#include "cli/console_prompt.h"
#include "fs/file.h"
#include "fs/path.h"
#include "gateway/forward.h"
#include "launcher/installed_version.h"
#include "release/manifest.h"
#include "store/atomic_file.h"
#include "store/launcher_status.h"
#include "support/loopback_listener.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/release_fixture.h"

namespace kelvo::launcher {
namespace {

using namespace std::chrono_literals;
using testutil::LoopbackListener;

// 300 ms at 20 ms per sleep is 15 intervals, so a wait that never succeeds has room for the two or
// more dots ExpectDots asks for.
constexpr Duration kLimit = 300ms;
constexpr Duration kInterval = 20ms;
// The whole message of the timeout error; the wizard also prints it to the user, so the wait tests
// and the InstallWizard table compare against the same text.
const std::string kNotReady = "o gateway ainda não ficou pronto (sem rede ou download lento)";
// Begins with a line break, so after text that already ended its line the prompt stands below a
// blank line.
const std::string kPrompt = "\nPressione Enter para fechar.";

// Port 0 lets the system pick a free port, so tests do not compete for a fixed one. A failure is
// recorded and gives null, because gtest's ASSERT macros cannot be used in a function that returns
// a value; callers assert on the pointer.
std::unique_ptr<LoopbackListener> Listen(const std::string& host = "127.0.0.1", uint16_t port = 0) {
  auto l = LoopbackListener::Start(host, port);
  if (!l) {
    ADD_FAILURE() << l.error().message();
    return nullptr;
  }
  return std::move(*l);
}

// An address where nothing listens: a port that was just given up.
std::string ClosedAddress() {
  // The returned address is built before `l` is destroyed, and that destruction is what closes the
  // port. If listening failed, the test has already been marked as failed and the fallback only
  // keeps it running.
  auto l = Listen();
  return l ? l->address() : "127.0.0.1:1";
}

// The parent folder comes first because the layouts under test start out with no folders on disk.
// Failures are recorded without ending the test.
void WriteOrFail(const std::string& path, std::string_view text) {
  if (Status st = platform::MkdirAll(platform::DirName(path), 0755); !st) ADD_FAILURE() << st.error().message();
  if (Status st = store::WriteFileAtomic(path, text); !st) ADD_FAILURE() << st.error().message();
}

// Writes the launcher's status record, from which the wait takes its offline hint: `result`
// "offline" with an empty `current` brings the hint, and `lastError` is the text shown in its
// parentheses.
void WriteRecord(const store::Paths& paths, const std::string& result, const std::string& current,
                 const std::string& lastError) {
  store::LauncherStatus rec;
  rec.LauncherVersion = "1.0.0";
  rec.Channel = "stable";
  rec.Current = current;
  rec.LastCheckResult = result;
  rec.LastError = lastError;
  if (Status st = platform::MkdirAll(paths.Data, 0755); !st) ADD_FAILURE() << st.error().message();
  if (Status st = store::WriteLauncherStatus(store::LauncherStatusFile(paths), rec); !st) {
    ADD_FAILURE() << st.error().message();
  }
}

// What a wait that did not end wrote: the hint (when expected) and then
// only dots, more than one.
void ExpectDots(const std::string& out, const std::string& hint, const std::string& name) {
  // Must stop here on a mismatch: substr below throws when `out` is shorter than `hint`. The
  // assertion leaves only this helper, not the calling test. With an empty hint it holds
  // trivially, and an unexpected hint is then caught by the dots-only check.
  ASSERT_TRUE(out.starts_with(hint)) << name << ": " << out;
  const std::string rest = out.substr(hint.size());
  EXPECT_GE(rest.size(), 2u) << name << ": " << out;
  EXPECT_EQ(rest.find_first_not_of('.'), std::string::npos) << name << ": " << out;
}

class WizardWait : public testing::Test {
 protected:
  store::Paths Layout(const std::string& name) { return store::PathsAt(tmp_.Join(name)); }
  // On a clock that moves only when the wait sleeps: how many looks fit in
  // the limit never depends on how long each look takes.
  Status Wait(const store::Paths& paths, Duration limit = kLimit) {
    // Shared so that both functions, and any copies of them, see the same time. It starts at the
    // clock's epoch and Sleep advances it by exactly the requested duration, so no real time is
    // spent sleeping.
    auto now = std::make_shared<SteadyTime>();
    const WaitClock clock{.Now = [now] { return *now; }, .Sleep = [now](Duration d) { *now += d; }};
    return waitFirstVersionEvery(limit, kInterval, [this](std::string_view s) { out_ += s; }, paths, clock);
  }

  testutil::TempDir tmp_;
  std::string out_;
};

// Readiness needs both halves: a current version and an answering screen. Each row varies one of
// them or the status record, and a row that is not ready must run to the limit with the timeout
// message.
TEST_F(WizardWait, ReadyOnlyWhenAVersionIsCurrentAndTheScreenAnswers) {
  const auto listener = Listen();
  ASSERT_TRUE(listener);
  const std::string open = listener->address();
  const std::string closed = ClosedAddress();
  const std::string hint = "\nSem conexão com o site de atualizações (dial tcp: sem rede); tentando de novo";
  struct Record {
    std::string result, current, lastError;
  };
  struct Case {
    std::string name;
    bool current;
    std::string uiAddr;
    std::optional<Record> record;
    bool ready;
    std::string hint;
  };
  // The "ready" row also proves that blanks around the address are trimmed. Of the three offline
  // rows only one brings the hint: a version in the record suppresses it, and so does being ready
  // at the first look.
  const Case cases[] = {
      {"ready", true, " \t" + open + "\r\n", std::nullopt, true, ""},
      {"screen silent", true, closed, std::nullopt, false, ""},
      {"screen answers, nothing current", false, open, std::nullopt, false, ""},
      {"ui.addr is no address", true, "tela", std::nullopt, false, ""},
      {"offline, nothing yet", false, closed, Record{"offline", "", "dial tcp: sem rede"}, false, hint},
      {"offline, the record has a version", false, closed, Record{"offline", "1.2.3", "dial tcp: sem rede"},
       false, ""},
      {"check failed", false, closed, Record{"failed", "", "assinatura inválida"}, false, ""},
      {"ready while offline", true, open, Record{"offline", "", "dial tcp: sem rede"}, true, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh layout per row ("caso0", "caso1", ...) keeps a current version or record set by one
    // row from leaking into the next.
    const store::Paths paths = Layout("caso" + std::to_string(n++));
    if (c.current) testutil::SetCurrent(paths, "1.2.3");
    WriteOrFail(store::UIAddrFile(paths), c.uiAddr);
    if (c.record) WriteRecord(paths, c.record->result, c.record->current, c.record->lastError);
    out_.clear();
    Status st = Wait(paths);
    if (c.ready) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message();
      // Nothing at all may be written here, neither a dot nor the hint, even when the record says
      // "offline".
      EXPECT_EQ(out_, "") << c.name << ": ready at the first look";
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), kNotReady) << c.name;
    ExpectDots(out_, c.hint, c.name);
  }
}

// The screen answers from the start, so the current version is the one thing still lacking. Being
// offline at first must not end the wait, and the hint must appear once, before the dots.
TEST_F(WizardWait, KeepsLookingUntilTheServiceIsDone) {
  const auto listener = Listen();
  ASSERT_TRUE(listener);
  const store::Paths paths = Layout("base");
  WriteOrFail(store::UIAddrFile(paths), listener->address());
  WriteRecord(paths, "offline", "", "dial tcp: sem rede");
  // The service finishes while the wizard shows its second dot.
  int dots = 0;
  // No clock is passed, so this wait runs on the real one. The 10 s are a ceiling: the version
  // appears during the second dot and a later look should find it long before.
  const Status st = waitFirstVersionEvery(
      10s, kInterval,
      [&](std::string_view s) {
        out_ += s;
        // The hint arrives as other text and is not counted. Setting the version inside the
        // callback ties it to the second dot instead of to timing, which is why the expected
        // output ends in exactly two dots.
        if (s == "." && ++dots == 2) testutil::SetCurrent(paths, "1.2.3");
      },
      paths);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(out_, "\nSem conexão com o site de atualizações (dial tcp: sem rede); tentando de novo..");
}

// Needs the fixed default port, so it skips where another program holds it. It covers both ways of
// saying nothing: no file, and a file holding just blanks.
TEST_F(WizardWait, AMissingOrBlankUIAddrMeansTheDefaultAddress) {
  auto listener = LoopbackListener::Start("127.0.0.1", 47800);
  if (!listener) GTEST_SKIP() << "127.0.0.1:47800 is taken here: " << listener.error().message();
  for (const std::optional<std::string>& text : {std::optional<std::string>(), std::optional<std::string>(" \r\n")}) {
    const store::Paths paths = Layout(text ? "em-branco" : "sem-arquivo");
    testutil::SetCurrent(paths, "1.2.3");
    if (text) WriteOrFail(store::UIAddrFile(paths), *text);
    EXPECT_TRUE(uiReachable(paths)) << (text ? "blank" : "missing");
    out_.clear();
    Status st = Wait(paths);
    EXPECT_TRUE(st) << st.error().message();
  }
  // Destroys the listener and so frees the port. The same lookup must now fail, which shows that
  // the earlier successes came from this listener.
  listener->reset();
  const store::Paths paths = Layout("sem-tela");
  EXPECT_FALSE(uiReachable(paths)) << "nothing listens on the default address any more";
}

TEST(WizardUIReachable, ByAddress) {
  const auto listener = Listen();
  ASSERT_TRUE(listener);
  struct Case {
    std::string uiAddr;
    bool reachable;
  };
  const Case cases[] = {
      {listener->address(), true},
      {"localhost:" + std::to_string(listener->port()) + "\n", true},
      {ClosedAddress(), false},
      {"127.0.0.1", false},
      {"::1:" + std::to_string(listener->port()), false},
  };
  testutil::TempDir tmp;
  const store::Paths paths = store::PathsAt(tmp.Join("base"));
  for (const Case& c : cases) {
    // Each row overwrites the same file, so the results also depend on uiReachable reading it
    // again on every call.
    WriteOrFail(store::UIAddrFile(paths), c.uiAddr);
    EXPECT_EQ(uiReachable(paths), c.reachable) << c.uiAddr;
  }
}

TEST(WizardUIReachable, IPv6Loopback) {
  auto listener = LoopbackListener::Start("::1");
  if (!listener) GTEST_SKIP() << "no IPv6 loopback here: " << listener.error().message();
  testutil::TempDir tmp;
  const store::Paths paths = store::PathsAt(tmp.Join("base"));
  WriteOrFail(store::UIAddrFile(paths), (*listener)->address());
  EXPECT_TRUE(uiReachable(paths)) << (*listener)->address();
}

// An end of input that counts how often a wait read it.
struct NoInput {
  // Two waits for Enter would show as 2. The source below captures `this`, so the object must stay
  // where it was created.
  int reads = 0;
  // Zero bytes read means end of input, which ends the wait without a key press. Without this
  // source the real waitEnterOn would read the test runner's own standard input.
  ScopedStdinSource scoped{[this](char*, size_t) -> Result<size_t> {
    ++reads;
    return size_t{0};
  }};
};

// The wizard's outside world, recorded.
struct FakeWizard {
  std::string out, err;
  bool interactive = true;
  Status supported = Ok();
  bool elevated = true;
  Status elevateResult = Ok();
  std::optional<std::string> elevatedWith;
  // Differs from forwardCode's 7, so an exit code alone tells whether the service or the screen
  // produced it.
  int serviceCode = 5;
  bool ranService = false;
  Status installResult = Ok();
  std::optional<std::pair<std::string, std::string>> installedWith;
  Status waitResult = Ok();
  int forwardCode = 7;
  std::optional<Args> forwarded;

  // The functions capture `this`: they record into this object and read its settings at call time,
  // so it must outlive the returned WizardIO. Only waitEnter is the real function.
  WizardIO Make() {
    return WizardIO{
        .out = [this](std::string_view s) { out += s; },
        .err = [this](std::string_view s) { err += s; },
        .interactive = [this] { return interactive; },
        .elevated = [this] { return elevated; },
        .supported = [this] { return supported; },
        .elevate =
            [this](const std::string& params) {
              elevatedWith = params;
              return elevateResult;
            },
        .runService =
            [this](const store::Paths&) {
              ranService = true;
              return serviceCode;
            },
        .install =
            [this](std::string_view channel, std::string_view url) {
              // Copied into strings because the views are only known to be valid during the call.
              installedWith = {std::string(channel), std::string(url)};
              // Stands for the installer's own output. It is written even when installResult is an
              // error, which is why kBanner holds this line in every InstallWizard case.
              out += "Serviço KelvoGateway registrado\n";
              return installResult;
            },
        .waitFirstVersion =
            [this](const svc::OutputFn& o, const store::Paths&) {
              // Two dots stand for two tries; they are the ".." in kDownloading, and the line
              // break after them comes from the wizard.
              o("..");
              return waitResult;
            },
        .forwardWait =
            [this](const Args& args, const store::Paths&) {
              forwarded = args;
              out += "<tela do gateway>\n";
              return forwardCode;
            },
        .waitEnter = waitEnterOn,
    };
  }
};

// The title and the blank lines come from the wizard, the line in the middle from FakeWizard's
// install.
const std::string kBanner = "Kelvo Gateway — instalação\n\nServiço KelvoGateway registrado\n\n";
const std::string kDownloading = "Baixando o gateway (a primeira vez pode levar alguns minutos)..\n";

// Follows the wizard to each of its ends. A failed installation must show neither the download
// line nor the screen, and a timeout must not open the screen; both give 1. Once the screen has
// run, its exit code is passed on, as with 7 and 0.
TEST(InstallWizard, WhatTheUserSeesAndTheExitCode) {
  struct Case {
    std::string name;
    Status install;
    Status wait;
    int forwardCode;
    int code;
    std::string out;
    bool forwarded;
  };
  const Case cases[] = {
      {"installation failed", Fail(Error::New("este comando precisa ser executado como administrador")), Ok(), 0,
       1, kBanner + "Erro na instalação: este comando precisa ser executado como administrador\n" + kPrompt,
       false},
      {"not ready in time", Ok(), Fail(Error::New(kNotReady)), 0, 1,
       kBanner + kDownloading + kNotReady +
           "\nO serviço continua tentando sozinho. Depois, abra a tela pelo atalho \"Kelvo Gateway\" do Menu "
           "Iniciar.\n" +
           kPrompt,
       false},
      {"screen opened", Ok(), Ok(), 7, 7,
       kBanner + kDownloading +
           "Gateway instalado. Abrindo a tela de configuração para registrar...\n<tela do gateway>\n\n"
           "Para abrir a tela de novo, use o atalho \"Kelvo Gateway\" do Menu Iniciar.\n" +
           kPrompt,
       true},
      {"screen closed normally", Ok(), Ok(), 0, 0,
       kBanner + kDownloading +
           "Gateway instalado. Abrindo a tela de configuração para registrar...\n<tela do gateway>\n\n"
           "Para abrir a tela de novo, use o atalho \"Kelvo Gateway\" do Menu Iniciar.\n" +
           kPrompt,
       true},
  };
  testutil::TempDir tmp;
  const store::Paths paths = store::PathsAt(tmp.Join("base"));
  for (const Case& c : cases) {
    FakeWizard fake;
    fake.installResult = c.install;
    fake.waitResult = c.wait;
    fake.forwardCode = c.forwardCode;
    NoInput input;
    EXPECT_EQ(installWizardWith("beta", "https://atualiza.exemplo/", paths, fake.Make()), c.code) << c.name;
    EXPECT_EQ(fake.out, c.out) << c.name;
    EXPECT_EQ(fake.err, "") << c.name;
    EXPECT_EQ(input.reads, 1) << c.name << ": one wait for Enter, at the end";
    ASSERT_TRUE(fake.installedWith) << c.name;
    EXPECT_EQ(*fake.installedWith, std::make_pair(std::string("beta"), std::string("https://atualiza.exemplo/")));
    // The screen is opened with the single argument "ui"; nullopt means forwardWait was not
    // called.
    EXPECT_EQ(fake.forwarded, c.forwarded ? std::optional<Args>(Args{"ui"}) : std::nullopt) << c.name;
  }
}

// Pins the order of the decisions. The first row is not elevated and still runs the service, so
// elevation plays no part there. The second is not elevated either, yet asks for nothing, so
// support is checked before elevation.
TEST(NoArgs, ServiceElevationOrWizard) {
  struct Case {
    std::string name;
    bool interactive;
    Status supported;
    bool elevated;
    Status elevateResult;
    int code;
    std::string out, err;
    std::optional<std::string> elevatedWith;
    bool ranService;
    bool installed;
    int enterWaits;
  };
  const Error refused = Error::New("ShellExecuteEx runas: o usuário recusou");
  // When elevation starts, this process ends with 0 and no Enter wait, since "install --wizard"
  // goes on in the elevated one. When it is refused, the window has to stay so the user can read
  // the error: one wait, then exit code 4.
  const Case cases[] = {
      {"started by the service manager", false, Ok(), false, Ok(), 5, "", "", std::nullopt, true, false, 0},
      {"no service manager here", true, Fail(Error::New("sem gerenciador de serviços")), false, Ok(), 1, "",
       "erro: sem gerenciador de serviços\n", std::nullopt, false, false, 0},
      {"elevated", true, Ok(), true, Ok(), 7, "", "", std::nullopt, false, true, 1},
      {"elevation started", true, Ok(), false, Ok(), 0, "", "", "install --wizard", false, false, 0},
      {"elevation refused", true, Ok(), false, Fail(refused), 4, kPrompt,
       "Não foi possível pedir a elevação (administrador): ShellExecuteEx runas: o usuário recusou\n",
       "install --wizard", false, false, 1},
  };
  testutil::TempDir tmp;
  const store::Paths paths = store::PathsAt(tmp.Join("base"));
  for (const Case& c : cases) {
    FakeWizard fake;
    fake.interactive = c.interactive;
    fake.supported = c.supported;
    fake.elevated = c.elevated;
    fake.elevateResult = c.elevateResult;
    NoInput input;
    EXPECT_EQ(noArgsWith(paths, fake.Make()), c.code) << c.name;
    if (c.installed) {
      // The wizard's own text is checked above; here only that it ran with
      // the default channel and address.
      EXPECT_TRUE(fake.out.starts_with("Kelvo Gateway — instalação\n")) << c.name << ": " << fake.out;
      EXPECT_EQ(fake.installedWith, std::make_pair(std::string(), std::string())) << c.name;
    } else {
      EXPECT_EQ(fake.out, c.out) << c.name;
      EXPECT_FALSE(fake.installedWith) << c.name;
    }
    EXPECT_EQ(fake.err, c.err) << c.name;
    EXPECT_EQ(fake.elevatedWith, c.elevatedWith) << c.name;
    EXPECT_EQ(fake.ranService, c.ranService) << c.name;
    EXPECT_EQ(input.reads, c.enterWaits) << c.name;
  }
}

// Run as an ordinary user would, whoever runs the tests: the gateway of
// the version folder itself, no private copy.
class ForwardWait : public testing::Test {
 protected:
  const PrivateCopies plain_{.Privileged = [] { return false; }, .Root = [] { return std::string(); }};

  testutil::TempDir tmp_;
  // Must be declared after tmp_, because members are initialized in declaration order and this one
  // uses the folder.
  store::Paths paths_ = store::PathsAt(tmp_.Join("base"));
  std::string out_;
  svc::OutputFn capture_ = [this](std::string_view s) { out_ += s; };
};

// The base folder was never created, so the lookup finds no gateway. The expected text comes from
// describeNoGateway itself, so rewording it there does not break this test.
TEST_F(ForwardWait, NothingInstalledIsSaidOnStandardOutput) {
  EXPECT_EQ(forwardWaitTo({"ui"}, paths_, capture_, plain_), 1);
  EXPECT_EQ(out_, describeNoGateway(ErrNoGateway) + "\n");
}

TEST_F(ForwardWait, RunsTheGatewayWithTheLaunchersOwnEnvironment) {
  const std::string dir =
      testutil::InstallVersion(paths_, testutil::BuiltTestKeySigner(), build::kPlatformKey, "1.2.3",
                               testutil::ReadFileOrFail(testutil::BuiltProgram("fake-gateway/kelvo-gateway")));
  const std::string exe = platform::JoinPath(dir, update::GatewayBinary(build::kPlatformKey));
  std::error_code ec;
  // The gateway was written as plain file data, so on POSIX it needs the execute bits before it
  // can be started. The error_code form lets the next line report a failure instead of throwing.
  std::filesystem::permissions(platform::ToFsPath(exe), static_cast<std::filesystem::perms>(0755), ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string echo = tmp_.Join("echo.json");
  // These variables must be set before the call and live through it, as the child gets its
  // environment when it starts. The first two steer the fake gateway: which code to exit with and
  // where to write what it received.
  testutil::ScopedEnv exitCode("FAKE_GATEWAY_EXIT_CODE", "7");
  testutil::ScopedEnv echoFile("FAKE_GATEWAY_ECHO_FILE", echo);
  // The "ç" shows whether text outside ASCII reaches the child unchanged.
  testutil::ScopedEnv own("KELVO_TESTE_ASSISTENTE", "valor ç");

  EXPECT_EQ(forwardWaitTo({"ui"}, paths_, capture_, plain_), 7);
  // The capture receives the lookup failure alone, so a gateway that was found leaves it empty.
  EXPECT_EQ(out_, "");
  const auto line = nlohmann::json::parse(testutil::ReadFileOrFail(echo));
  EXPECT_EQ(line["args"], nlohmann::json({"ui"}));
  EXPECT_EQ(line["env"]["KELVO_TESTE_ASSISTENTE"], "valor ç");
}

}  // namespace
}  // namespace kelvo::launcher
