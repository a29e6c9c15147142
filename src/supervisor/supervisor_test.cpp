// The supervisor as the service runs it: a real event loop, real gateway
// processes (the fake gateway), a loopback update site, short waits.
#include <gtest/gtest.h>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "launcher/supervisor_fixture.h"
#include "supervisor/schedule.h"
#include "support/process.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

// Each step of day adds 86400 seconds to a fixed base, so Published(2) is exactly one day after
// Published(1). Tests use it to put releases in order.
Instant Published(int day) { return Instant::FromUnix(1767225600 + day * 86400LL); }


// The first run end to end: the check at start installs the published release, the gateway starts
// from it, and state, status, log and events are compared before and after an orderly stop.
TEST_F(SupervisorTest, InstallsStartsAndStopsTheGateway) {
  if (IsSkipped()) return;
  Publish("1.0.0", fakeGateway_, Published(1));
  Start();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=1.0.0"})) << Log();
  // Polled rather than read once, because the count may trail the supervisor's log line.
  ASSERT_TRUE(WaitUntil([&] { return GatewayStarts() == 1; })) << Log();

  EXPECT_TRUE(Exists(platform::JoinPath(Version("1.0.0"), "release.json")));
  const launcher::State st = StateFile();
  EXPECT_EQ(st.Current, "1.0.0");
  EXPECT_EQ(st.Previous, "");
  EXPECT_EQ(st.LastSeenChannel, "stable");
  EXPECT_EQ(st.LastSeenPublished, Published(1));
  // The test saved no id, so the supervisor made one and stored it; the nightly minute and the
  // rollout bucket are both derived from it.
  EXPECT_EQ(st.InstallID.size(), 32u);
  // The start of the gateway does not prove that the status file already holds the result of the
  // check, so the test waits for that result before it compares the other fields.
  auto status = WaitStatus([](const store::LauncherStatus& s) { return s.LastCheckResult == "updated"; });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Current, "1.0.0");
  EXPECT_EQ(status->LastCheckResult, "updated");
  EXPECT_EQ(status->LatestAvailable, "1.0.0");
  EXPECT_TRUE(status->NextCheck.has_value());

  // The gateway's command line, folder and environment.
  const std::string echo = EchoText();
  // The echo is searched as raw JSON text, so the order of the arguments and the missing spaces
  // are part of what is expected.
  EXPECT_NE(echo.find("\"args\":[\"run\",\"--supervised\"]"), std::string::npos) << echo;
  EXPECT_NE(echo.find("\"KELVO_GATEWAY_LAUNCHER\":\"1.0.0\""), std::string::npos) << echo;
  EXPECT_NE(echo.find("\"KELVO_GATEWAY_HOME\":"), std::string::npos) << echo;

  ASSERT_TRUE(Stop());
  // Read once after the stop, when the run has written its last line, so the exact counts below
  // can no longer change.
  const std::string log = Log();
  EXPECT_EQ(CountLog({"msg=\"parando o gateway (parada do serviço)\"", "versao=1.0.0"}), 1) << log;
  EXPECT_EQ(CountLog({"o gateway não parou a tempo"}), 0) << "the gateway ends when its input closes";
  EXPECT_EQ(CountLog({"msg=\"o gateway parou de forma inesperada\""}), 0) << log;
  EXPECT_EQ(CountLog({"msg=\"lançador parado\""}), 1) << log;
  // The whole list is compared, so an extra event or another order fails the test: first the
  // update from no version to 1.0.0, then the start.
  EXPECT_EQ(events_->Lines(), (std::vector<std::string>{"11 info (nenhuma)|1.0.0|partida", "10 info 1.0.0"}));
  // The lock is free again.
  EXPECT_TRUE(launcher::lockInstance(versions_));
}

