#include "base/build_info.h"
#include "base/format.h"
#include "cli/install_command.h"
#include "cli/preinstall.h"
#include "fetch/install.h"
#include "folders/verify.h"
#include "fs/file.h"
#include "fs/path.h"
#include "logging/output.h"
#include "setup/staging.h"
#include "site/client.h"
#include "store/state.h"
#include "supervisor/update_pass.h"

namespace kelvo::launcher {
namespace {

class Discard : public logging::Writer {
 public:
  logging::WriteResult Write(std::string_view data) override { return {data.size(), std::nullopt}; }
};

}  // namespace

kelvo::Status preinstallGateway(const Context& ctx, std::string_view channelOption, std::string_view urlOption,
                                const update::KeySet* keys, const svc::OutputFn& out, const store::Paths& paths,
                                const FreeSpaceFn& freeSpace) {
  const std::string versions = store::VersionsDir(paths);
  if (auto r = platform::MkdirAll(versions, 0750); !r) return r;
  const update::KeySet& trusted = keys != nullptr ? *keys : update::TrustedKeys();
  const std::string platformKey(build::kPlatformKey);

  State st = LoadState(versions).value_or(State{});
  if (!st.Current.empty()) {
    if (update::VerifyVersionFolder(platform::JoinPath(versions, st.Current), st.Current, platformKey, trusted)) {
      return Ok();
    }
  }

  const std::string channel = chosenChannel(channelOption, st);
  const std::string address = chosenUpdateURL(urlOption, st);
  auto client = update::NewClient(address, build::kLauncherVersion);
  if (!client) return Fail(client.error());
  client->Keys = trusted;
  if (freeSpace) client->FreeSpace = freeSpace;

  auto [limited, cancel] = Context::WithTimeout(ctx, kPreinstallLimit);
  const CancelOnExit cancelOnExit(cancel);

  const auto failed = [&](const Error& cause) {
    return Fail(Errorf(
        "não foi possível baixar o gateway de %s antes de trocar a instalação antiga, que continua funcionando (nada "
        "foi alterado): %w. Libere o acesso a esse endereço (firewall/proxy) e rode a instalação de novo, ou use "
        "--force para trocar assim mesmo (o gateway fica parado até o lançador conseguir baixar)",
        client->BaseURL, cause));
  };

  out(Sprintf("Baixando o gateway de %s (canal %s) antes de substituir a instalação antiga...\n", client->BaseURL,
              channel));
  // Judged as a machine with nothing installed and nothing refused: the
  // older installation's own history says nothing about this folder.
  State blank = clone(st);
  blank.Current.clear();
  blank.Previous.clear();
  blank.Bad.reset();
  blank.LastSeenPublished = Instant();
  blank.ExpiresSeen.clear();
  // An operator installing takes the release whatever its staged rollout.
  // The pass's log lines are the service's; the installer speaks to the
  // console through `out`.
  logging::Logger quiet(std::make_shared<Discard>(), logging::Level::kError);
  // The download works by path (files created, truncated, renamed), so it
  // goes where only administrators reach, never into the versions folder,
  // which the service account writes and the old service may still be
  // running in; the verified folder then moves into versions whole.
  auto staging = svc::AdminStaging::Make(paths);
  if (!staging) return Fail(staging.error());
  const checkResult r = UpdatePass(limited, *client, blank, channel, platformKey, build::kLauncherVersion,
                                   staging->path(), true, quiet);
  if (r.err) return failed(*r.err);
  if (!r.dec.failure.empty()) return failed(Error::New(r.dec.failure));
  if (!r.dec.install) return failed(Error::New(r.dec.note));
  const update::Manifest& m = *r.rel->Manifest;
  if (auto moved = staging->MoveIntoVersions(m.Version); !moved) return failed(moved.error());
  st.Current = m.Version;
  st.Previous.clear();
  st.Bad.reset();
  st.LastSeenPublished = m.Published.UTC();
  st.LastSeenChannel = channel;
  (void)KeepExpiry(&st, m.Channel, m.Expires);
  if (auto id = ensureInstallID(&st); !id) return Fail(id.error());
  if (Status saved = SaveState(versions, st); !saved) return saved;
  out(Sprintf("Gateway %s baixado e conferido.\n", m.Version));
  return Ok();
}

}  // namespace kelvo::launcher
