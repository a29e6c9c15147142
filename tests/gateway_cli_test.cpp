// The status, update and version commands and forwarding to the gateway, as
// a user meets them: the launcher executable started with its own
// environment, the fake gateway installed as a version signed with the test
// release key that test builds trust.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/build_info.h"
#include "cli/help.h"
#include "cli/updates.h"
#include "fs/file.h"
#include "fs/path.h"
#include "launcher/installed_version.h"
#include "platform/localtime.h"
#include "release/manifest.h"
#include "setup/install_paths.h"
#include "store/launcher_status.h"
#include "store/paths.h"
#include "store/status_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "svc/svc.h"
#include "trust/crypto.h"

namespace kelvo::testutil {
namespace {

// One platform key serves both the installed version and the executable name derived from it in
// `exe_`, so the two agree.
const std::string kPlatform = build::kPlatformKey;

// The built program is read once, on the first call, and later calls return the same string. The
// reference is const, so a test that alters the bytes takes its own copy first.
const std::string& FakeGatewayBytes() {
  static const std::string bytes = ReadFileOrFail(BuiltProgram("fake-gateway/kelvo-gateway"));
  return bytes;
}

// The test process and the launcher meet only through files below `base_`: `Install` and the store
// calls write there, and `Launch` names the folder to the launcher in KELVO_GATEWAY_HOME. Each
// test has its own fixture object and temporary folder, so no state passes from one to the next.
class GatewayCli : public ::testing::Test {
 protected:
  // An elevated launcher (Wine runs every program as an administrator) runs
  // the gateway only through a private copy in the installation folder.
  // Wine sets %ProgramFiles% itself in every process, so the tests use the
  // real folder of their throw-away prefix: only when it does not exist yet,
  // and remove it again. Where it cannot be made the launcher is not
  // elevated and verifies in place.
  void SetUp() override {
    if (!platform::WindowsPaths()) return;
    // A skip here prevents the test body but not `TearDown`; `madeInstallDir_` is still false
    // then, so the folder found here survives.
    if (platform::Lstat(installDir_)) GTEST_SKIP() << installDir_ << " exists: an installation is not a test's to touch";
    // A failure is only recorded, not reported: most tests work without the folder, and the one
    // that needs it reads this flag and skips itself.
    madeInstallDir_ = platform::MkdirAll(installDir_, 0755).has_value();
  }
  void TearDown() override {
    // The result is ignored because a test may already have removed the folder itself.
    if (madeInstallDir_) (void)platform::RemoveAll(installDir_);
  }

  LaunchOptions Launch(std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
    std::vector<std::pair<std::string, std::optional<std::string>>> all = {
        {"KELVO_GATEWAY_HOME", base_},
        {"KELVO_GATEWAY_CHANNEL", std::nullopt},
        {"KELVO_GATEWAY_LAUNCHER_STATUS", std::nullopt},
        {"FAKE_GATEWAY_EXIT_CODE", std::nullopt},
        {"FAKE_GATEWAY_ECHO_FILE", std::nullopt},
    };
    // The caller's pairs go after the defaults, so one name can appear twice:
    // FAKE_GATEWAY_EXIT_CODE first without a value, then with "5". The tests rely on the later
    // pair winning.
    all.insert(all.end(), env.begin(), env.end());
    return {.program = BuiltProgram("kelvo-gateway-launcher"), .args = std::move(args), .env = EnvWith(all),
            .dir = tmp_.path()};
  }

  // The fake gateway as version `version`, current in the state.
  std::string Install(const std::string& version = "1.2.3", const std::string& channel = "") {
    const std::string dir = InstallVersion(paths_, signer_, kPlatform, version, FakeGatewayBytes(), channel);
    std::error_code ec;
    // Sets mode 0755 so that the file can be executed. The overload with an error code turns a
    // failure into a failed expectation instead of an exception, and the version folder is
    // returned either way for tests that overwrite the executable.
    std::filesystem::permissions(platform::ToFsPath(platform::JoinPath(dir, exe_)),
                                 static_cast<std::filesystem::perms>(0755), ec);
    EXPECT_FALSE(ec) << ec.message();
    return dir;
  }

  // Has no final line break; callers add it. The same text is expected on standard output with
  // code 0 from "status", but on standard error with code 3 from a forwarded word.
  std::string NoGatewayText() const {
    return "O lançador ainda não baixou o gateway: verifique a rede e o estado com \"kelvo-gateway-launcher status\" "
           "(o log fica em " +
           platform::JoinPath(paths_.Logs, "launcher.log") + ").";
  }

