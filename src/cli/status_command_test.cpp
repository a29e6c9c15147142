/*
 * Exercises the status, update and version commands through CommandIO, the table of callbacks by
 * which they reach the outside. Fake fills that table with lambdas that record output and
 * forwarded arguments and answer with whatever a case stored beforehand, so a case sets fields,
 * runs the command, then reads the same object back. Temporary folders hold the layouts, and the
 * one test of the real request file starts from DefaultCommandIO instead. Expected texts are
 * compared in full in most places, so a change of wording or column width in the commands must be
 * made here too.
 */
#include "cli/status_command.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "cli/command_io.h"
#include "cli/update_command.h"
#include "cli/updates.h"
#include "cli/version_command.h"
#include "fs/file.h"
#include "fs/path.h"
#include "gateway/forward.h"
#include "launcher/installed_version.h"
#include "platform/sys_error.h"
#include "store/status_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

using testutil::ReadFileOrFail;

// Tries one code from each error domain and returns the first that platform::IsPermission accepts
// here, so the same cases work on POSIX and Windows. If neither is accepted, ADD_FAILURE marks the
// test as failed but lets it go on with an ordinary error.
Error PermissionDenied() {
  for (const SysCode code : {SysCode{SysDomain::kPosix, 13}, SysCode{SysDomain::kWin32, 5}}) {
    Error e = Error::System("open: acesso negado", code);
    if (platform::IsPermission(e)) return e;
  }
  ADD_FAILURE() << "no permission error on this platform";
  return Error::New("sem código");
}

// Every outside effect of the commands, recorded; the record, the service
// state and the gateway are what a case says.
struct Fake {
  std::string out, err;
  // Shown after "Serviço:" exactly as given.
  std::string service = "parado";
  // Three outcomes are possible: an error, a successful read that found no record (this default),
  // and a successful read with a record.
  Result<std::optional<store::LauncherStatus>> record = std::optional<store::LauncherStatus>();
  bool readStatusCalled = false;
  // Holds the path of the gateway when the lookup is to succeed, otherwise the error the lookup
  // reports.
  Result<std::string> gateway = Fail(ErrNoGateway);
  Status request = Ok();
  // Arguments first, extra environment second. It stays empty until forward or forwardTo runs,
  // which is how a case proves that no gateway was started.
  std::optional<std::pair<Args, Args>> forwarded;
  // Differs from the codes the launcher's commands choose themselves, such as 0, 1, 2 and 4, so
  // seeing it returned shows that the gateway's code was passed through.
  int forwardCode = 9;

  // The lambdas hold a pointer to this Fake and read its fields when called. The Fake must
  // therefore outlive the CommandIO, and fields changed after Make() still take effect.
  CommandIO Make() {
    return CommandIO{
        .out = [this](std::string_view s) { out += s; },
        .err = [this](std::string_view s) { err += s; },
        .serviceState = [this] { return service; },
        .readStatus =
            [this](const store::Paths&) {
              readStatusCalled = true;
              return record;
            },
        .requestUpdate = [this](const store::Paths&) { return request; },
        .currentGateway = [this](const std::string&, const store::Paths&) -> Result<VerifiedGateway> {
          // The stored Result<std::string> and the returned Result<VerifiedGateway> are different
          // types, so the error is carried over by hand.
          if (!gateway) return Fail(gateway.error());
          return VerifiedGateway(*gateway);
        },
        .forward =
            [this](const Args& args, const Args& env, const store::Paths&) {
              forwarded = {args, env};
              return forwardCode;
            },
        .forwardTo =
            [this](const VerifiedGateway& g, const Args& args, const Args& env) {
              // Ties the two callbacks together: the command must forward to the gateway that
              // currentGateway returned, not to another one.
              EXPECT_EQ(g.path, *gateway) << "the gateway the lookup found";
              forwarded = {args, env};
              return forwardCode;
            },
    };
  }
};

