#include "store/launcher_status.h"

#include "json/json.h"
#include "store/atomic_file.h"

namespace kelvo::config {
namespace {

void OptionalString(json::Writer* w, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  w->Key(key);
  w->String(value);
}

void OptionalTime(json::Writer* w, std::string_view key, const std::optional<Instant>& value) {
  if (!value) return;
  w->Key(key);
  w->Time(*value);
}

}  // namespace

Result<LauncherStatus> DecodeLauncherStatus(std::string_view text) {
  LauncherStatus s;
  std::optional<std::vector<std::string>> bad;
  json::ObjectReader r;
  r.String("launcherVersion", &s.LauncherVersion)
      .String("channel", &s.Channel)
      .String("current", &s.Current)
      .String("previous", &s.Previous)
      .OptionalTime("lastCheck", &s.LastCheck)
      .String("lastCheckResult", &s.LastCheckResult)
      .String("lastError", &s.LastError)
      .OptionalTime("nextCheck", &s.NextCheck)
      .OptionalTime("lastUpdate", &s.LastUpdate)
      .Bool("launcherOutdated", &s.LauncherOutdated)
      .String("latestAvailable", &s.LatestAvailable)
      .StringList("bad", &bad)
      .Int64("latestDeferredPercent", &s.LatestDeferredPercent);
  if (auto st = r.DecodeText(text); !st) return Fail(st.error());
  if (bad) s.Bad = std::move(*bad);
  return s;
}

std::string EncodeLauncherStatus(const LauncherStatus& status) {
  json::Writer w;
  w.BeginObject();
  w.Key("launcherVersion");
  w.String(status.LauncherVersion);
  w.Key("channel");
  w.String(status.Channel);
  w.Key("current");
  w.String(status.Current);
  w.Key("previous");
  w.String(status.Previous);
  OptionalTime(&w, "lastCheck", status.LastCheck);
  OptionalString(&w, "lastCheckResult", status.LastCheckResult);
  OptionalString(&w, "lastError", status.LastError);
  OptionalTime(&w, "nextCheck", status.NextCheck);
  OptionalTime(&w, "lastUpdate", status.LastUpdate);
  w.Key("launcherOutdated");
  w.Bool(status.LauncherOutdated);
  OptionalString(&w, "latestAvailable", status.LatestAvailable);
  if (!status.Bad.empty()) {
    w.Key("bad");
    w.StringList(status.Bad);
  }
  if (status.LatestDeferredPercent != 0) {
    w.Key("latestDeferredPercent");
    w.Int(status.LatestDeferredPercent);
  }
  w.EndObject();
  std::string text = w.Take();
  text.push_back('\n');
  return text;
}

Status WriteLauncherStatus(const std::string& path, const LauncherStatus& status) {
  return WriteFileAtomic(path, EncodeLauncherStatus(status));
}

}  // namespace kelvo::config
