/*
 * Maps channels and versions to their places in the site folder, reads what lies there and makes
 * the writes that change it. Channel files are read under a size limit and then parsed without
 * judging their signature, which callers that need trust must do themselves. Writes go through
 * SiteWriter, which first creates the missing folders with fixed rights and then replaces the
 * file; a dry run takes the same path but stops before touching the disk. The listing functions
 * report what they find by version or by channel.
 */
#include "site.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/base64.h"
#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "release/envelope.h"
#include "release/version.h"
#include "store/atomic_file.h"

namespace kelvo::release {
namespace {

namespace fs = std::filesystem;

// Sets the rights again after creating the folder because the umask cuts the mode given to mkdir:
// with umask 077, 0755 would end as 0700 and another user's web server could not enter.
Status makeServedFolder(const std::string& path) {
  if (Status st = platform::MkdirAll(path, 0755); !st) return st;
  std::error_code ec;
  fs::permissions(platform::ToFsPath(path), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec,
                  ec);
  if (ec) return Fail(platform::SysError("chmod " + path, ec));
  return Ok();
}

}  // namespace

Result<std::string> ReadChannelFile(const std::string& path) {
  Result<platform::File> f = platform::File::Open(path, platform::OpenMode::kRead);
  if (!f) return Fail(f.error());
  Result<int64_t> size = f->Size();
  if (!size) return Fail(size.error());
  // Checked before the buffer is allocated, so a huge file costs no memory. A file of exactly the
  // maximum is accepted.
  if (*size > update::kMaxChannelFileBytes) {
    return Fail(update::invalidf("arquivo do canal com %d bytes (máximo %d)", *size, update::kMaxChannelFileBytes));
  }
  std::string data(static_cast<size_t>(*size), '\0');
  size_t used = 0;
  // One read may return less than asked, so reading goes on until the buffer is full or the file
  // ends. If a 500-byte file shrinks to 300 meanwhile, the result is cut to 300 bytes rather than
  // padded with zeros.
  while (used < data.size()) {
    Result<size_t> n = f->Read(data.data() + used, data.size() - used);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    used += *n;
  }
  data.resize(used);
  return data;
}

std::string ChannelFilePath(const std::string& site, const std::string& channel) {
  return platform::JoinPath(site, "channels", channel + ".json");
}

std::string VersionDir(const std::string& version) { return "v/" + version; }

std::string ReleaseCopyPath(const std::string& site, const std::string& version) {
  return platform::JoinPath(site, VersionDir(version), "release.json");
}

Status SiteWriter::MakeParents(const std::string& path) {
  // Only the folders made here get their rights set: the site folder's
  // owner may have chosen others for what already exists.
  std::vector<std::string> missing;
  // Climbs from the file's folder to the first one that exists, collecting the missing ones
  // deepest first.
  for (std::string dir = platform::DirName(path); !platform::Lstat(dir).has_value();
       dir = platform::DirName(dir)) {
    missing.push_back(dir);
    // At a root DirName returns its own argument, so without this stop the climb would never end.
    if (platform::DirName(dir) == dir) break;
  }
  if (dryRun_) return Ok();
  // Goes from the shallowest folder down so that each is created, and gets its rights, by its own
  // call. For "v/1.2.0/release.json" in a site without "v", `missing` holds "v/1.2.0" then "v",
  // and "v" is made first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (Status st = makeServedFolder(*it); !st) return st;
  }
  return Ok();
}

Status SiteWriter::WriteFile(const std::string& path, std::string_view data) {
  if (Status st = MakeParents(path); !st) return st;
  // Recorded before the dry-run return, so a simulated run lists the same paths as a real one.
  written_.push_back(path);
  if (dryRun_) return Ok();
  return store::WriteFileAtomic(path, data, 0644);
}

// Unwraps in three steps: envelope, Base64 payload, manifest. The first step that fails gives the
// error returned.
Result<update::Manifest> UnverifiedManifest(std::string_view raw) {
  Result<update::Envelope> env = update::ParseEnvelope(raw);
  Result<std::string> payload = env ? Base64Decode(env->Payload) : Fail(env.error());
  return payload ? update::ParseManifest(*payload) : Fail(payload.error());
}

std::vector<ChannelOnSite> ReadChannels(const std::string& site) {
  std::vector<ChannelOnSite> out;
  for (const std::string& channel : update::Channels) {
    ChannelOnSite c{channel, ChannelFilePath(site, channel), std::nullopt, ""};
    if (!platform::Lstat(c.Path).has_value()) continue;
    Result<std::string> raw = ReadChannelFile(c.Path);
    Result<update::Manifest> m = raw ? UnverifiedManifest(*raw) : Fail(raw.error());
    if (m) {
      c.Manifest = std::move(*m);
    } else {
      // A file that does not read still gets an entry, with the reason, so one bad channel does
      // not hide the others.
      c.Problem = m.error().message();
    }
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<std::string>> SiteVersions(const std::string& site) {
  std::vector<std::string> versions;
  const std::string root = platform::JoinPath(site, "v");
  std::error_code ec;
  // A site without a "v" folder yet has no versions, which is not an error.
  if (!fs::exists(platform::ToFsPath(root), ec)) return versions;
  // The error_code forms keep filesystem errors from throwing; a failed step ends the loop and is
  // reported after it.
  for (fs::directory_iterator it(platform::ToFsPath(root), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::FromFsPath(it->path().filename());
    // is_directory follows links, so a link to a folder needs the separate test to be left out.
    if (it->is_directory(ec) && !it->is_symlink(ec) && update::ValidVersionDir(name)) versions.push_back(name);
  }
  if (ec) return Fail(platform::SysError(root, ec));
  std::sort(versions.begin(), versions.end(),
            [](const std::string& a, const std::string& b) { return update::CompareVersions(a, b) > 0; });
  return versions;
}

// A best-effort sum: an error while walking ends it and the total so far is returned, so a folder
// that cannot be opened gives 0.
int64_t FolderBytes(const std::string& folder) {
  int64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(platform::ToFsPath(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += static_cast<int64_t>(it->file_size(ec));
  }
  return total;
}

}  // namespace kelvo::release
