/*
 * Tests how a gateway is chosen and started, and what message and exit code follow when none can
 * be. The lookup fixture builds signed version folders in a temporary base and swaps the two hooks
 * that decide elevation and the private root, so one process can play both an ordinary and an
 * elevated command line. An ordinary lookup should give the path inside the version folder, an
 * elevated one with a root the path of a copy in a folder named by the gateway's digest. The later
 * tests start a fake gateway to see which folder it ran in, and compare error texts and merged
 * environments as plain values.
 */
#include "gateway/forward.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/build_info.h"
#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "gateway/run_gateway.h"
#include "launcher/installed_version.h"
#include "platform/env.h"
#include "platform/sys_error.h"
#include "release/errors.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "trust/crypto.h"

namespace kelvo::launcher {
namespace {

using testutil::ListDir;
using testutil::ReadFileOrFail;
using testutil::WriteFileOrFail;

const std::string kPlatform = build::kPlatformKey;

// A permission error as this platform's file system reports one.
Error PermissionDenied() {
  // 13 is EACCES on POSIX and 5 is ERROR_ACCESS_DENIED on Windows; the loop returns whichever of
  // the two this platform recognises.
  for (const SysCode code : {SysCode{SysDomain::kPosix, 13}, SysCode{SysDomain::kWin32, 5}}) {
    Error e = Error::System("open state.json: acesso negado", code);
    if (platform::IsPermission(e)) return e;
  }
  ADD_FAILURE() << "no permission error on this platform";
  // ADD_FAILURE records the failure without leaving the function, so a value must still be
  // returned.
  return Error::New("sem código");
}

// Looks the gateway up as an elevated or an ordinary command line would.
class GatewayLookup : public testing::Test {
 protected:
  // Both hooks capture by value, so a test can call this again halfway through and the next lookup
  // sees the new answers. An empty root sends even an elevated lookup to the version folder.
  void Elevated(bool elevated, std::string root) {
    copies_.Privileged = [elevated] { return elevated; };
    copies_.Root = [root] { return root; };
  }
  // Keeps only a copy of the path; the VerifiedGateway itself does not outlive the call. Tests
  // that look at image() or workDir use LookupGateway instead.
  Result<std::string> Lookup() {
    Result<VerifiedGateway> g = currentGatewayWithKeys(kPlatform, paths_, signer_.Keys(), copies_);
    if (!g) return Fail(g.error());
    return g->path;
  }
  Result<VerifiedGateway> LookupGateway() {
    return currentGatewayWithKeys(kPlatform, paths_, signer_.Keys(), copies_);
  }
  // Also makes `version` the current one: tests look it up right afterwards without calling
  // SetCurrent.
  std::string Install(const std::string& version, const std::string& gateway) {
    return testutil::InstallVersion(paths_, signer_, kPlatform, version, gateway);
  }

  PrivateCopies copies_;
  // Members are initialised in the order they are declared. paths_ and root_ are built from tmp_,
  // so tmp_ must stay above them.
  testutil::TempDir tmp_;
  store::Paths paths_ = store::PathsAt(tmp_.Join("base"));
  testutil::TestSigner signer_;
  const std::string gw_ = testutil::PatternBytes(5000, 7);
  const std::string exe_ = update::GatewayBinary(kPlatform);
  // Only a name at this point: the folder is not created, so a test can tell from its presence
  // whether a lookup made it.
  const std::string root_ = tmp_.Join("instalação/cli");
};

// A missing state file and an empty current version must both match ErrNoGateway, because that
// error selects the advice to check the network and the launcher's status.
TEST_F(GatewayLookup, NothingInstalledIsErrNoGateway) {
  Elevated(false, "");
  Result<std::string> none = Lookup();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoGateway)) << "no state file at all";

  testutil::SetCurrent(paths_, "");
  none = Lookup();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoGateway)) << "a state without a current version";
  EXPECT_EQ(none.error().message(), "nenhuma versão do gateway instalada");
}