  const std::string installDir_ = svc::InstallDir();
  bool madeInstallDir_ = false;
  // Must stay declared before `base_` and `paths_`: members are initialised in declaration order,
  // and both are derived from this folder.
  TempDir tmp_;
  // The "ç" makes each launcher run here cope with a path outside ASCII.
  const std::string base_ = tmp_.Join("Lançador");
  const store::Paths paths_ = store::PathsAt(base_);
  const TestSigner signer_ = BuiltTestKeySigner();
  const std::string exe_ = update::GatewayBinary(kPlatform);
};

// Returns the last record of a file holding one JSON value per line. An empty file, or one of line
// breaks only, gives an empty text, and the parser throws.
nlohmann::json LastEcho(const std::string& file) {
  const std::string text = ReadFileOrFail(file);
  // Skips the closing line breaks, so that the search below finds the break before the last
  // record. For `{"a":1}\n{"b":2}\n`, `end` is 14 and `start` is 7, and the text is taken from 8.
  const size_t end = text.find_last_not_of('\n');
  const size_t start = text.rfind('\n', end);
  // `end + 1` counts from the start of the file, so for a later line it is only an upper limit
  // that `substr` clips. A line break left at the end is whitespace to the parser.
  return nlohmann::json::parse(text.substr(start == std::string::npos ? 0 : start + 1, end + 1));
}

TEST_F(GatewayCli, StatusWithNothingInstalled) {
  const Finished f = RunToEnd(Launch({"status"}));
  EXPECT_EQ(f.code, 0) << f.err;
  // The service word is computed here rather than written out, so the expectation follows the real
  // service state of the machine running the test.
  EXPECT_EQ(f.out, "Serviço:       " + svc::StateWord() +
                       "\n"
                       "Atualizações:  lançador 1.0.0; nenhuma verificação registrada ainda\n" +
                       NoGatewayText() + "\n");
  EXPECT_EQ(f.err, "");
}

TEST_F(GatewayCli, StatusWithAnUnreadableRecord) {
  ASSERT_TRUE(store::EnsureDirs(paths_));
  // JSON cut off after a key: the file exists but cannot be parsed, which is a different case from
  // having no record.
  WriteFileOrFail(store::LauncherStatusFile(paths_), "{\"current\": ");
  const auto want = store::ReadLauncherStatus(paths_);
  // Fatal on purpose: `want.error()` below has a meaning only when the read failed.
  ASSERT_FALSE(want);
  const Finished f = RunToEnd(Launch({"status"}));
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out, "Serviço:       " + svc::StateWord() + "\nAtualizações:  " + want.error().message() + "\n" +
                       NoGatewayText() + "\n");
}

TEST_F(GatewayCli, StatusWithARecordAndTheGateway) {
  Install();
  ASSERT_TRUE(store::EnsureDirs(paths_));
  store::LauncherStatus s;
  s.LauncherVersion = "1.0.0";
  s.Channel = "stable";
  s.Current = "1.2.3";
  s.Previous = "1.2.2";
  // The times are converted to the local zone and the expected text is built with `fmtLocal`, so
  // the test does not depend on the machine's zone.
  s.LastCheck = ParseRFC3339("2026-12-14T05:37:00Z").value().In(platform::LocalZone());
  s.LastCheckResult = "up-to-date";
  // Set to show that it stays hidden: with the result "up-to-date", the expected output does not
  // mention "antigo".
  s.LastError = "antigo";
  s.NextCheck = ParseRFC3339("2026-12-15T05:12:00Z").value().In(platform::LocalZone());
  s.LastUpdate = ParseRFC3339("2026-12-10T03:00:00Z").value().In(platform::LocalZone());
  s.LatestAvailable = "1.2.3";
  s.Bad = {"1.3.0", "1.3.1"};
  s.LauncherOutdated = true;
  ASSERT_TRUE(store::WriteLauncherStatus(store::LauncherStatusFile(paths_), s));

  // The launcher's own setting of the variable gives way to the one it adds.
  const Finished f =
      RunToEnd(Launch({"status"}, {{"FAKE_GATEWAY_EXIT_CODE", "5"}, {"KELVO_GATEWAY_LAUNCHER_STATUS", "0"}}));
  // The code is the gateway's own, passed on by the launcher after it has printed its block.
  EXPECT_EQ(f.code, 5) << f.err;
  EXPECT_EQ(f.out, "Serviço:                " + svc::StateWord() +
                       "\n"
                       "Gateway:                1.2.3\n"
                       "Atualizações:           lançador 1.0.0, canal stable\n"
                       "  Última verificação:   " +
                       app::fmtLocal(*s.LastCheck) +
                       " (em dia)\n"
                       "  Próxima verificação:  " +
                       app::fmtLocal(*s.NextCheck) +
                       "\n"
                       "  Última atualização:   " +
                       app::fmtLocal(*s.LastUpdate) +
                       "\n"
                       "  Versão anterior:      1.2.2\n"
                       "  Versões recusadas:    1.3.0, 1.3.1\n"
                       "  Aviso:                há um lançador mais novo: reinstale o lançador (instalador ou "
                       "install.sh) para continuar recebendo as atualizações\n"
                       "\n"
                       "fake-gateway status (lançador)\n");
  EXPECT_EQ(f.err, "");
}

TEST_F(GatewayCli, StatusJsonIsOnlyTheGateways) {
  Install();
  for (const char* word : {"--json", "-json"}) {
    // The launcher's block must be absent here, since any line before the JSON would make the
    // output unparseable for a program reading it.
    const Finished f = RunToEnd(Launch({"status", word}));
    EXPECT_EQ(f.code, 0) << word << f.err;
    EXPECT_EQ(f.out, "{\"fakeGateway\": true}\n") << word;
    EXPECT_EQ(f.err, "") << word;
  }
  // The gateway is installed, so the empty standard output shows that the launcher rejects the
  // word before printing its block or the gateway's.
  const Finished refused = RunToEnd(Launch({"status", "--todos"}));
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.err, "kelvo-gateway-launcher status: argumento inesperado \"--todos\"\n");
  EXPECT_EQ(refused.out, "");
}

