// Staged rollouts and channel files that expire, as the running supervisor
// meets them: the release is held back or refused, the gateway goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "cli/updates.h"
#include "fs/file.h"
#include "fs/path.h"
#include "launcher/supervisor_fixture.h"
#include "supervisor/schedule.h"
#include "support/process.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

Instant Published(int day) { return Instant::FromUnix(1767225600 + day * 86400LL); }


// An installation id as ensureInstallID keeps it, in the given bucket.
std::string IDInBucket(int bucket) {
  for (unsigned i = 0;; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    if (launcher::rolloutBucket(id) == bucket) return id;
  }
}

std::function<void(update::Manifest&)> RolledOutTo(int64_t percent) {
  return [percent](update::Manifest& m) { m.Rollout = update::RolloutInfo{percent}; };
}

class RolloutTest : public SupervisorTest {
 protected:
  // Version 1.0.0 installed and current, with an installation id in bucket 30.
  void InstallFirst() {
    id_ = IDInBucket(30);
    Preinstall("1.0.0", fakeGateway_);
    launcher::State st;
    st.Current = "1.0.0";
    st.LastSeenPublished = Published(1);
    st.LastSeenChannel = "stable";
    st.InstallID = id_;
    SaveState(st);
  }

  // Waits until the status file says `latest` is held back at `percent`.
  bool WaitDeferred(const std::string& latest, int64_t percent) {
    return WaitUntil([&] {
      auto s = StatusFile();
      return s && s->LatestAvailable == latest && s->LatestDeferredPercent == percent;
    });
  }

  std::string id_;
};

TEST_F(RolloutTest, AHeldBackReleaseIsReportedAndTakenOnceItsShareReachesThisInstallation) {
  if (IsSkipped()) return;
  InstallFirst();
  Publish("2.0.0", fakeGateway_, Published(2), RolledOutTo(30));
  Start();
  ASSERT_TRUE(WaitLog({"msg=\"versão em liberação gradual; esta instalação a recebe numa próxima etapa\"",
                       "motivo=partida", "versao=2.0.0", "percentual=30", "atual=1.0.0"}))
      << Log();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=1.0.0"})) << Log();
  ASSERT_TRUE(WaitDeferred("2.0.0", 30)) << Log();
  auto status = StatusFile();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->LastCheckResult, "up-to-date");
  EXPECT_EQ(status->Current, "1.0.0");
  const std::vector<app::Pair> lines = app::DescribeUpdates(&*status, app::fmtLocal);
  EXPECT_NE(std::find(lines.begin(), lines.end(), app::Pair{"  Versão publicada", "2.0.0 (liberação gradual: 30%)"}),
            lines.end());
  EXPECT_EQ(StateFile().LastSeenPublished, Published(1)) << "a held-back release is not recorded as seen";
  EXPECT_FALSE(Exists(Version("2.0.0")));
  EXPECT_EQ(CountLog({"msg=\"nova versão do gateway disponível; baixando\""}), 0) << Log();

  // The same release signed again for one installation more: the night's
  // check takes it.
  Publish("2.0.0", fakeGateway_, Published(2), RolledOutTo(31));
  clock_->Set(launcher::nextNightly(clock_->Now(), id_, clock_->TimeZone()));
  ASSERT_TRUE(WaitLog({"msg=\"gateway atualizado\"", "versao=2.0.0", "motivo=madrugada"})) << Log();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=2.0.0"})) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    auto s = StatusFile();
    return s && s->Current == "2.0.0" && s->LastCheckResult == "updated";
  })) << Log();
  EXPECT_EQ(StatusFile()->LatestDeferredPercent, 0);
  EXPECT_EQ(StateFile().LastSeenPublished, Published(2));
  ASSERT_TRUE(Stop());
}

TEST_F(RolloutTest, AnOperatorsRequestTakesAHeldBackReleaseAtOnce) {
  if (IsSkipped()) return;
  InstallFirst();
  Publish("2.0.0", fakeGateway_, Published(2), RolledOutTo(1));
  Start();
  ASSERT_TRUE(WaitDeferred("2.0.0", 1)) << Log();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=1.0.0"})) << Log();

  RequestCheck();
  ASSERT_TRUE(WaitLog({"msg=\"gateway atualizado\"", "versao=2.0.0", "anterior=1.0.0", "motivo=\"pedido manual\""}))
      << Log();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=2.0.0"})) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    auto s = StatusFile();
    return s && s->LastCheckResult == "updated" && s->LatestDeferredPercent == 0;
  })) << Log();
  EXPECT_EQ(StateFile().Current, "2.0.0");
  ASSERT_TRUE(Stop());
}

