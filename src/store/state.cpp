/*
 * Loads, repairs, changes and saves the supervisor's lasting record, and picks the channel and
 * update site in force from it. A single field table serves both decoding and encoding, so the two
 * cannot drift apart. Loading cleans up version names before a caller sees them, and encoding
 * refuses years that could not be loaded again. The smaller functions change a State only in
 * memory and leave saving to the caller, while UpdateSettings runs the whole path from loading to
 * saving.
 */
#include "store/state.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "fs/file.h"
#include "fs/path.h"
#include "json/record.h"
#include "net/base_url.h"
#include "platform/env.h"
#include "platform/random.h"
#include "platform/sys_error.h"
#include "release/version.h"
#include "store/atomic_file.h"

namespace kelvo::launcher {
namespace {

// The order of calls is the order of members in the file. Those marked kEmpty are left out when
// empty; the others are written regardless.
void Fields(json::Record& r, State* st) {
  r.String("current", &st->Current)
      .String("previous", &st->Previous)
      .StringList("bad", &st->Bad)
      .Time("lastSeenPublished", &st->LastSeenPublished, json::Omit::kEmpty)
      .String("lastSeenChannel", &st->LastSeenChannel, json::Omit::kEmpty)
      .String("channel", &st->Channel)
      .String("updateURL", &st->UpdateURL)
      .String("installID", &st->InstallID)
      .TimeMap("expiresSeen", &st->ExpiresSeen, json::Omit::kEmpty);
}

// A year RFC 3339 can write and LoadState can read back.
bool WritableYear(const Instant& t) {
  // The year is taken at the instant's own offset, the one it is written with.
  const int64_t year = t.Civil().year;
  return year >= 0 && year <= 9999;
}

// Invalid names are cleared before the comparison, so it sees final values. A Previous equal to
// Current, say both "1.4.0", would make a roll back return to the same version, so it is dropped.
// An absent Bad stays absent, and one that loses its last entry stays as an empty list.
void Repair(State* st) {
  if (!st->Current.empty() && !update::ValidVersionDir(st->Current)) st->Current.clear();
  if (!st->Previous.empty() && !update::ValidVersionDir(st->Previous)) st->Previous.clear();
  if (st->Previous == st->Current) st->Previous.clear();
  if (st->Bad) {
    std::erase_if(*st->Bad, [](const std::string& v) { return !update::ParseVersion(v); });
  }
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The channel the supervisor would use for a stored setting, chosen the way
// it chooses its own at start-up.
std::string EffectiveChannel(std::string_view stored) { return FirstNonBlank({stored, kDefaultChannel}); }

}  // namespace

std::string chosenChannel(std::string_view option, const State& st) {
  // An unset variable becomes blank text here, which is skipped just like a blank option.
  return FirstNonBlank({option, platform::GetEnv("KELVO_GATEWAY_CHANNEL").value_or(""), st.Channel, kDefaultChannel});
}

std::string chosenUpdateURL(std::string_view option, const State& st) {
  return FirstNonBlank({option, platform::GetEnv("KELVO_GATEWAY_UPDATE_URL").value_or(""), st.UpdateURL});
}

Result<State> LoadState(const std::string& versionsDir) {
  const std::string path = platform::JoinPath(versionsDir, kStateFileName);
  auto data = platform::ReadFileLimited(path, kMaxStateFileBytes);
  if (!data) {
    // Only a missing file counts as a fresh start. Other read errors are reported, since treating
    // them as empty would let the next save replace a record that may still be good.
    if (platform::IsNotExist(data.error())) return State{};
    return Fail(data.error());
  }
  State st;
  if (auto decoded = json::DecodeRecordText<State>(*data, &st, Fields); !decoded) {
    return Fail(Errorf("%s inválido: %w", kStateFileName, decoded.error()));
  }
  Repair(&st);
  return st;
}

Result<std::string> EncodeState(const State& st) {
  // Such a year could not be read back, and an unreadable state file would
  // cost the supervisor its record at the next start.
  if (!st.LastSeenPublished.IsZero() && !WritableYear(st.LastSeenPublished)) {
    return Fail(
        Errorf("json: ano %d fora do intervalo [0,9999] em lastSeenPublished", st.LastSeenPublished.Civil().year));
  }
  // Unlike LastSeenPublished, these entries have no exemption for a zero instant.
  for (const auto& [channel, expires] : st.ExpiresSeen) {
    if (!WritableYear(expires)) {
      return Fail(Errorf("json: ano %d fora do intervalo [0,9999] em expiresSeen.%s", expires.Civil().year, channel));
    }
  }
  return json::EncodeRecordText<State>(st, Fields);
}

Status SaveState(const std::string& versionsDir, const State& st) {
  auto text = EncodeState(st);
  // A refused encoding returns before anything is written, so the file already there stays as it
  // was.
  if (!text) return Fail(text.error());
  return store::WriteFileAtomic(platform::JoinPath(versionsDir, kStateFileName), *text);
}

Result<bool> ensureInstallID(State* st) {
  const std::string& id = st->InstallID;
  // Upper-case digits are accepted too and left as they are, so an existing ID in that form is not
  // replaced.
  if (id.size() == 32 && std::all_of(id.begin(), id.end(), IsHexDigit)) return false;
  unsigned char bytes[16];
  // Sixteen bytes give the 32 digits. If the random source fails, the state is left unchanged.
  if (auto r = platform::SecureRandom(bytes, sizeof bytes); !r) return Fail(r.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string fresh;
  fresh.reserve(32);
  for (unsigned char b : bytes) {
    // The high half goes first: byte 0xA7 becomes "a7".
    fresh.push_back(kHex[b >> 4]);
    fresh.push_back(kHex[b & 0xF]);
  }
  st->InstallID = std::move(fresh);
  return true;
}

bool KeepExpiry(State* st, const std::string& channel, const std::optional<Instant>& expires) {
  if (!expires) return false;
  // Converted before the year is checked, because the offset can move it:
  // 9999-12-31T23:00:00-03:00 falls in year 10000 in UTC and is not kept.
  const Instant utc = expires->UTC();
  if (!WritableYear(utc)) return false;
  auto kept = st->ExpiresSeen.find(channel);
  // An equal instant is not later, so seeing the same channel file again reports no change and
  // asks for no save.
  if (kept != st->ExpiresSeen.end() && !(utc > kept->second)) return false;
  st->ExpiresSeen[channel] = utc;
  return true;
}

bool isBad(const State& st, std::string_view version) {
  if (!st.Bad) return false;
  return std::find(st.Bad->begin(), st.Bad->end(), version) != st.Bad->end();
}

// Plain copying is enough while the strings, list and map own their contents; a pointer added to
// State would end that.
State clone(const State& st) { return st; }

Status UpdateSettings(const store::Paths& paths, std::string_view channel,
                      std::string_view updateURL) {
  const std::string dir = store::VersionsDir(paths);
  // Made here because SaveState writes into this folder and EnsureDirs does not create it.
  if (auto made = platform::MkdirAll(dir, 0750); !made) return made;

  // Giving up an unreadable state also loses its InstallID, so ensureInstallID makes a new one
  // below.
  State st = LoadState(dir).value_or(State{});
  const std::string oldChannel = st.Channel;

  if (!channel.empty()) {
    // Both settings are checked before the save at the end, so a refused one leaves the stored
    // file untouched.
    if (!update::ValidChannel(channel)) {
      return Fail(Errorf("canal inválido %q (use %v)", channel, update::Channels));
    }
    st.Channel = std::string(channel);
  }
  if (!updateURL.empty()) {
    auto url = update::ValidateBaseURL(updateURL);
    if (!url) return Fail(url.error());
    st.UpdateURL = update::NormalBaseURL(*url);
  }
  // Compares the channels in effect, not the stored text: going from "" to "stable" changes
  // nothing, while "stable" to "beta" clears the last-seen fields. ExpiresSeen is kept, as its
  // entries are already separate for each channel.
  if (EffectiveChannel(st.Channel) != EffectiveChannel(oldChannel)) {
    st.LastSeenPublished = Instant();
    st.LastSeenChannel.clear();
  }
  st.Bad = std::vector<std::string>{};
  // Whether a new ID was made does not matter here, since the state is saved either way.
  if (auto created = ensureInstallID(&st); !created) return Fail(created.error());
  return SaveState(dir, st);
}

}  // namespace kelvo::launcher
