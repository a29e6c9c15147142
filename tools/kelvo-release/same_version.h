#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "publish.h"
#include "release/manifest.h"
#include "trust/keys.h"

// A version's parts and its kept channel file live once on the site, under
// "v/<version>", whichever channels name it, and every installation that
// took the version holds those bytes under that number. Publishing the
// version again, to any channel, must therefore bring the same bytes; it
// then reuses the parts already there, so a release promoted from beta to
// stable uploads nothing.
namespace kelvo::release {

struct SameVersion {
  // Per platform, the files published elsewhere with the very bytes given,
  // vouched for by a trusted key and with every part intact on the site.
  std::map<std::string, std::vector<update::File>> Reuse;
  // Per source file, the SHA-256 (lower-case hex) it was judged by: the
  // bytes written must be those.
  std::map<std::string, std::string> Judged;
};

// Judges `sources` against every channel file of `site` other than
// `channel`'s that names `version`, and against the version's kept copy: a
// platform one of them publishes with other bytes is refused unless
// `replace`, and so is a file that does not read while the version's folder
// exists (whether it names the version is then unknown). Refusals name the
// file. With `replace` nothing is judged or reused. `trusted` are the keys
// whose files may lend their parts.
Result<SameVersion> JudgeAgainstSite(const std::string& site, const std::string& channel, const std::string& version,
                                     const std::vector<PlatformSources>& sources, bool replace,
                                     const update::KeySet& trusted);

}  // namespace kelvo::release