// The order of the members matters: home_ and paths_ are initialised from tmp_, so tmp_ must come
// first. Destruction runs in reverse, which keeps the folder until the others are gone.
class StatusCommand : public testing::Test {
 protected:
  int Run(const Args& words) { return cmdStatus(words, paths_, fake_.Make()); }

  testutil::TempDir tmp_;
  testutil::ScopedEnv home_{"KELVO_GATEWAY_HOME", tmp_.Join("base")};
  store::Paths paths_ = store::PathsAt(tmp_.Join("base"));
  Fake fake_;
};

TEST_F(StatusCommand, JsonIsOnlyTheGateways) {
  for (const Args& words : {Args{"--json"}, Args{"-json"}, Args{"extra", "--json", "x"}}) {
    // Starts each round with a clean record; otherwise the output and forwarded call of the
    // previous words would satisfy or spoil the checks below.
    fake_ = Fake{};
    EXPECT_EQ(Run(words), 9);
    // The words are passed on whole and in order behind "status": {"extra", "--json", "x"} becomes
    // {"status", "extra", "--json", "x"}. A word that would be refused alone is accepted once a
    // JSON flag stands beside it.
    Args want{"status"};
    want.insert(want.end(), words.begin(), words.end());
    ASSERT_TRUE(fake_.forwarded);
    EXPECT_EQ(fake_.forwarded->first, want);
    EXPECT_EQ(fake_.forwarded->second, Args{}) << "no extra environment";
    // Joining both streams checks in one step that neither received text, since anything extra
    // would break the JSON for its reader.
    EXPECT_EQ(fake_.out + fake_.err, "");
    EXPECT_FALSE(fake_.readStatusCalled);
  }
}

TEST_F(StatusCommand, OtherWordsAreRefused) {
  struct Case {
    Args words;
    std::string quoted;
  };
  // The flag is matched exactly, so "--JSON" and "--json-x" do not count. Only the first word is
  // reported, in quotes with inner quotes escaped: "x" with its own quotes is shown as "\"x\"".
  for (const Case& c : {Case{{"--JSON"}, "\"--JSON\""}, Case{{"a b", "--json-x"}, "\"a b\""},
                        Case{{"\"x\""}, "\"\\\"x\\\"\""}}) {
    fake_ = Fake{};
    EXPECT_EQ(Run(c.words), 2);
    EXPECT_EQ(fake_.err, "kelvo-gateway-launcher status: argumento inesperado " + c.quoted + "\n");
    EXPECT_EQ(fake_.out, "");
    EXPECT_FALSE(fake_.forwarded);
  }
}

TEST_F(StatusCommand, TheUpdatesLineByWhatTheFileGives) {
  // Built with the function the command's wording comes from, so these cases check the block above
  // it and not the sentence itself.
  const std::string noGateway = describeNoGateway(ErrNoGateway) + "\n";
  struct Case {
    std::string name;
    Result<std::optional<store::LauncherStatus>> record;
    std::string block;
  };
  // With no record there is no "Gateway:" line, and the longest label, "Atualizações:", sets the
  // column: 13 characters and two spaces, so values start after 15. The permission error is
  // wrapped with %w and must still be recognised through the wrapping.
  const Case cases[] = {
      {"no file", std::optional<store::LauncherStatus>(),
       "Serviço:       parado\n"
       "Atualizações:  lançador 1.0.0; nenhuma verificação registrada ainda\n"},
      {"no rights", Fail(Errorf("open launcher.json: %w", PermissionDenied())),
       "Serviço:       parado\n"
       "Atualizações:  sem permissão para ler " +
           platform::JoinPath(paths_.Data, "launcher.json") + " (rode como administrador/root)\n"},
      {"unreadable", Fail(Error::New("launcher.json grande demais")),
       "Serviço:       parado\n"
       "Atualizações:  launcher.json grande demais\n"},
  };
  for (const Case& c : cases) {
    fake_ = Fake{};
    fake_.record = c.record;
    // An unreadable record and a lacking gateway are things to report, not failures of the
    // command, hence 0.
    EXPECT_EQ(Run({}), 0) << c.name;
    EXPECT_EQ(fake_.out, c.block + noGateway) << c.name;
    EXPECT_EQ(fake_.err, "") << c.name;
  }
}