// Two updates in a row, 1.0.0 to 2.0.0 to 3.0.0. The first shows the switch and the reuse of
// installed files; the second is needed for pruning, since after the first one 1.0.0 is still the
// version to go back to.
TEST_F(SupervisorTest, SwitchesToANewVersionOnRequestAndPrunesOldOnes) {
  if (IsSkipped()) return;
  Publish("1.0.0", fakeGateway_, Published(1));
  Start();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=1.0.0"})) << Log();

  // The publication day has to rise with each release: a channel file older than the last one seen
  // is not installed.
  Publish("2.0.0", fakeGateway_, Published(2));
  RequestCheck();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=2.0.0"})) << Log();
  EXPECT_TRUE(WaitLog({"msg=\"pedido manual de verificação de atualização\""}));
  EXPECT_FALSE(Exists(store::UpdateRequestFile(paths_))) << "the request is taken away";
  EXPECT_EQ(CountLog({"msg=\"parando o gateway para trocar de versão\"", "de=1.0.0", "para=2.0.0"}), 1) << Log();
  EXPECT_EQ(events_->Count("11 info 1.0.0|2.0.0|pedido manual"), 1);
  EXPECT_EQ(events_->Count("10 info 2.0.0"), 1);
  EXPECT_EQ(CountLog({"msg=\"gateway atualizado\"", "versao=2.0.0", "anterior=1.0.0", "motivo=\"pedido manual\""}),
            1)
      << Log();
  // The gateway program is the same in both releases: it is copied from
  // 1.0.0, and the site never sees a request for its parts.
  const std::string gw = update::GatewayBinary(platform_);
  // The bytes saved equal the gateway's full size, so the file was copied whole and no part of it
  // was fetched.
  EXPECT_EQ(CountLog({"msg=\"arquivos copiados de versões instaladas em vez de baixados\"", "versao=2.0.0",
                      "arquivos=\"" + gw + " de 1.0.0\"",
                      "bytes_nao_baixados=" + std::to_string(fakeGateway_.size())}),
            1)
      << Log();
  // Gives -1 when the site's count cannot be read, so a failed lookup is not mistaken for the 0
  // requests expected of the gateway's part.
  const auto requests = [&](const std::string& part) {
    auto seen = testutil::RequestsSeen(site_->BaseURL, "/" + folder_->name() + "/v/2.0.0/" + part);
    return seen ? seen->Count : -1;
  };
  EXPECT_EQ(requests(gw + ".0"), 0);
  // The second program's content names its version (for 1.0.0 it is "vesk 1.0.0"), so there is no
  // equal file to copy and its part is fetched once.
  EXPECT_EQ(requests(update::VeskBinary(platform_) + ".0"), 1);

  Publish("3.0.0", fakeGateway_, Published(3));
  RequestCheck();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=3.0.0"})) << Log();
  // Waiting for the log line first keeps the folder checks below from running before the old
  // version is deleted.
  EXPECT_TRUE(WaitLog({"msg=\"versão antiga apagada\"", "versao=1.0.0"})) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    auto s = StatusFile();
    return s && s->Current == "3.0.0";
  }));
  EXPECT_FALSE(Exists(Version("1.0.0")));
  EXPECT_TRUE(Exists(Version("2.0.0")));
  const launcher::State st = StateFile();
  EXPECT_EQ(st.Current, "3.0.0");
  // Current and Previous have both moved up by one, which leaves 1.0.0 named by neither; that is
  // the folder that goes.
  EXPECT_EQ(st.Previous, "2.0.0");
  auto status = StatusFile();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->LastCheckResult, "updated");
  EXPECT_EQ(status->Previous, "2.0.0") << Log();
  EXPECT_TRUE(status->LastUpdate.has_value());
  ASSERT_TRUE(Stop());
  EXPECT_EQ(CountLog({"msg=\"o gateway parou de forma inesperada\""}), 0) << Log();
}

