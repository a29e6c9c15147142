// The release tool's "fetch" and "verify-dir": a published site installed
// and checked with the launcher's own code, in process and as the built
// program.
#include <gtest/gtest.h>

#include <memory>

#include "base/build_info.h"
#include "fs/path.h"
#include "kelvo-release/cli.h"
#include "kelvo-release/publish.h"
#include "release/manifest.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "update/release_fixture.h"

namespace kelvo::release {
namespace {

using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;

const std::string kPlatform = build::kPlatformKey;

// Each test starts from a freshly published beta release 3.1.0, signed by signer_, with the two
// source files in dir_. The versions folder is only named, not created, so a test can tell from
// the listing of dir_ whether anything was installed.
class FetchToolTest : public testutil::SiteFolderTest {
 protected:
  void SetUp() override {
    SiteFolderTest::SetUp();
    if (IsSkipped()) return;
    WriteFileOrFail(dir_.Join("gw"), gateway_);
    WriteFileOrFail(dir_.Join("vesk"), "vesk");
    PublishOptions o;
    o.Site = platform::JoinPath(site_->Root, folder_->name());
    o.Seed = signer_.seed();
    o.KeyID = signer_.id();
    o.Channel = "beta";
    o.Version = "3.1.0";
    o.Platform = kPlatform;
    o.Gateway = dir_.Join("gw");
    o.Vesk = dir_.Join("vesk");
    // Compression is on, so a fetch has to join the parts and unpack them before the result can
    // equal the 4000 source bytes.
    o.Gzip = true;
    o.GzipLevel = 1;
    o.PartSize = 1500;
    Result<Published> p = Publish(o);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    versions_ = dir_.Join("versions");
    installed_ = platform::JoinPath(versions_, "3.1.0");
  }

  // Tests replace values by position: index 2 is the address and index 4 the channel. Keep that
  // order when adding options.
  std::vector<std::string> FetchArgs(const std::string& key) const {
    return {"fetch",      "--url", folder_->URL(), "--channel", "beta", "--key", key, "--platform",
            kPlatform, "--versions", versions_};
  }