TEST_F(StatusCommand, ARecordIsDescribedInOneAlignedBlock) {
  store::LauncherStatus s;
  s.LauncherVersion = "1.0.0";
  s.Channel = "beta";
  s.Current = "1.4.0";
  s.Previous = "1.3.0";
  s.LastCheck = ParseRFC3339("2026-12-14T05:37:00Z").value();
  s.LastCheckResult = "failed";
  s.LastError = "atualização inválida: assinatura";
  s.NextCheck = ParseRFC3339("2026-12-15T05:41:12Z").value();
  // The refused version is also the published one below. Both lines appear, because the published
  // line depends only on its difference from Current.
  s.Bad = {"1.5.0"};
  s.LatestAvailable = "1.5.0";
  s.LauncherOutdated = true;
  fake_.record = std::optional(s);
  fake_.service = "em execução";
  // A successful lookup makes the command go on to forwardTo, whose code 6 must become the exit
  // code.
  fake_.gateway = std::string("gw");
  fake_.forwardCode = 6;

  EXPECT_EQ(Run({}), 6);
  // Formatted by the same function as the command, so the expectation holds in whatever zone the
  // machine uses.
  const std::string last = app::fmtLocal(*s.LastCheck);
  const std::string next = app::fmtLocal(*s.NextCheck);
  // Here "  Próxima verificação:" is the longest label, 22 characters with its indent, so all
  // values start after 24. Widths count characters, not bytes, or the accented labels would shift.
  // The empty line parts this block from the gateway's own output.
  EXPECT_EQ(fake_.out,
            "Serviço:                em execução\n"
            "Gateway:                1.4.0\n"
            "Atualizações:           lançador 1.0.0, canal beta\n"
            "  Última verificação:   " + last + " (falhou)\n"
            "  Erro:                 atualização inválida: assinatura\n"
            "  Próxima verificação:  " + next + "\n"
            "  Versão publicada:     1.5.0\n"
            "  Versão anterior:      1.3.0\n"
            "  Versões recusadas:    1.5.0\n"
            "  Aviso:                há um lançador mais novo: reinstale o lançador (instalador ou install.sh) para "
            "continuar recebendo as atualizações\n"
            "\n");
  ASSERT_TRUE(fake_.forwarded);
  EXPECT_EQ(fake_.forwarded->first, Args{"status"});
  // Unlike the JSON form, the plain form adds this variable to the gateway's environment.
  EXPECT_EQ(fake_.forwarded->second, Args{"KELVO_GATEWAY_LAUNCHER_STATUS=1"});
}

TEST_F(StatusCommand, AGatewayThatCannotBeUsedIsDescribed) {
  fake_.gateway = Fail(Error::New("a pasta da versão 1.2.3 contém a versão 1.2.4"));
  EXPECT_EQ(Run({}), 0);
  // Only the end is compared, as the block before it is covered above. An error other than
  // ErrNoGateway appears with its own message after "Gateway indisponível: ".
  EXPECT_TRUE(fake_.out.ends_with(
      "nenhuma verificação registrada ainda\nGateway indisponível: a pasta da versão 1.2.3 contém a versão 1.2.4\n"))
      << fake_.out;
  EXPECT_FALSE(fake_.forwarded);
}