// A version that crashes three times while starting is given up: the supervisor goes back to the
// previous one, deletes the new folder and records the version as bad, so that a later check does
// not bring it back.
TEST_F(SupervisorTest, ANewVersionThatKeepsCrashingIsRolledBackAndRefused) {
  if (IsSkipped()) return;
  Publish("1.0.0", fakeGateway_, Published(1));
  Start();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=1.0.0"})) << Log();

  Publish("2.0.0", crashing_, Published(2));
  RequestCheck();
  ASSERT_TRUE(WaitLog({"msg=\"versão nova do gateway com falha; revertendo\"", "versao=2.0.0", "anterior=1.0.0"}))
      << Log();
  // The log keeps the first start of 1.0.0, so the second line is the one that proves the return
  // after the rollback.
  ASSERT_TRUE(WaitUntil([&] { return CountLog({"msg=\"gateway iniciado\"", "versao=1.0.0"}) == 2; })) << Log();
  EXPECT_EQ(CountLog({"msg=\"o gateway parou de forma inesperada\"", "versao=2.0.0"}), 3) << Log();
  EXPECT_FALSE(Exists(Version("2.0.0")));
  launcher::State st = StateFile();
  EXPECT_EQ(st.Current, "1.0.0");
  // Previous is emptied and does not name 2.0.0, because its folder is gone and there is nothing
  // left to go back to.
  EXPECT_EQ(st.Previous, "");
  EXPECT_EQ(st.Bad, std::vector<std::string>{"2.0.0"});
  // Current was already 1.0.0 before the update, so that alone could match an old status; the
  // filled Bad list marks the one written after the rollback.
  auto status = WaitStatus([](const store::LauncherStatus& s) { return s.Current == "1.0.0" && !s.Bad.empty(); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->LastCheckResult, "failed");
  EXPECT_EQ(status->LastError, "a versão 2.0.0 caiu 3 vezes ao iniciar e foi recusada; voltando para a 1.0.0");
  EXPECT_EQ(status->Bad, std::vector<std::string>{"2.0.0"});
  EXPECT_EQ(events_->Count("12 erro 2.0.0|1.0.0|caiu 3 vezes ao iniciar"), 1);
  // Built from the status text, so the event and the status file must carry the same message.
  EXPECT_EQ(events_->Count("13 erro 2.0.0|" + status->LastError), 1);

  // The refused version is never installed again.
  RequestCheck();
  ASSERT_TRUE(WaitLog({"msg=\"atualização não aplicada\"", "recusada nesta máquina"})) << Log();
  EXPECT_FALSE(Exists(Version("2.0.0")));
  // Still the one line from the first attempt: the refusal comes before a download begins.
  EXPECT_EQ(CountLog({"msg=\"nova versão do gateway disponível; baixando\"", "versao=2.0.0"}), 1);
  ASSERT_TRUE(Stop());
}

// The same three crashes without a previous version: the supervisor reports the failure but keeps
// the version and goes on restarting it, since refusing it would leave nothing to run.
TEST_F(SupervisorTest, ACrashingVersionWithNothingToRollBackToRestartsWithGrowingWaits) {
  if (IsSkipped()) return;
  Publish("1.0.0", crashing_, Published(1));
  Start();
  ASSERT_TRUE(WaitLog({"msg=\"versão nova do gateway com falha e sem anterior para voltar\"", "versao=1.0.0"}))
      << Log();
  // The waits double from 50 ms to 400 ms and then stay there, which the second 400 ms line shows.
  // Waiting for the longest one means the shorter ones are already in the log.
  ASSERT_TRUE(WaitUntil([&] { return CountLog({"msg=\"reiniciando o gateway\"", "em=400ms"}) >= 2; })) << Log();
  for (const char* wait : {"em=50ms", "em=100ms", "em=200ms"}) {
    EXPECT_GE(CountLog({"msg=\"reiniciando o gateway\"", wait}), 1) << wait << "\n" << Log();
  }
  auto status = WaitStatus([](const store::LauncherStatus& s) { return s.LastCheckResult == "failed"; });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->LastCheckResult, "failed");
  EXPECT_EQ(status->LastError,
            "a versão 1.0.0 caiu 3 vezes ao iniciar e não há versão anterior para voltar; tentando de novo com "
            "espera crescente (veja o log do gateway em " +
                paths_.Logs + ")");
  EXPECT_EQ(StateFile().Current, "1.0.0") << "the version stays";
  // The list may be unset or empty in the state file; both mean that no version was refused.
  EXPECT_TRUE(StateFile().Bad.value_or(std::vector<std::string>{}).empty());
  ASSERT_TRUE(Stop());
}

