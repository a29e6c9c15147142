#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli.h"
#include "release/manifest.h"

// Checking that every part a channel file names is on the site as signed,
// before a release is announced and before a rollback relies on it.
namespace kelvo::release {

// What was found at one part's place: its bytes' count and SHA-256 (lower
// case hex), or the error of reading it (missing, too long, no answer).
struct PartFound {
  int64_t Size = 0;
  std::string SHA256;
};
using PartReader = std::function<Result<PartFound>(const update::Part& part)>;

// One bad part: where it is (file or address) and what is wrong with it.
struct BadPart {
  std::string Where;
  std::string Problem;
};

// Checks every part of every platform of `m` with `read`; `where` turns a
// part's path into the file or address shown. Reads are bounded by each
// part's size, so an oversized part is found without being read whole.
struct PartsReport {
  int Checked = 0;
  int64_t Bytes = 0;
  std::vector<BadPart> Bad;
};
PartsReport CheckParts(const update::Manifest& m, const PartReader& read,
                       const std::function<std::string(const std::string&)>& where);

// Reads parts from a site folder.
PartReader FolderParts(const std::string& site);

// The lines "verify" and "verify-site" print about a release: version,
// every platform with its files and sizes, the rollout and the expiry.
std::string DescribeRelease(const update::Manifest& m);

// "verify-site (--site FOLDER | --url ADDRESS) --channel C --key KEYID=BASE64...":
// the channel file as a launcher judges it, then every part. Exit 1 when
// anything is bad.
int RunVerifySite(const std::vector<std::string>& args, ToolOutput* io);

}  // namespace kelvo::release