// A corrupt state must not pass for an empty one. ErrNoGateway would exit with 3 and blame a
// pending download; this error keeps its own reason and exits with 1.
TEST_F(GatewayLookup, ABadStateFileIsReturnedAsItIs) {
  Elevated(false, "");
  ASSERT_TRUE(platform::MkdirAll(store::VersionsDir(paths_), 0755));
  WriteFileOrFail(platform::JoinPath(store::VersionsDir(paths_), "state.json"), "{ não é json");
  Result<std::string> r = Lookup();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Is(ErrNoGateway));
  EXPECT_TRUE(r.error().message().starts_with("state.json inválido: ")) << r.error().message();
  EXPECT_EQ(noGatewayExitCode(r.error()), 1);
}

TEST_F(GatewayLookup, NotElevatedRunsTheVerifiedFolderInPlace) {
  const std::string dir = Install("1.2.3", gw_);
  // Without elevation the root has no say: an empty one and a set one must give the same path.
  for (const std::string& root : {std::string(), root_}) {
    Elevated(false, root);
    Result<VerifiedGateway> g = LookupGateway();
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(g->path, platform::JoinPath(dir, exe_));
    EXPECT_NE(g->image(), nullptr) << "kept open from the check";
    EXPECT_EQ(g->workDir, "") << "the caller's working folder";
  }
  // Elevated where the system keeps no private root (the native stand-in
  // without its fixed folder).
  Elevated(true, "");
  Result<std::string> path = Lookup();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, platform::JoinPath(dir, exe_));
  EXPECT_FALSE(platform::Lstat(root_)) << "no private root was made";
}

// Where the private root must exist and does not (Windows without its
// installation folder), an elevated command line runs nothing: never the
// version folder in place, which the service account may change.
TEST_F(GatewayLookup, ElevatedWithoutAPrivateRootRunsNothing) {
  Install("1.2.3", gw_);
  const Error missing = Error::New("a pasta de instalação X não existe");
  copies_.Privileged = [] { return true; };
  // The hook fails here instead of returning an empty string. Empty allows the version folder to
  // be run in place, an error does not.
  copies_.Root = [&]() -> Result<std::string> { return Fail(missing); };
  Result<VerifiedGateway> g = LookupGateway();
  ASSERT_FALSE(g) << "ran " << g->path;
  EXPECT_EQ(g.error().message(),
            "a versão 1.2.3 instalada não confere com o manifesto assinado (a pasta de instalação X não existe); o "
            "lançador vai baixá-la de novo ao reiniciar o serviço");
  // The cause is wrapped, not just printed into the text, so Is still finds it.
  EXPECT_TRUE(g.error().Is(missing));
  EXPECT_EQ(noGatewayExitCode(g.error()), 1);
  EXPECT_EQ(describeNoGateway(g.error()), "Gateway indisponível: " + g.error().message());

  // Nothing installed is still said as such.
  testutil::SetCurrent(paths_, "");
  // The root hook still fails at this point, yet the missing version has to win, or a machine with
  // nothing installed would be told that its installation is damaged.
  g = LookupGateway();
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().Is(ErrNoGateway));
}

TEST_F(GatewayLookup, AnAlteredFolderIsRefusedWithTheReasonInside) {
  const std::string dir = Install("1.2.3", gw_);
  // Same length, other bytes, so the size gives nothing away and only the digest can tell the
  // files apart.
  WriteFileOrFail(platform::JoinPath(dir, exe_), testutil::PatternBytes(gw_.size(), 8));
  // Both lookups must end in this same text although they check the folder in different ways: the
  // outer sentence names the version, the inner one the file that failed.
  const std::string want =
      "a versão 1.2.3 instalada não confere com o manifesto assinado (atualização inválida: sha256 de " + exe_ +
      " não confere (arquivo alterado)); o lançador vai baixá-la de novo ao reiniciar o serviço";
  for (const bool elevated : {false, true}) {
    Elevated(elevated, root_);
    Result<std::string> r = Lookup();
    ASSERT_FALSE(r) << elevated;
    EXPECT_EQ(r.error().message(), want) << elevated;
    EXPECT_TRUE(r.error().Is(update::ErrInvalidUpdate)) << elevated;
    EXPECT_EQ(noGatewayExitCode(r.error()), 1);
  }
  EXPECT_EQ(ListDir(root_), std::vector<std::string>{}) << "no hash folder left";
}