// Installed files are compared with the signed manifest before the gateway is started. A mismatch
// keeps the version from running and sets off a check with the reason "reparo", which installs the
// same version again.
TEST_F(SupervisorTest, AnAlteredVersionIsDroppedAndFetchedAgain) {
  if (IsSkipped()) return;
  Publish("1.0.0", fakeGateway_, Published(1));
  Start();
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=1.0.0"})) << Log();
  ASSERT_TRUE(Stop());

  // The file altered is not the gateway program itself, which shows that the comparison covers the
  // other files of the release too. The change is made between two runs, so the second start has
  // to find it.
  const std::string vesk = platform::JoinPath(Version("1.0.0"), update::VeskBinary(platform_));
  WriteFileOrFail(vesk, "altered");
  Start();
  ASSERT_TRUE(WaitLog({"msg=\"a versão instalada do gateway não confere com o manifesto assinado; não será "
                       "executada\"",
                       "versao=1.0.0", "falhas_seguidas=1"}))
      << Log();
  ASSERT_TRUE(WaitLog({"msg=\"verificando atualização\"", "motivo=reparo"})) << Log();
  // Both runs write to the same log: one start belongs to the run before the change, the second to
  // the repaired version.
  ASSERT_TRUE(WaitUntil([&] { return CountLog({"msg=\"gateway iniciado\"", "versao=1.0.0"}) == 2; })) << Log();
  EXPECT_EQ(ReadFileOrFail(vesk), "vesk 1.0.0");
  EXPECT_EQ(StateFile().Current, "1.0.0");
  ASSERT_TRUE(Stop());
}

// With no site to reach, the installed gateway still starts and stays up, while the failed checks
// move through the CheckRetry waits and then repeat the last one.
TEST_F(SupervisorTest, WithoutTheSiteTheGatewayRunsAndChecksClimbTheRetryLadder) {
  if (IsSkipped()) return;
  Preinstall("1.0.0", fakeGateway_);
  launcher::State st;
  st.Current = "1.0.0";
  SaveState(st);
  launcher::Options o = Opts();
  // Nothing is expected to listen on port 1, so the connection itself fails. That makes the result
  // "offline"; an HTTP error answer gives "failed".
  o.BaseURL = "http://127.0.0.1:1";
  o.CheckRetry = {100ms, 200ms, 300ms};
  Start(o);
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=1.0.0"})) << Log();
  // Two lines with 300 ms prove that the last step repeats. The steps before it are used once
  // each, so their counts below are exact.
  ASSERT_TRUE(WaitUntil([&] { return CountLog({"msg=\"nova verificação de atualização agendada\"", "em=300ms"}) >= 2; }))
      << Log();
  EXPECT_EQ(CountLog({"msg=\"nova verificação de atualização agendada\"", "em=100ms"}), 1) << Log();
  EXPECT_EQ(CountLog({"msg=\"nova verificação de atualização agendada\"", "em=200ms"}), 1) << Log();
  // A lower bound, because checks go on until the stop. The reason picks out the retries and
  // leaves out the check made at start.
  EXPECT_GE(CountLog({"level=WARN", "msg=\"verificação de atualização sem rede\"", "motivo=\"nova tentativa\""}), 2);
  auto status = WaitStatus([](const store::LauncherStatus& s) { return s.LastCheckResult == "offline"; });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->LastCheckResult, "offline");
  EXPECT_NE(status->LastError.find("falha de rede"), std::string::npos) << status->LastError;
  EXPECT_TRUE(WaitUntil([&] { return GatewayStarts() == 1; }));
  EXPECT_EQ(CountLog({"msg=\"gateway iniciado\""}), 1) << "the gateway keeps running";
  ASSERT_TRUE(Stop());
  // Three failed checks make one event, at the level of their log lines.
  EXPECT_EQ(events_->Count("20 aviso manifesto do canal stable: falha de rede: "), 1);
  // The bare number catches a second event of this kind whatever its text; 21, which tells of a
  // newer launcher, must not appear at all.
  EXPECT_EQ(events_->Count("20 "), 1);
  EXPECT_EQ(events_->Count("21 "), 0);
}

