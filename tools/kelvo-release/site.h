#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "release/manifest.h"

// The site folder as the publisher sees it: where each file lies, the
// writes that change it and what a simulated run would have changed.
namespace kelvo::release {

// Reads a channel file whole; one larger than the launcher accepts is
// refused with the launcher's message and its real size, unread.
Result<std::string> ReadChannelFile(const std::string& path);

// "<site>/channels/<channel>.json".
std::string ChannelFilePath(const std::string& site, const std::string& channel);
// "v/<version>": the folder of a version's parts, relative to the site.
std::string VersionDir(const std::string& version);
// "<site>/v/<version>/release.json": the channel file that published the
// version last, kept for a rollback. Launchers never read it.
std::string ReleaseCopyPath(const std::string& site, const std::string& version);

// Writes below a site folder. Every file is replaced atomically and left
// readable by everyone (0644), every folder it creates is 0755, whatever the
// umask, so a web server running as another user can serve them. In a dry
// run nothing is written: each write is only recorded.
class SiteWriter {
 public:
  SiteWriter(std::string site, bool dryRun) : site_(std::move(site)), dryRun_(dryRun) {}

  // `path` is below the site folder.
  Status WriteFile(const std::string& path, std::string_view data);
  // Creates the folder of `path` and its missing parents below the site.
  Status MakeParents(const std::string& path);

  bool dryRun() const { return dryRun_; }
  const std::string& site() const { return site_; }
  // The files written (or, in a dry run, that would have been), in order.
  const std::vector<std::string>& written() const { return written_; }

 private:
  std::string site_;
  bool dryRun_;
  std::vector<std::string> written_;
};

// A channel file as found on the site, trusted or not.
struct ChannelOnSite {
  std::string Channel;
  std::string Path;
  std::optional<update::Manifest> Manifest;  // unset when it does not read
  std::string Problem;                       // why it does not read
};

// The manifest a channel file's bytes carry, its signature not verified.
Result<update::Manifest> UnverifiedManifest(std::string_view raw);

// Every channel file of the site, read without verifying its signature (a
// listing needs no keys); channels without a file are left out.
std::vector<ChannelOnSite> ReadChannels(const std::string& site);

// The version folders under "<site>/v", by version, newest first; names
// that are not version folders are left out.
Result<std::vector<std::string>> SiteVersions(const std::string& site);

// The bytes of every regular file below `folder`.
int64_t FolderBytes(const std::string& folder);

}  // namespace kelvo::release
