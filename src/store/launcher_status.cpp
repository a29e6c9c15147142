/*
 * Converts the supervisor's status record to JSON text and back. Decoding and encoding both run
 * through Fields, so the two directions share one list of names, and WriteLauncherStatus hands the
 * encoded text to the atomic writer.
 */
#include "store/launcher_status.h"

#include "json/record.h"
#include "store/atomic_file.h"

namespace kelvo::store {
namespace {

// A new member needs one call here to be both read and written. Renaming one loses its value from
// existing files, because unknown names are ignored.
void Fields(json::Record& r, LauncherStatus* s) {
  using json::Omit;
  r.String("launcherVersion", &s->LauncherVersion)
      .String("channel", &s->Channel)
      .String("current", &s->Current)
      .String("previous", &s->Previous)
      .OptionalTime("lastCheck", &s->LastCheck)
      .String("lastCheckResult", &s->LastCheckResult, Omit::kEmpty)
      .String("lastError", &s->LastError, Omit::kEmpty)
      .OptionalTime("nextCheck", &s->NextCheck)
      .OptionalTime("lastUpdate", &s->LastUpdate)
      .Bool("launcherOutdated", &s->LauncherOutdated)
      .String("latestAvailable", &s->LatestAvailable, Omit::kEmpty)
      .StringList("bad", &s->Bad, Omit::kEmpty)
      .Int64("latestDeferredPercent", &s->LatestDeferredPercent, Omit::kEmpty);
}

}  // namespace

Result<LauncherStatus> DecodeLauncherStatus(std::string_view text) {
  LauncherStatus s;
  // On failure only the error is returned, so callers never receive a partly filled record.
  if (Status st = json::DecodeRecordText<LauncherStatus>(text, &s, Fields); !st) return Fail(st.error());
  return s;
}

std::string EncodeLauncherStatus(const LauncherStatus& status) {
  return json::EncodeRecordText<LauncherStatus>(status, Fields);
}

Status WriteLauncherStatus(const std::string& path, const LauncherStatus& status) {
  return WriteFileAtomic(path, EncodeLauncherStatus(status));
}

}  // namespace kelvo::store
