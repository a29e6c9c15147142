#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "cli/install_command.h"
#include "cli/preinstall.h"
#include "folders/verify.h"
#include "fs/file.h"
#include "fs/path.h"
#include "launcher/supervisor_fixture.h"
#include "support/process.h"
#include "support/scoped_env.h"

namespace kelvo::launcher {
namespace {

// The names in a folder; none when it cannot be listed (yet).
std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(platform::ToFsPath(dir), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

// The pre-download of an older installation, against a folder of the
// loopback site with releases signed by the test's own key.
class PreinstallTest : public testutil::SupervisorTest {
 protected:
  kelvo::Status Run(std::string_view channel, std::string_view url, const FreeSpaceFn& freeSpace = {}) {
    const update::KeySet keys = signer_.Keys();
    return preinstallGateway(Context::Background(), channel, url, &keys, [this](std::string_view s) { out_ += s; },
                             paths_, freeSpace);
  }
  std::string LongFailure(const std::string& url, const std::string& cause) const {
    return "não foi possível baixar o gateway de " + url +
           " antes de trocar a instalação antiga, que continua funcionando (nada foi alterado): " + cause +
           ". Libere o acesso a esse endereço (firewall/proxy) e rode a instalação de novo, ou use --force para "
           "trocar assim mesmo (o gateway fica parado até o lançador conseguir baixar)";
  }

  testutil::ScopedEnv channelEnv_{"KELVO_GATEWAY_CHANNEL", std::nullopt};
  testutil::ScopedEnv urlEnv_{"KELVO_GATEWAY_UPDATE_URL", std::nullopt};
  std::string out_;
  const Instant published_ = Instant::FromUnix(1797000000);
};

TEST_F(PreinstallTest, DownloadsTheReleaseAsAFreshMachineWould) {
  if (IsSkipped()) return;
  Publish("2.0.0", fakeGateway_, published_);
  // What the older installation recorded must not stand in the way: the
  // version it refused, the newer release it saw and the expiry it kept
  // (passed, so a file without one would be refused) are forgotten for the
  // judgement; the kept expiries stay stored.
  const std::map<std::string, Instant> kept = {{"stable", Instant::FromUnix(1700000000)},
                                               {"beta", Instant::FromUnix(1700000001)}};
  State st;
  st.Previous = "1.0.0";
  st.Bad = std::vector<std::string>{"2.0.0"};
  st.LastSeenPublished = Instant::FromUnix(1900000000);
  st.ExpiresSeen = kept;
  st.Channel = "stable";
  st.UpdateURL = "https://updates.example/gw";
  SaveState(st);

  auto r = Run("", folder_->URL());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(out_, "Baixando o gateway de " + folder_->URL() +
                      " (canal stable) antes de substituir a instalação antiga...\nGateway 2.0.0 baixado e conferido.\n");
  ASSERT_TRUE(update::VerifyInstalledWithKeys(Version("2.0.0"), platform_, signer_.Keys()));
  const State saved = StateFile();
  EXPECT_EQ(saved.Current, "2.0.0");
  EXPECT_EQ(saved.Previous, "");
  EXPECT_FALSE(saved.Bad.has_value() && !saved.Bad->empty());
  EXPECT_EQ(saved.LastSeenPublished, published_);
  EXPECT_EQ(saved.LastSeenChannel, "stable");
  EXPECT_EQ(saved.Channel, "stable") << "settings are the install command's to store, later";
  EXPECT_EQ(saved.UpdateURL, "https://updates.example/gw");
  EXPECT_EQ(saved.InstallID.size(), 32u);
  EXPECT_EQ(saved.ExpiresSeen, kept);

  // The expiry of a file it downloads is kept like the supervisor keeps it.
  ASSERT_TRUE(platform::RemoveAll(Version("2.0.0")));
  const Instant expires = published_.Add(std::chrono::hours(24 * 3650));
  Publish("2.0.1", fakeGateway_, published_.Add(std::chrono::hours(1)),
          [&](update::Manifest& m) { m.Expires = expires; });
  r = Run("", folder_->URL());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(StateFile().Current, "2.0.1");
  EXPECT_EQ(StateFile().ExpiresSeen, (std::map<std::string, Instant>{{"stable", expires}, {"beta", kept.at("beta")}}));
}

// The download creates and renames its files by path, so it never happens
// in the versions folder, which the service account writes (and an old
// service may still run in): it goes to an administrators-only folder made
// new in Base, and the verified version moves into versions whole.
TEST_F(PreinstallTest, TheDownloadHappensBesideVersionsAndMovesInWhole) {
  if (IsSkipped()) return;
  // Small files: one slow part each.
  Publish("2.0.0", "gateway 2.0.0", published_);
  const std::string staging = platform::JoinPath(paths_.Base, ".preinstall");
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(staging, "restos"), 0755));
  const std::string slow = site_->BaseURL + "/slow/700/" + folder_->name();
  kelvo::Status r = Ok();
  std::atomic<bool> finished = false;
  std::thread run([&] {
    r = Run("", slow);
    finished = true;
  });
  // The folders are looked at only while a part is on its way, so that the
  // look never holds a folder the download is about to remove (Windows
  // refuses to remove a folder someone has open).
  const auto partAsked = [&] {
    for (const std::string& file : {update::GatewayBinary(platform_), update::VeskBinary(platform_)}) {
      auto seen = testutil::RequestsSeen(site_->BaseURL, "/slow/700/" + folder_->name() + "/v/2.0.0/" + file + ".0");
      if (seen && seen->Count > 0) return true;
    }
    return false;
  };
  std::vector<std::string> seen, inVersions;
  bool downloading = false;
  if (testutil::WaitUntil([&] { return partAsked() || finished; }) && !finished) {
    seen = ListNames(staging);
    inVersions = ListNames(versions_);
    downloading = std::any_of(seen.begin(), seen.end(),
                              [](const std::string& name) { return name.rfind(".download-", 0) == 0; });
  }
  run.join();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(downloading) << "never saw the staged download";
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "restos"), seen.end()) << "what an earlier run left is gone";
  for (const std::string& name : inVersions) EXPECT_NE(name.rfind(".download-", 0), 0u) << name;
  ASSERT_TRUE(update::VerifyInstalledWithKeys(Version("2.0.0"), platform_, signer_.Keys()));
  EXPECT_FALSE(platform::Lstat(staging).has_value()) << "the staging folder goes once the version moved";
}