// A valid signature is not enough: the release inside must also be the version the folder stands
// for, or a signed release of another version could run under this name.
TEST_F(GatewayLookup, AFolderHoldingAnotherVersionIsRefused) {
  // The folder of 1.2.3 holds the signed release of 1.2.4.
  const std::string dir = platform::JoinPath(store::VersionsDir(paths_), "1.2.3");
  testutil::WriteVersionFolder(dir, signer_, kPlatform, gw_, "vesk", "1.2.4");
  testutil::SetCurrent(paths_, "1.2.3");
  Elevated(false, "");
  Result<std::string> r = Lookup();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "a pasta da versão 1.2.3 contém a versão 1.2.4");

  // The elevated path compares the version while reading release.json and wraps the result, so its
  // wording differs and the test searches for the inner part.
  Elevated(true, root_);
  r = Lookup();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("release.json é da versão 1.2.4, não 1.2.3"), std::string::npos)
      << r.error().message();
}

TEST_F(GatewayLookup, ElevatedRunsAPrivateCopyThatFollowsTheCurrentVersion) {
  Elevated(true, root_);
  Install("1.2.3", gw_);
  Result<VerifiedGateway> copy = LookupGateway();
  ASSERT_TRUE(copy) << copy.error().message();
  // Worked out from the gateway's bytes alone, so the expected folder name does not depend on the
  // code under test.
  const std::string sha = update::HexLower(update::Sha256::Sum(gw_));
  const std::string first = platform::JoinPath(root_, sha, exe_);
  EXPECT_EQ(copy->path, first);
  EXPECT_EQ(copy->workDir, platform::JoinPath(root_, sha)) << "run from the copy's own folder";
  EXPECT_EQ(ReadFileOrFail(first), gw_);

  const std::string next = testutil::PatternBytes(6000, 9);
  Install("1.3.0", next);
  Result<std::string> second = Lookup();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(ReadFileOrFail(*second), next);
  // Just one entry: making the copy of 1.3.0 pruned the folder of 1.2.3.
  EXPECT_EQ(ListDir(root_), std::vector<std::string>{update::HexLower(update::Sha256::Sum(next))});
}

TEST_F(GatewayLookup, AnOversizedReleaseRecordIsRefused) {
  const std::string dir = Install("1.2.3", gw_);
  // 1048577 is 1024 * 1024 + 1, one byte over 1 MiB. The content is no valid JSON either, so the
  // size message shows that the limit is applied before parsing.
  WriteFileOrFail(platform::JoinPath(dir, "release.json"), std::string(1048577, '{'));
  Elevated(true, root_);
  Result<std::string> r = Lookup();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("(release.json grande demais)"), std::string::npos) << r.error().message();
  // In place the installed-folder check has its own wording for the limit.
  Elevated(false, root_);
  r = Lookup();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(update::ErrInvalidUpdate)) << r.error().message();
}

// The gateway starts in the folder its lookup chose, else in the caller's.
TEST(RunGateway, StartsInTheGatewaysWorkingFolder) {
  testutil::TempDir tmp;
  const std::string echo = tmp.Join("eco.jsonl");
  // The child learns from its environment where to write its echo, so both runs below report to
  // the same file.
  const std::vector<std::string> env = gatewayEnvironment(platform::Environ(), {"FAKE_GATEWAY_ECHO_FILE=" + echo});
  // Gives the folder reported by the latest run, the last line of the file. The search starts at
  // size - 2 to step over the closing newline: in "a\nb\n" (size 4) it starts at index 2, finds
  // the newline at 1 and parses "b". With a single line nothing is found and parsing starts at 0.
  const auto ranIn = [&]() -> std::string {
    const std::string text = ReadFileOrFail(echo);
    const size_t start = text.rfind('\n', text.size() - 2);
    return nlohmann::json::parse(text.substr(start == std::string::npos ? 0 : start + 1))["dir"].get<std::string>();
  };
  const std::string exe = testutil::BuiltProgram("fake-gateway/kelvo-gateway");

  VerifiedGateway chosen(exe);
  chosen.workDir = tmp.Join("pasta só de administradores");
  ASSERT_TRUE(platform::MkdirAll(chosen.workDir, 0700));
  // runGateway takes the gateway by value, so `chosen` is spent after the move and the expected
  // folder is spelled out again below.
  EXPECT_EQ(runGateway(std::move(chosen), {"db"}, env), 0);
  EXPECT_EQ(platform::CleanPath(ranIn()), platform::CleanPath(tmp.Join("pasta só de administradores")));

  // workDir stays empty, so the child should start in the test's own current folder.
  EXPECT_EQ(runGateway(VerifiedGateway(exe), {"db"}, env), 0);
  std::error_code ec;
  EXPECT_EQ(platform::CleanPath(ranIn()), platform::CleanPath(platform::FromFsPath(std::filesystem::current_path(ec))));
}

