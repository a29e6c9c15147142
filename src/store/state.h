#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "store/paths.h"

namespace kelvo::launcher {

// The supervisor's record that survives restarts, kept as "state.json" in the
// versions folder.
struct State {
  std::string Current;   // version folder the supervisor runs; "" for none
  std::string Previous;  // version to roll back to; "" for none
  // Versions refused after repeated failures; absent and empty are kept apart
  // so that a file holding null reads back as it was written.
  std::optional<std::vector<std::string>> Bad;
  Instant LastSeenPublished;    // newest accepted manifest's publication (UTC)
  std::string LastSeenChannel;  // channel LastSeenPublished belongs to
  std::string Channel;          // channel chosen at installation; "" = default
  std::string UpdateURL;        // update site chosen at installation; "" = default
  std::string InstallID;        // 32 lowercase hexadecimal digits
  // Per channel, the latest "expires" seen on a channel file whose
  // signature and manifest were accepted. Once it has passed, a fetched
  // file must carry a later one (CheckNotReplayed). Written as the optional
  // member "expiresSeen", last, which older launchers ignore.
  std::map<std::string, Instant> ExpiresSeen;
};

// The file name of the state inside the versions folder.
inline constexpr std::string_view kStateFileName = "state.json";

// The largest "state.json" that is read: the service account can write the
// versions folder, and an elevated command line must not read whatever it
// finds there without bound. A real state is a few hundred bytes.
inline constexpr int64_t kMaxStateFileBytes = 1048576;

// Reads "state.json" from the versions folder. A missing file is the empty
// state; an unreadable or invalid one, or one over kMaxStateFileBytes ("state.json
// grande demais"), is an error. Invalid version names in
// Current, Previous and Bad are dropped, and Previous never equals Current.
Result<State> LoadState(const std::string& versionsDir);

// Writes the state atomically as indented JSON with a final line feed.
Status SaveState(const std::string& versionsDir, const State& st);

// The state's file text exactly as SaveState writes it.
Result<std::string> EncodeState(const State& st);

// Gives the state a new random InstallID unless it already holds 32
// hexadecimal digits; true when it made a new one, which the caller saves.
Result<bool> ensureInstallID(State* st);

// Keeps `expires`, from an accepted channel file of `channel`, as that
// channel's ExpiresSeen when it is later than the one kept; true when the
// state changed (the caller saves it). No expiry changes nothing, and an
// instant the file could not hold (past the year 9999) is not kept: it
// would not pass before any kept one anyway.
bool KeepExpiry(State* st, const std::string& channel, const std::optional<Instant>& expires);

// True when Bad holds exactly this text.
bool isBad(const State& st, std::string_view version);

// A copy that shares nothing with `st`, for a task that reads it while the
// supervisor's own record changes.
State clone(const State& st);

// The channel of an installation that names none.
inline constexpr std::string_view kDefaultChannel = "stable";

// The update channel in force: `option` (a command's or the supervisor's
// own), else KELVO_GATEWAY_CHANNEL, else the stored setting, else
// kDefaultChannel; each trimmed, blanks skipped.
std::string chosenChannel(std::string_view option, const State& st);
// The update site in force, chosen the same way; "" means the default site.
std::string chosenUpdateURL(std::string_view option, const State& st);

// Stores the installation's update settings: an empty channel or address
// leaves the stored one; a channel must be known and an address valid.
// Refused versions are forgiven, the last-seen fields are cleared when the
// effective channel changes, and an unreadable old state is given up.
Status UpdateSettings(const store::Paths& paths, std::string_view channel,
                      std::string_view updateURL);

}  // namespace kelvo::launcher