TEST_F(GatewayCli, UpdateLeavesTheRequest) {
  ASSERT_TRUE(store::EnsureDirs(paths_));
  const Finished f = RunToEnd(Launch({"update", "ignorado"}));
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out,
            "Pedido registrado: o lançador verifica a atualização em até 30 s (acompanhe com \"kelvo-gateway-launcher "
            "status\").\n");
  // The command works through this file alone: it ends with code 0 although no gateway is
  // installed, and an extra word does not stop it.
  EXPECT_EQ(ReadFileOrFail(store::UpdateRequestFile(paths_)), "1\n");
}

TEST_F(GatewayCli, VersionWithAndWithoutAState) {
  for (const char* word : {"version", "--version"}) {
    const Finished f = RunToEnd(Launch({word}));
    EXPECT_EQ(f.code, 0) << word;
    EXPECT_EQ(f.out, "kelvo-gateway-launcher 1.0.0\n") << word;
  }
  Install("1.2.3", "beta");
  EXPECT_EQ(RunToEnd(Launch({"version"})).out, "kelvo-gateway-launcher 1.0.0\ngateway 1.2.3 (canal beta)\n");
  // The channel variable takes precedence over the installed "beta" in what this run shows.
  EXPECT_EQ(RunToEnd(Launch({"version"}, {{"KELVO_GATEWAY_CHANNEL", "dev"}})).out,
            "kelvo-gateway-launcher 1.0.0\ngateway 1.2.3 (canal dev)\n");
}

TEST_F(GatewayCli, ForwardedWordsReachTheGatewayUnchanged) {
  Install();
  const std::string echo = tmp_.Join("eco.jsonl");
  // These words strain Windows command-line quoting. `C:\a b\` needs quotes for its space, and its
  // last backslash must then be doubled, or it would escape the closing quote and swallow the next
  // word. The empty word vanishes unless it is quoted.
  const std::vector<std::string> args = {"db",         "dois nomes",   "com \"aspas\"", "barra\\", "C:\\a b\\",
                                         "\\\\\"x\\",  "",             "ação ü ✓",      "a\tb",    "--x=1",
                                         "fim\\\\"};
  const Finished f = RunToEnd(Launch(args, {{"FAKE_GATEWAY_ECHO_FILE", echo}, {"FAKE_GATEWAY_EXIT_CODE", "7"}}));
  EXPECT_EQ(f.code, 7) << f.err;
  // Comparing whole lists catches a word that was split, joined or dropped, and shows that "db"
  // itself is forwarded too.
  EXPECT_EQ(LastEcho(echo)["args"].get<std::vector<std::string>>(), args);
  EXPECT_TRUE(f.out.starts_with("fake-gateway [db ")) << f.out;
  EXPECT_EQ(f.err, "");
}

TEST_F(GatewayCli, NothingInstalled) {
  const Finished f = RunToEnd(Launch({"ui"}));
  EXPECT_EQ(f.code, 3);
  EXPECT_EQ(f.err, NoGatewayText() + "\n");
  EXPECT_EQ(f.out, "");
}

TEST_F(GatewayCli, AnAlteredGatewayIsRefused) {
  const std::string dir = Install();
  std::string bytes = FakeGatewayBytes();
  // Flipping one bit keeps the file's length, so only the hash can reveal the change. The signed
  // manifest is left as it was.
  bytes[bytes.size() / 2] ^= 0x20;
  WriteFileOrFail(platform::JoinPath(dir, exe_), bytes);
  const Finished f = RunToEnd(Launch({"ui"}));
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.err,
            "Gateway indisponível: a versão 1.2.3 instalada não confere com o manifesto assinado (atualização "
            "inválida: sha256 de " +
                exe_ + " não confere (arquivo alterado)); o lançador vai baixá-la de novo ao reiniciar o serviço\n");
  EXPECT_EQ(f.out, "");
}