TEST(UpdateCommand, WritesTheRequestFile) {
  testutil::TempDir tmp;
  const store::Paths paths = store::PathsAt(tmp.Join("base"));
  ASSERT_TRUE(store::EnsureDirs(paths));
  // Only the two output callbacks are replaced, so requestUpdate stays the real one and writes to
  // the temporary folder.
  CommandIO io = DefaultCommandIO();
  std::string out, err;
  io.out = [&](std::string_view s) { out += s; };
  io.err = [&](std::string_view s) { err += s; };
  EXPECT_EQ(cmdUpdate(paths, io), 0);
  EXPECT_EQ(out,
            "Pedido registrado: o lançador verifica a atualização em até 30 s (acompanhe com \"kelvo-gateway-launcher "
            "status\").\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(ReadFileOrFail(store::UpdateRequestFile(paths)), "1\n");

  // A layout never installed has no Data folder: a plain failure, nothing made.
  out.clear();
  // EnsureDirs is not called for this layout, so its folders do not exist and the request must
  // fail without creating them.
  const store::Paths missing = store::PathsAt(tmp.Join("nunca"));
  EXPECT_EQ(cmdUpdate(missing, io), 1);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(err.starts_with("erro: ")) << err;
  EXPECT_FALSE(platform::Lstat(missing.Base));
}

TEST(UpdateCommand, ExitCodeByCause) {
  // Only used as text for the message: Fake's requestUpdate ignores its paths, so nothing is
  // written under this relative name.
  const store::Paths paths = store::PathsAt("base");
  struct Case {
    std::string name;
    Status result;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"no rights", Fail(Errorf("gravar: %w", PermissionDenied())),
       "erro: sem permissão para gravar em " + paths.Data + ". Rode como administrador (Linux: sudo).\n", 4},
      {"other", Fail(Error::New("disco cheio")), "erro: disco cheio\n", 1},
  };
  for (const Case& c : cases) {
    Fake fake;
    fake.request = c.result;
    EXPECT_EQ(cmdUpdate(paths, fake.Make()), c.code) << c.name;
    EXPECT_EQ(fake.err, c.err) << c.name;
    EXPECT_EQ(fake.out, "") << c.name;
  }
}

TEST(VersionCommand, LauncherThenGateway) {
  testutil::TempDir tmp;
  const store::Paths paths = store::PathsAt(tmp.Join("base"));
  const std::string launcherLine = "kelvo-gateway-launcher 1.0.0\n";
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::optional<std::string> envChannel;
    std::string gatewayLine;
  };
  // The cases share one folder and run in this order, each building on the state left by the one
  // before. The case without any state must come first, and the broken file last.
  const Case cases[] = {
      {"no state", [] {}, std::nullopt, ""},
      {"no current version", [&] { testutil::SetCurrent(paths, ""); }, std::nullopt, ""},
      {"default channel", [&] { testutil::SetCurrent(paths, "1.4.0"); }, std::nullopt,
       "gateway 1.4.0 (canal stable)\n"},
      {"stored channel", [&] { testutil::SetCurrent(paths, "1.4.0", " beta "); }, std::nullopt,
       "gateway 1.4.0 (canal beta)\n"},
      {"environment first", [&] { testutil::SetCurrent(paths, "1.4.0", "beta"); }, "  dev\t",
       "gateway 1.4.0 (canal dev)\n"},
      {"blank environment ignored", [&] { testutil::SetCurrent(paths, "1.4.0", "beta"); }, "  ",
       "gateway 1.4.0 (canal beta)\n"},
      {"unreadable state",
       [&] {
         // A lone "[" is not complete JSON, so the state cannot be loaded; the command still
         // prints its own version and returns 0.
         testutil::WriteFileOrFail(platform::JoinPath(store::VersionsDir(paths), "state.json"), "[");
       },
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    c.setup();
    // Lives until the end of the loop body, so the variable is in place while cmdVersion runs and
    // does not reach the next case.
    const testutil::ScopedEnv channel("KELVO_GATEWAY_CHANNEL", c.envChannel);
    Fake fake;
    EXPECT_EQ(cmdVersion(paths, fake.Make()), 0) << c.name;
    EXPECT_EQ(fake.out, launcherLine + c.gatewayLine) << c.name;
    EXPECT_EQ(fake.err, "") << c.name;
  }
}

}  // namespace
}  // namespace kelvo::launcher