// Repeated conditions are logged each time but give one event. The test first lets checks fail for
// want of a channel file, then publishes one that names a newer launcher and asks twice.
TEST_F(SupervisorTest, FailingChecksAndANewerLauncherReachTheEventLogOnce) {
  if (IsSkipped()) return;
  Preinstall("1.0.0", fakeGateway_);
  launcher::State st;
  st.Current = "1.0.0";
  SaveState(st);
  launcher::Options o = Opts();
  // Equal short steps, so that four failures come quickly; one event has to stand for them all.
  o.CheckRetry = {100ms, 100ms, 100ms, 100ms};
  Start(o);
  // No channel file yet: each check fails with a status answer.
  ASSERT_TRUE(WaitUntil([&] { return CountLog({"msg=\"verificação de atualização falhou\""}) >= 4; })) << Log();
  EXPECT_EQ(events_->Count("20 erro manifesto do canal stable: resposta HTTP 404 (em "), 1) << Log();
  EXPECT_EQ(events_->Count("21 "), 0);

  // The release offered is the version already installed, so there is no update to make and the
  // newer launcher is the only news.
  Publish("1.0.0", fakeGateway_, Published(1), [](update::Manifest& m) { m.Launcher = update::LauncherInfo{"9.0.0"}; });
  RequestCheck();
  ASSERT_TRUE(WaitUntil([&] { return events_->Count("21 info") == 1; })) << Log();
  // The second request must add a log line without adding an event, so the log is what the test
  // waits on.
  RequestCheck();
  ASSERT_TRUE(WaitUntil([&] {
    return CountLog({"msg=\"há um lançador mais novo publicado; reinstale o lançador quando puder\""}) >= 2;
  })) << Log();
  ASSERT_TRUE(Stop());
  EXPECT_EQ(events_->Count("30 aviso 1.0.0"), 1) << "once a run";
  // Counted again after the stop: neither the later good checks nor the shutdown added to the
  // events seen before.
  EXPECT_EQ(events_->Count("20 "), 1);
  EXPECT_EQ(events_->Count("21 "), 1);
}

// Four bad releases are offered in turn to one running supervisor. After each, the check must have
// failed with the expected error, no 2.0.0 folder or download folder may remain, and the gateway
// must still be in its first start.
TEST_F(SupervisorTest, HostileReleasesLeaveTheRunningGatewayAlone) {
  if (IsSkipped()) return;
  Publish("1.0.0", fakeGateway_, Published(1));
  launcher::Options o = Opts();
  Start(o);
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=1.0.0"})) << Log();
  ASSERT_TRUE(WaitUntil([&] { return GatewayStarts() == 1; })) << Log();

  struct Case {
    const char* what;
    std::function<void()> publish;
    std::string error;
  };
  TestSigner stranger("stranger");
  // The releases are put out by stored calls, because every case overwrites the same channel file;
  // each has to be published just before its own check.
  const Case cases[] = {
      {"signed by an unknown key",
       [&] {
         // Built and signed by hand with the other signer, without Publish. The platform entry can
         // stay empty, since the error expected is about the key and not about files.
         update::Manifest m = BaseManifest("stable", "2.0.0");
         m.Published = Published(2);
         m.Platforms[platform_] = {};
         folder_->Put("channels/stable.json", stranger.Sign(m));
       },
       "assinado com chave desconhecida"},
      {"a part that is not what the manifest says",
       [&] {
         // Unlike the installed gateway, so it has to come from the site.
         Publish("2.0.0", fakeGateway_ + "2", Published(2));
         // Replaces the parts after the manifest was published, so the manifest still describes
         // the earlier content and the bytes on the site no longer match it.
         PutParts(siteDir_, "v/2.0.0/" + update::GatewayBinary(platform_), crashing_, 1 << 20);
       },
       "atualização inválida"},
      {"a size that is not the file's",
       [&] {
         // The size is changed through Publish, as other tests set an expiry, so the signature
         // covers the wrong size and the mismatch with the file is the fault left to find.
         Publish("2.0.0", fakeGateway_, Published(2), [](update::Manifest& m) {
           for (auto& [name, p] : m.Platforms) p.Files[0].Size += 1;
         });
       },
       "atualização inválida"},
      {"a signature over other bytes",
       [&] {
         Publish("2.0.0", fakeGateway_, Published(2));
         std::string raw = ReadFileOrFail(platform::JoinPath(siteDir_, "channels/stable.json"));
         const size_t sig = raw.find("\"sig\"");
         // Flips the lowest bit of one character inside the signature. In "sig":"ABCDE the key's
         // quote is at 0 and the value's opening quote at 6, so index 11 is changed and E becomes
         // D. The rest of the file stays as it was.
         raw[raw.find('"', sig + 6) + 5] ^= 1;
         folder_->Put("channels/stable.json", raw);
       },
       "atualização inválida"},
  };
  for (const Case& c : cases) {
    c.publish();
    // The log gathers the failures of all cases, so the test waits for one more than there were
    // before this request.
    const int before = CountLog({"msg=\"verificação de atualização falhou\""});
    RequestCheck();
    ASSERT_TRUE(WaitUntil([&] { return CountLog({"msg=\"verificação de atualização falhou\""}) > before; })) << c.what
                                                                                                               << Log();
    ASSERT_TRUE(WaitUntil([&] {
      auto s = StatusFile();
      return s && s->LastCheckResult == "failed";
    })) << c.what;
    auto status = StatusFile();
    EXPECT_NE(status->LastError.find(c.error), std::string::npos) << c.what << ": " << status->LastError;
    EXPECT_EQ(status->Current, "1.0.0") << c.what;
    EXPECT_FALSE(Exists(Version("2.0.0"))) << c.what;
    EXPECT_FALSE(Exists(platform::JoinPath(versions_, ".download-2.0.0"))) << c.what;
    EXPECT_EQ(GatewayStarts(), 1) << c.what;
  }
  ASSERT_TRUE(Stop());
  EXPECT_EQ(CountLog({"msg=\"o gateway parou de forma inesperada\""}), 0) << Log();
}