TEST_F(GatewayCli, HelpAloneThenTheGateways) {
  Install();
  const Finished f = RunToEnd(Launch({"ajuda"}, {{"FAKE_GATEWAY_EXIT_CODE", "4"}}));
  EXPECT_EQ(f.code, 4) << f.err;
  // The order matters: the launcher's text must be written out before the gateway starts writing
  // to the same output.
  EXPECT_EQ(f.out, std::string(launcher::HelpText()) + "\n\nfake-gateway help [ajuda]\n");
}

// An elevated launcher runs a private copy from the copy's own folder, and
// nothing at all without the installation folder: never the version folder
// in place, which the service account may change.
TEST_F(GatewayCli, ElevatedRunsThePrivateCopy) {
  if (!platform::WindowsPaths()) {
    GTEST_SKIP() << "the native build's installation folder is the fixed /opt/kelvo-gateway, which tests leave "
                    "alone; the private copy is tested in-process";
  }
  if (!madeInstallDir_) GTEST_SKIP() << "cannot create " << installDir_ << " (not elevated)";
  const std::string cli = platform::JoinPath(installDir_, "cli");
  const std::string dir = Install();
  // The private copy's folder is named after the executable's SHA-256 in lower-case hex.
  const std::string sha = update::HexLower(update::Sha256::Sum(FakeGatewayBytes()));
  const std::string echo = tmp_.Join("eco.jsonl");

  const Finished first = RunToEnd(Launch({"db"}, {{"FAKE_GATEWAY_EXIT_CODE", "6"}, {"FAKE_GATEWAY_ECHO_FILE", echo}}));
  EXPECT_EQ(first.code, 6) << first.err;
  // An exact list, so a temporary entry left beside the copy would fail too.
  EXPECT_EQ(ListDir(cli), std::vector<std::string>{sha});
  const nlohmann::json ran = LastEcho(echo);
  EXPECT_EQ(platform::CleanPath(ran["exe"].get<std::string>()), platform::CleanPath(platform::JoinPath(cli, sha, exe_)));
  EXPECT_EQ(platform::CleanPath(ran["dir"].get<std::string>()), platform::CleanPath(platform::JoinPath(cli, sha)))
      << "not the caller's working folder " << tmp_.path();

  // Only the copy can still run once the version folder's file is altered.
  std::string bytes = FakeGatewayBytes();
  bytes[bytes.size() / 2] ^= 0x20;
  WriteFileOrFail(platform::JoinPath(dir, exe_), bytes);
  const Finished second = RunToEnd(Launch({"db"}, {{"FAKE_GATEWAY_EXIT_CODE", "6"}}));
  EXPECT_EQ(second.code, 6) << second.err;

  // Without a good copy the altered file is refused and no hash folder stays.
  ASSERT_TRUE(platform::RemoveAll(platform::JoinPath(cli, sha)));
  const Finished third = RunToEnd(Launch({"db"}));
  EXPECT_EQ(third.code, 1);
  EXPECT_NE(third.err.find("sha256 de kelvo-gateway.exe não confere (arquivo alterado)"), std::string::npos)
      << third.err;
  EXPECT_EQ(ListDir(cli), std::vector<std::string>{});

  // A sound version folder, but no installation folder: nothing runs.
  WriteFileOrFail(platform::JoinPath(dir, exe_), FakeGatewayBytes());
  ASSERT_TRUE(platform::RemoveAll(installDir_));
  // A new name, because `eco.jsonl` exists from the first run; this file can appear only if the
  // gateway runs.
  const std::string none = tmp_.Join("nada.jsonl");
  const Finished fourth = RunToEnd(Launch({"db"}, {{"FAKE_GATEWAY_ECHO_FILE", none}}));
  EXPECT_EQ(fourth.code, 1);
  EXPECT_EQ(fourth.err, "Gateway indisponível: a versão 1.2.3 instalada não confere com o manifesto assinado (a pasta "
                        "de instalação " +
                            installDir_ +
                            " não existe, e como administrador o lançador só roda o gateway por uma cópia conferida "
                            "dentro dela (a pasta versions pode ser alterada pela conta do serviço): instale o "
                            "lançador (kelvo-gateway-launcher install) ou rode o comando num prompt sem "
                            "administrador); o lançador vai baixá-la de novo ao reiniciar o serviço\n");
  EXPECT_EQ(fourth.out, "");
  EXPECT_FALSE(platform::Lstat(none)) << "the gateway ran";
  EXPECT_FALSE(platform::Lstat(installDir_)) << "nothing made in its place";
}

}  // namespace
}  // namespace kelvo::testutil