TEST_F(PreinstallTest, AVerifiedCurrentVersionNeedsNoDownload) {
  if (IsSkipped()) return;
  Preinstall("1.5.0", fakeGateway_);
  State st;
  st.Current = "1.5.0";
  SaveState(st);
  // Nothing is published: a request would fail.
  ASSERT_TRUE(Run("", folder_->URL()));
  EXPECT_EQ(out_, "");

  // A current version that no longer verifies is downloaded again.
  testutil::WriteFileOrFail(platform::JoinPath(Version("1.5.0"), update::GatewayBinary(platform_)), "alterado");
  Publish("1.5.0", fakeGateway_, published_);
  auto r = Run("", folder_->URL());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(out_.find("Gateway 1.5.0 baixado e conferido.\n"), std::string::npos) << out_;
  EXPECT_TRUE(update::VerifyInstalledWithKeys(Version("1.5.0"), platform_, signer_.Keys()));
}

TEST_F(PreinstallTest, FailuresNameTheSiteAndChangeNothing) {
  if (IsSkipped()) return;
  // No channel file at all.
  auto r = Run("", folder_->URL());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind(LongFailure(folder_->URL(), "manifesto do canal stable: ").substr(0, 60), 0), 0u)
      << r.error().message();
  EXPECT_NE(r.error().message().find("use --force para trocar assim mesmo"), std::string::npos);

  // A release without this platform: the decision's own text is the cause.
  const std::string other = "linux-arm64";  // neither build's own
  Publish("2.0.0", fakeGateway_, published_, [&](update::Manifest& m) {
    auto files = m.Platforms[platform_];
    files.Files.at(0).Name = update::GatewayBinary(other);
    files.Files.at(1).Name = update::VeskBinary(other);
    m.Platforms.clear();
    m.Platforms[other] = files;
  });
  r = Run("", folder_->URL());
  ASSERT_FALSE(r);
  const std::string msg = r.error().message();
  EXPECT_NE(msg.find(folder_->URL()), std::string::npos);
  EXPECT_NE(msg.find(platform_), std::string::npos) << msg;
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(platform::ToFsPath(Version("2.0.0")), ec));
  EXPECT_FALSE(std::filesystem::exists(platform::ToFsPath(platform::JoinPath(versions_, "state.json")), ec))
      << "a failed pre-download writes no state";
  EXPECT_FALSE(std::filesystem::exists(platform::ToFsPath(platform::JoinPath(paths_.Base, ".preinstall")), ec))
      << "nor leaves its staging folder";
}