// When state.json cannot be parsed, the supervisor sets it aside and takes the two highest
// installed versions as current and previous, so the gateway starts without help from the site.
TEST_F(SupervisorTest, AnUnreadableStateIsKeptAsideAndRebuiltFromTheInstalledFolders) {
  if (IsSkipped()) return;
  // Chosen so that order by number and order by text differ: as text 1.10.0 comes before 1.2.0, as
  // a version it is the highest of the three.
  for (const char* v : {"1.2.0", "1.3.0", "1.10.0"}) Preinstall(v, fakeGateway_);
  // Would be the highest version if folders with a leading dot counted; the rebuilt state must
  // pass over it.
  ASSERT_TRUE(platform::MkdirAll(platform::JoinPath(versions_, ".2.0.0"), 0755));
  WriteFileOrFail(platform::JoinPath(versions_, "state.json"), "{");
  launcher::Options o = Opts();
  // No download can succeed, so the versions named in the new state can come only from the
  // folders.
  o.BaseURL = "http://127.0.0.1:1";
  Start(o);
  ASSERT_TRUE(WaitLog({"level=ERROR", "msg=\"estado do lançador ilegível;", "atual=1.10.0", "anterior=1.3.0"})) << Log();
  EXPECT_EQ(ReadFileOrFail(platform::JoinPath(versions_, "state.json.corrupt")), "{");
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\"", "versao=1.10.0"})) << Log();
  const launcher::State st = StateFile();
  EXPECT_EQ(st.Current, "1.10.0");
  EXPECT_EQ(st.Previous, "1.3.0");
  // The old id could not be read from the broken file, so a new one is made.
  EXPECT_EQ(st.InstallID.size(), 32u);
  EXPECT_TRUE(Exists(Version("1.2.0"))) << "left on disk, named nowhere";
  ASSERT_TRUE(Stop());
}