  TempDir dir_;
  testutil::TestSigner signer_;
  const std::string gateway_ = testutil::PatternBytes(4000, 11);
  std::string versions_, installed_;
};

// Takes one folder through its life: fetched, verified as it stands, then altered and verified
// again.
TEST_F(FetchToolTest, FetchesThenVerifiesTheFolder) {
  ToolOutput io;
  ASSERT_EQ(RunTool(FetchArgs(signer_.KeyText()), &io), 0) << io.err;
  EXPECT_TRUE(io.out.starts_with("canal beta: versão 3.1.0\nbaixados ")) << io.out;
  EXPECT_NE(io.out.find("(100%)\ninstalada a versão 3.1.0 em " + installed_ + "\n"), std::string::npos) << io.out;
  // Compared inside EXPECT_TRUE, which keeps 4000 bytes of binary out of the failure message.
  EXPECT_TRUE(ReadFileOrFail(platform::JoinPath(installed_, update::GatewayBinary(kPlatform))) == gateway_);

  // No address or channel is given: the folder is checked against the key alone.
  const std::vector<std::string> verify = {"verify-dir", "--key", signer_.KeyText(), "--platform", kPlatform,
                                           installed_};
  ToolOutput ok;
  EXPECT_EQ(RunTool(verify, &ok), 0) << ok.err;
  EXPECT_EQ(ok.out, "ok 3.1.0\n");

  // One byte more makes 4001 against the 4000 recorded at publishing, so the refusal names the
  // size.
  WriteFileOrFail(platform::JoinPath(installed_, update::GatewayBinary(kPlatform)), gateway_ + "!");
  ToolOutput bad;
  EXPECT_EQ(RunTool(verify, &bad), 1);
  EXPECT_EQ(bad.err, installed_ + ": atualização inválida: " + update::GatewayBinary(kPlatform) +
                         " com 4001 bytes, esperado 4000\n");
  EXPECT_EQ(bad.out, "");
}

TEST_F(FetchToolTest, ADryRunChecksTheChannelAndInstallsNothing) {
  std::vector<std::string> args = FetchArgs(signer_.KeyText());
  args.push_back("--dry-run");
  ToolOutput io;
  ASSERT_EQ(RunTool(args, &io), 0) << io.err;
  // 4004 is the unpacked total: 4000 bytes of gateway plus the 4 of "vesk", not the compressed
  // bytes a download would take.
  EXPECT_EQ(io.out, "canal beta: versão 3.1.0\ninstalaria a versão 3.1.0 (4004 bytes) em " + versions_ +
                        "\nsimulação (--dry-run): nada foi gravado\n");
  EXPECT_FALSE(testutil::TryReadFile(platform::JoinPath(installed_, "release.json")).has_value());
  // Only the two source files remain, so not even an empty versions folder was created.
  EXPECT_EQ(testutil::ListDir(dir_.path()), (std::vector<std::string>{"gw", "vesk"}));
}

// Exit code 2 marks a command line that cannot be used (malformed key, missing option, no folder);
// 1 marks a well-formed command that failed.
TEST_F(FetchToolTest, ReportsFailuresWithTheLaunchersText) {
  // A signer whose key did not sign the site. The expected message quotes the id found in the
  // signature, "install-test", not the id passed with --key.
  testutil::TestSigner stranger("stranger");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;  // first line, a prefix
  };
  std::vector<std::string> unreachable = FetchArgs(signer_.KeyText());
  // Nothing is expected to listen on this loopback port, so the connection fails without leaving
  // the machine.
  unreachable[2] = "http://127.0.0.1:1";
  std::vector<std::string> remoteHttp = FetchArgs(signer_.KeyText());
  // Plain http is accepted for the loopback site of the other tests, but a remote host has to be
  // refused for its scheme.
  remoteHttp[2] = "http://updates.example.com";
  std::vector<std::string> noChannel = FetchArgs(signer_.KeyText());
  // SetUp published beta only, so the site answers 404 for this channel.
  noChannel[4] = "stable";
  // Each error opens with the address it concerns.
  const Case cases[] = {
      {"another key", FetchArgs(stranger.KeyText()), 1,
       folder_->URL() + ": manifesto do canal beta: atualização inválida: assinado com chave desconhecida "
                        "(\"install-test\")"},
      {"unreachable site", unreachable, 1, "http://127.0.0.1:1: manifesto do canal beta: falha de rede: "},
      {"plain http to a remote host", remoteHttp, 1,
       "http://updates.example.com: endereço de atualização precisa ser https"},
      {"channel not published", noChannel, 1, folder_->URL() + ": manifesto do canal stable: resposta HTTP 404"},
      {"malformed key", FetchArgs("install-test"), 2, "--key inválida (\"install-test\")"},
      {"missing option", {"fetch", "--url", folder_->URL()}, 2, "falta --"},
      {"verify-dir without a folder", {"verify-dir", "--key", signer_.KeyText(), "--platform", kPlatform}, 2,
       "esperada uma PASTA de versão"},
      {"verify-dir of a missing folder",
       {"verify-dir", "--key", signer_.KeyText(), "--platform", kPlatform, dir_.Join("nothing")}, 1,
       dir_.Join("nothing") + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolOutput io;
    EXPECT_EQ(RunTool(c.args, &io), c.code) << io.err;
    // Only the start is compared, because what follows can hold text of the system or the network
    // library.
    EXPECT_TRUE(io.err.starts_with(c.err)) << io.err;
    EXPECT_FALSE(io.err.empty());
  }
  // Checked once after the loop: a case that left anything in dir_ would still show here.
  EXPECT_TRUE(testutil::ListDir(dir_.path()) == (std::vector<std::string>{"gw", "vesk"})) << "nothing installed";
}

// Runs the real executable, which covers its own entry point and output, unlike the in-process
// tests. Its output is examined after it has ended.
TEST_F(FetchToolTest, BuiltProgramPrintsProgressAsItGoes) {
  const testutil::Finished f =
      testutil::RunToEnd({.program = testutil::BuiltProgram("kelvo-release"), .args = FetchArgs(signer_.KeyText())});
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_NE(f.out.find("(100%)\ninstalada a versão 3.1.0 em "), std::string::npos) << f.out;
  // Checks in this process what the other one installed, so the two must agree on the folder's
  // format.
  ToolOutput ok;
  EXPECT_EQ(RunTool({"verify-dir", "--key", signer_.KeyText(), "--platform", kPlatform, installed_}, &ok), 0)
      << ok.err;
}

}  // namespace
}  // namespace kelvo::release