// The site goes on serving files that expired: the newer release in one is
// refused, and the installed version, whose own release.json has expired
// too, keeps verifying and running.
TEST_F(RolloutTest, AnExpiredChannelFileIsRefusedWhileTheGatewayGoesOn) {
  if (IsSkipped()) return;
  const Instant start = clock_->Now();
  const Instant firstExpires = start.Add(1h);
  Publish("1.0.0", fakeGateway_, start.Add(-24h), [&](update::Manifest& m) { m.Expires = firstExpires; });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return GatewayStarts() == 1; })) << Log();
  ASSERT_TRUE(Stop());

  const Instant secondExpires = start.Add(2h);
  Publish("2.0.0", fakeGateway_, start.Add(-12h), [&](update::Manifest& m) { m.Expires = secondExpires; });
  clock_->Set(start.Add(48h));
  Start();
  ASSERT_TRUE(WaitLog({"msg=\"verificação de atualização falhou\"", "motivo=partida", "venceu em"})) << Log();
  ASSERT_TRUE(WaitUntil([&] { return GatewayStarts() == 2; })) << Log();
  EXPECT_TRUE(WaitLog({"msg=\"nova verificação de atualização agendada\"", "em=5m0s"})) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    auto s = StatusFile();
    return s && s->LastCheckResult == "failed";
  })) << Log();
  auto status = StatusFile();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->LastCheckResult, "failed");
  EXPECT_EQ(status->LatestAvailable, "1.0.0") << "nothing fetched counts as published";
  EXPECT_TRUE(status->LastError.starts_with("manifesto do canal stable: atualização inválida: o arquivo do canal "
                                            "venceu em " +
                                            FormatRFC3339(secondExpires)))
      << status->LastError;
  EXPECT_NE(status->LastError.find("confira também se a data e a hora desta máquina estão certas"), std::string::npos);

  // A check asked for while the gateway runs fails the same way and leaves
  // it alone.
  RequestCheck();
  ASSERT_TRUE(WaitLog({"msg=\"verificação de atualização falhou\"", "motivo=\"pedido manual\"", "venceu em"}))
      << Log();
  EXPECT_EQ(CountLog({"msg=\"parando o gateway para trocar de versão\""}), 0) << Log();
  EXPECT_EQ(GatewayStarts(), 2);
  EXPECT_FALSE(Exists(Version("2.0.0")));
  EXPECT_EQ(StateFile().Current, "1.0.0");
  ASSERT_TRUE(Stop());
}

// A site that goes back to an older signed file (one from before expiries
// existed) after the machine took a newer one that expires: until that
// expiry the older file is only older than the last one seen; once it has
// passed, the check fails and the retry ladder applies, while the newer
// gateway goes on running.
TEST_F(RolloutTest, AnOlderFileServedAgainAfterTheKeptExpiryFailsTheCheck) {
  if (IsSkipped()) return;
  const Instant start = clock_->Now();
  Publish("1.0.0", fakeGateway_, start.Add(-48h));
  const std::string older = ReadFileOrFail(platform::JoinPath(siteDir_, "channels", "stable.json"));
  const Instant expires = start.Add(5s);
  Publish("2.0.0", fakeGateway_, start.Add(-1h), [&](update::Manifest& m) { m.Expires = expires; });
  Start();
  ASSERT_TRUE(WaitLog({"msg=\"gateway atualizado\"", "versao=2.0.0", "motivo=partida"})) << Log();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=2.0.0"})) << Log();
  ASSERT_TRUE(WaitUntil([&] { return GatewayStarts() == 1; })) << Log();
  EXPECT_EQ(StateFile().ExpiresSeen, (std::map<std::string, Instant>{{"stable", expires}}));

  folder_->Put("channels/stable.json", older);
  RequestCheck();
  ASSERT_TRUE(
      WaitLog({"msg=\"nenhuma versão a instalar\"", "motivo=\"pedido manual\"", "mais antigo que o último visto"}))
      << Log();
  ASSERT_TRUE(WaitUntil([&] {
    auto s = StatusFile();
    return s && s->LastCheckResult == "up-to-date";
  })) << Log();

  clock_->Set(expires.Add(1s));
  RequestCheck();
  ASSERT_TRUE(WaitLog({"msg=\"verificação de atualização falhou\"", "motivo=\"pedido manual\"", "desatualizado"}))
      << Log();
  EXPECT_TRUE(WaitLog({"msg=\"nova verificação de atualização agendada\"", "em=5m0s"})) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    auto s = StatusFile();
    return s && s->LastCheckResult == "failed";
  })) << Log();
  EXPECT_EQ(StatusFile()->LastError,
            "atualização inválida: o site de atualizações serve um arquivo do canal stable desatualizado: o arquivo "
            "aceito antes venceu em " +
                FormatRFC3339(expires.UTC()) +
                " e este não traz validade posterior (ele não tem validade); o site ou um espelho pode estar "
                "repetindo uma publicação antiga");
  EXPECT_EQ(CountLog({"msg=\"parando o gateway para trocar de versão\""}), 0) << Log();
  EXPECT_EQ(CountLog({"msg=\"gateway iniciado\""}), 1) << Log();
  EXPECT_EQ(GatewayStarts(), 1);
  EXPECT_TRUE(Exists(Version("2.0.0")));
  EXPECT_EQ(StateFile().Current, "2.0.0");
  EXPECT_EQ(StateFile().ExpiresSeen.at("stable"), expires) << "a refused file changes nothing kept";
  ASSERT_TRUE(Stop());
}

}  // namespace
}  // namespace kelvo::testutil