// Follows the schedule through a clock the test controls: the planned night, the check when it
// comes, the retry after its failure, and a new plan once the clock goes back too far.
TEST_F(SupervisorTest, NightlyCheckAndAClockSetBack) {
  if (IsSkipped()) return;
  Preinstall("1.0.0", fakeGateway_);
  launcher::State st;
  st.Current = "1.0.0";
  // With a known id the test can call nextNightly itself and expect the very instant the
  // supervisor planned.
  st.InstallID = std::string(32, '0');
  SaveState(st);
  launcher::Options o = Opts();
  o.BaseURL = "http://127.0.0.1:1";
  // No ladder retry comes before the night, so the status shows the nightly
  // instant alone.
  o.CheckRetry = {20h};
  Start(o);
  ASSERT_TRUE(WaitLog({"msg=\"gateway iniciado\""})) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    auto s = StatusFile();
    return s && s->LastCheckResult == "offline";
  }));
  auto status = StatusFile();
  ASSERT_TRUE(status && status->NextCheck);
  const Instant nightly = launcher::nextNightly(clock_->Now(), st.InstallID, clock_->TimeZone());
  EXPECT_EQ(*status->NextCheck, nightly);

  clock_->Set(nightly);
  ASSERT_TRUE(WaitLog({"msg=\"verificando atualização\"", "motivo=madrugada"})) << Log();
  ASSERT_TRUE(WaitLog({"msg=\"verificação de atualização sem rede\"", "motivo=madrugada"})) << Log();
  // The nightly instant is at most 04:59, so 30 minutes later is at most 05:29, still inside the
  // window that ends at 05:59. The ladder's 20 hours end later, so nextCheck picks this retry.
  ASSERT_TRUE(WaitUntil([&] {
    auto s = StatusFile();
    return s && s->NextCheck && *s->NextCheck == nightly.Add(30min);
  })) << "a failed nightly check is retried 30 min later";

  // Tick by tick: outside a check only the loop's tick reads the clock, and
  // a second reading after a change means the tick that saw it is done.
  const auto setAndTick = [&](Instant t) {
    const uint64_t before = clock_->Set(t);
    // Needs two readings beyond the count Set returned: with 10 before the change, the wait ends
    // at 12.
    return WaitUntil([&] { return clock_->Reads() > before + 1; });
  };
  const std::string setBack = "msg=\"relógio da máquina voltou; agenda refeita\"";
  ASSERT_TRUE(setAndTick(nightly.Add(-1min)));
  EXPECT_EQ(CountLog({setBack}), 0) << "a minute back is the clock's own drift, not a change";
  // Three minutes back from the last reading, which is enough to count as a change. The earlier
  // time in the log line is the one a minute back, so the small step had been taken over as the
  // new reference.
  ASSERT_TRUE(setAndTick(nightly.Add(-4min)));
  EXPECT_EQ(CountLog({setBack, "antes=" + FormatRFC3339Millis(nightly.Add(-1min)),
                      "agora=" + FormatRFC3339Millis(nightly.Add(-4min))}),
            1)
      << Log();
  // Four minutes before the nightly instant that instant is ahead again, so the plan returns to
  // the same night and the retry half an hour later is dropped.
  ASSERT_TRUE(WaitUntil([&] {
    auto s = StatusFile();
    return s && s->NextCheck && *s->NextCheck == launcher::nextNightly(nightly.Add(-4min), st.InstallID, clock_->TimeZone());
  })) << "the night is planned again from the new time";
  ASSERT_TRUE(Stop());
}

// The first supervisor holds the lock on the base folder, so a second one must give up with an
// error that names the folder.
TEST_F(SupervisorTest, ASecondSupervisorOnTheSameBaseDoesNotStart) {
  if (IsSkipped()) return;
  launcher::Options o = Opts();
  o.BaseURL = "http://127.0.0.1:1";
  Start(o);
  // By this line the first supervisor is running, so the second cannot win the race for the lock.
  ASSERT_TRUE(WaitLog({"msg=\"lançador iniciado\""})) << Log();
  auto second = launcher::Launcher::New(Opts());
  // Called on the test's own thread with a context that is never cancelled: it has to return by
  // itself, with the error.
  const kelvo::Status r = second->Run(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            Sprintf("outro lançador já está rodando com a pasta %s (o serviço já está no ar? veja "
                    "\"kelvo-gateway-launcher status\")",
                    base_));
  ASSERT_TRUE(Stop());
}

}  // namespace
}  // namespace kelvo::testutil
