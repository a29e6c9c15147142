/*
 * Puts a chosen version on disk for launcher tests: the signed version folder is written first,
 * then state.json is saved to name it. Failures are recorded with ADD_FAILURE, so the calling test
 * goes on and reports them at its end.
 */
#include "launcher/installed_version.h"

#include <gtest/gtest.h>

#include "fs/file.h"
#include "fs/path.h"
#include "store/state.h"

namespace kelvo::testutil {

void SetCurrent(const store::Paths& paths, const std::string& version, const std::string& channel) {
  const std::string versions = store::VersionsDir(paths);
  if (Status st = platform::MkdirAll(versions, 0755); !st) ADD_FAILURE() << st.error().message();
  // Starts from a default State, so a field other than Current and Channel does not carry over
  // from a state.json saved earlier.
  launcher::State state;
  state.Current = version;
  state.Channel = channel;
  if (Status st = launcher::SaveState(versions, state); !st) ADD_FAILURE() << st.error().message();
}

std::string InstallVersion(const store::Paths& paths, const TestSigner& signer, const std::string& platformKey,
                           const std::string& version, const std::string& gateway, const std::string& channel) {
  const std::string folder = platform::JoinPath(store::VersionsDir(paths), version);
  WriteVersionFolder(folder, signer, platformKey, gateway, "vesk de " + version, version);
  SetCurrent(paths, version, channel);
  return folder;
}

}  // namespace kelvo::testutil
