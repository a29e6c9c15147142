// The launcher killed hard (SIGKILL, TerminateProcess) takes its gateway
// with it: nothing it started may keep running unsupervised.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.h"
#include "base/build_info.h"
#include "fs/path.h"
#include "release/manifest_write.h"
#include "support/os_probe.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/update_site.h"
#include "update/release_fixture.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

// Signs with the test release key, which test builds of the launcher trust.
std::string SignWithTestKey(const update::Manifest& m) {
  // The path starts at the source tree, so the test does not depend on the folder it is run from.
  const std::string seedText = ReadFileOrFail(platform::JoinPath(KELVO_SOURCE_DIR, "tests/keys/test-release.key"));
  // Only the first line is the base64 seed; a line end left on it would be part of the text to
  // decode.
  auto seed = Base64Decode(seedText.substr(0, seedText.find_first_of("\r\n")));
  EXPECT_TRUE(seed);
  // EXPECT_TRUE does not leave the function, so value_or supplies an empty string after a failure.
  // The test is already marked as failed by then.
  auto raw = update::SignEnvelope(update::MarshalManifest(m), "kelvo-test-1", seed.value_or(""));
  EXPECT_TRUE(raw);
  return raw.value_or("");
}

// The pid logged with "gateway iniciado", or 0.
int GatewayPid(const std::string& log) {
  const size_t at = log.find("msg=\"gateway iniciado\"");
  if (at == std::string::npos) return 0;
  const size_t pid = log.find("pid=", at);
  const size_t eol = log.find('\n', at);
  // The pid must stand on the same line as the message, since a "pid=" further down belongs to
  // another entry.
  if (pid == std::string::npos || pid > eol) return 0;
  // The 4 skips "pid=", and atoi stops at the first character that is no digit, so "pid=4321 x"
  // gives 4321.
  return std::atoi(log.c_str() + pid + 4);
}

class KilledLauncher : public SiteFolderTest {};

TEST_F(KilledLauncher, LeavesNoGatewayRunning) {
  if (IsSkipped()) return;
  const std::string platformKey = build::kPlatformKey;
  update::Manifest m = BaseManifest("stable", "1.0.0");
  const std::string gateway = ReadFileOrFail(BuiltProgram("fake-gateway/kelvo-gateway"));
  const std::string vesk = "vesk";
  // The pairs hold pointers to the contents, so the gateway program is not copied into the list.
  for (const auto& [name, content] : {std::pair{update::GatewayBinary(platformKey), &gateway},
                                      std::pair{update::VeskBinary(platformKey), &vesk}}) {
    auto parts = PutParts(siteDir_, "v/1.0.0/" + name, *content, 1 << 20);
    m.Platforms[platformKey].Files.push_back(FileRecord(name, *content, "identity", std::move(parts)));
  }
  // Signed last, because the signature covers the manifest with both file records in it.
  folder_->Put("channels/stable.json", SignWithTestKey(m));

  TempDir tmp;
  auto run = Process::Start({.program = BuiltProgram("kelvo-gateway-launcher"),
                             .args = {"run"},
                             .env = EnvWith({{"KELVO_GATEWAY_HOME", tmp.Join("base")},
                                             {"KELVO_GATEWAY_UPDATE_URL", folder_->URL()},
                                             {"KELVO_GATEWAY_LAUNCHER_TICK", "1s"},
                                             {"KELVO_GATEWAY_CHANNEL", std::nullopt},
                                             {"KELVO_GATEWAY_DEBUG", std::nullopt}}),
                             .dir = tmp.path()});
  ASSERT_TRUE(run) << run.error().message();
  // Also ends when the launcher exits by itself, so an early failure shows its log at once instead
  // of after 60 seconds.
  ASSERT_TRUE(WaitUntil([&] { return GatewayPid((*run)->Stderr()) != 0 || (*run)->Wait(0ms); }, 60s))
      << (*run)->Stderr();
  const int pid = GatewayPid((*run)->Stderr());
  ASSERT_NE(pid, 0) << (*run)->Stderr();
  // Without this, a gateway that had already died on its own would pass the last check.
  EXPECT_TRUE(ProcessAlive(pid));

  (*run)->Kill();
  ASSERT_TRUE((*run)->Wait(30s));
  // Polled, because the gateway may end a little after the launcher does.
  EXPECT_TRUE(WaitUntil([&] { return !ProcessAlive(pid); }, 20s)) << "gateway " << pid << " outlived the launcher";
}

}  // namespace
}  // namespace kelvo::testutil