TEST(DescribeNoGateway, ByCause) {
  testutil::TempDir tmp;
  // The expected text names the log file under this home, so the variable is set before the cases
  // are built and stays set until the test ends.
  const testutil::ScopedEnv home("KELVO_GATEWAY_HOME", tmp.Join("casa"));
  const std::string log = platform::JoinPath(tmp.Join("casa"), "logs", "launcher.log");
  struct Case {
    std::string name;
    Error err;
    std::string text;
    int code;
  };
  // The causes are wrapped, so both functions have to look through the chain. With both causes
  // present they answer differently: the text is the one for a missing gateway, while the code is
  // 4, the one for missing rights.
  const Case cases[] = {
      {"nothing installed", Errorf("contexto: %w", ErrNoGateway),
       "O lançador ainda não baixou o gateway: verifique a rede e o estado com \"kelvo-gateway-launcher status\" (o "
       "log fica em " +
           log + ").",
       3},
      {"no rights", Errorf("ler release.json: %w", PermissionDenied()),
       "Sem permissão para ler a pasta do gateway. Rode como administrador (Linux: sudo; Windows: prompt como "
       "Administrador).",
       4},
      // Rights are asked about first.
      {"both", Error::Wrap("duas causas", {PermissionDenied(), ErrNoGateway}),
       "O lançador ainda não baixou o gateway: verifique a rede e o estado com \"kelvo-gateway-launcher status\" (o "
       "log fica em " +
           log + ").",
       4},
      {"anything else", Error::New("a pasta da versão 1.2.3 contém a versão 1.2.4"),
       "Gateway indisponível: a pasta da versão 1.2.3 contém a versão 1.2.4", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describeNoGateway(c.err), c.text) << c.name;
    EXPECT_EQ(noGatewayExitCode(c.err), c.code) << c.name;
  }
}

TEST(GatewayEnvironment, ExtraEntriesWin) {
  // Windows keeps the current folder of each drive in entries such as "=C:=C:\x", whose name
  // itself begins with '='. They have to pass through unchanged.
  const std::vector<std::string> base = {"PATH=/bin", "KELVO_GATEWAY_LAUNCHER_STATUS=0", "=C:=C:\\x", "LANG=pt_BR"};
  EXPECT_EQ(gatewayEnvironment(base, {}), base);
  // The old entry is dropped and the new one goes to the end, so the variable moves from second
  // place to last.
  EXPECT_EQ(gatewayEnvironment(base, {"KELVO_GATEWAY_LAUNCHER_STATUS=1"}),
            (std::vector<std::string>{"PATH=/bin", "=C:=C:\\x", "LANG=pt_BR", "KELVO_GATEWAY_LAUNCHER_STATUS=1"}));
  EXPECT_EQ(gatewayEnvironment(base, {"NOVO=a=b"}),
            (std::vector<std::string>{"PATH=/bin", "KELVO_GATEWAY_LAUNCHER_STATUS=0", "=C:=C:\\x", "LANG=pt_BR",
                                      "NOVO=a=b"}));
  // A name that is only a prefix of another is another variable.
  EXPECT_EQ(gatewayEnvironment({"PATHEXT=.EXE"}, {"PATH=x"}), (std::vector<std::string>{"PATHEXT=.EXE", "PATH=x"}));
  // Windows names ignore case; POSIX names do not.
  const auto mixed = gatewayEnvironment({"Path=/bin"}, {"PATH=x"});
  if (platform::WindowsPaths()) {
    EXPECT_EQ(mixed, (std::vector<std::string>{"PATH=x"}));
  } else {
    EXPECT_EQ(mixed, (std::vector<std::string>{"Path=/bin", "PATH=x"}));
  }
}

}  // namespace
}  // namespace kelvo::launcher