// Short of room, the pre-download stops before its first byte, in the
// same words as the service's installation, inside the install command's
// own; the older installation is left as it was.
TEST_F(PreinstallTest, AFullDiskIsToldInWordsBeforeAnythingIsWritten) {
  if (IsSkipped()) return;
  Publish("2.0.0", fakeGateway_, published_);
  State st;
  st.Channel = "stable";
  SaveState(st);
  const std::string before = testutil::ReadFileOrFail(platform::JoinPath(versions_, "state.json"));
  std::vector<std::string> asked;
  auto r = Run("", folder_->URL(), [&](const std::string& folder) -> Result<int64_t> {
    asked.push_back(folder);
    return int64_t{3} << 20;
  });
  ASSERT_FALSE(r);
  // The administrators' staging folder beside versions, on its volume.
  const std::string staging = platform::JoinPath(paths_.Base, ".preinstall");
  EXPECT_EQ(asked, std::vector<std::string>{staging});
  const std::string msg = r.error().message();
  const std::string words = "espaço insuficiente em " + staging + ": a versão 2.0.0 precisa de ";
  const std::string around = LongFailure(folder_->URL(), "");
  const size_t cause = around.find(". Libere");
  EXPECT_TRUE(msg.starts_with(around.substr(0, cause) + words)) << msg;
  EXPECT_TRUE(msg.ends_with(" MiB e há 3 MiB livres" + around.substr(cause))) << msg;
  EXPECT_FALSE(r.error().Is(update::ErrNetwork));
  EXPECT_EQ(testutil::ListDir(versions_), std::vector<std::string>{"state.json"}) << "no version, no staging";
  EXPECT_EQ(testutil::ReadFileOrFail(platform::JoinPath(versions_, "state.json")), before);
  EXPECT_FALSE(platform::Lstat(staging).has_value()) << "nor its staging folder";
}

TEST_F(PreinstallTest, ChannelAndAddressComeFromOptionThenEnvironmentThenState) {
  if (IsSkipped()) return;
  State st;
  st.Channel = "beta";
  st.UpdateURL = folder_->URL() + "/state";
  SaveState(st);
  struct Case {
    std::string option, env, channel;
    std::string urlOption, urlEnv, url;
  };
  const std::string site = folder_->URL();
  const Case cases[] = {
      {"", "", "beta", "", "", site + "/state"},
      {"", " dev ", "dev", "", site + "/env", site + "/env"},
      {"stable", "dev", "stable", site + "/option", site + "/env", site + "/option"},
      {"  ", "", "beta", " ", "", site + "/state"},
  };
  for (const Case& c : cases) {
    const testutil::ScopedEnv channel("KELVO_GATEWAY_CHANNEL", c.env);
    const testutil::ScopedEnv url("KELVO_GATEWAY_UPDATE_URL", c.urlEnv);
    out_.clear();
    auto r = Run(c.option, c.urlOption);
    ASSERT_FALSE(r) << "nothing is published there";
    EXPECT_EQ(out_, "Baixando o gateway de " + c.url + " (canal " + c.channel +
                        ") antes de substituir a instalação antiga...\n");
    EXPECT_EQ(r.error().message().rfind("não foi possível baixar o gateway de " + c.url + " antes", 0), 0u);
  }
}

}  // namespace
}  // namespace kelvo::launcher
