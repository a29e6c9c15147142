#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/tree.h"
#include "setup/install.h"
#include "store/paths.h"

namespace kelvo::svc {

// The SID of a service's virtual account ("NT SERVICE\<name>"), as text:
// S-1-5-80- and the SHA-1 of the upper-cased name in UTF-16LE, read as five
// little-endian 32-bit numbers. It exists before the service is registered.
// The name must be ASCII, as service names here are.
std::string serviceSID(std::string_view name);

// One access entry of a folder of the data tree, inherited by the folders
// and files below it.
struct Access {
  std::string sid;   // SDDL form: "SY", "BA" or an S-1-... text
  uint32_t mask;     // file access rights
  bool inherited;    // comes from the folder above
};

// The rights of one folder of the data tree: the entries of its ACL in
// order, whether inheritance from above is cut (Base only), and the POSIX
// stand-in's permission bits (empty: the entry's bits less group write and
// every bit of others).
struct FolderRights {
  std::vector<Access> entries;
  bool cut = false;
  std::optional<int> mode;
};

// Base: inheritance from above cut; SYSTEM and Administrators full control,
// the service account read and execute when `service` is on.
FolderRights baseRights(bool service);
// A folder of the layout (Config, Logs, Data, Vesk, versions) inside a Base
// of `base`'s rights: modify for the service account when `service` is on,
// then what Base passes down. `mode` is the layout's POSIX mode.
FolderRights layoutRights(const FolderRights& base, bool service, int mode);
// What a folder below `parent` inherits: every entry of the parent, marked
// inherited.
FolderRights inheritedRights(const FolderRights& parent);

// The owner and rights written on an entry: Administrators as owner and
// the entries of `rights` (for a file, only the inherited ones apply, as
// Windows passes them down to files) in SDDL, with the POSIX bits.
platform::NodeRights nodeRights(const FolderRights& rights, bool folder);

// Ok when `n`, opened as `path`, is a folder itself: a link (wrapping
// store::ErrLinkedFolder) or anything else is an error naming `path`.
Status RealFolder(const platform::Node& n, const std::string& path);

// How takeDataTree goes about it; empty fields mean the real thing.
struct DataTreeOptions {
  // The service account keeps its access (install) or loses it (uninstall).
  bool service = true;
  // Missing folders of the layout, Base included, are created with their
  // rights (install); otherwise a missing Base leaves nothing to do.
  bool create = true;
  // One line for each entry removed.
  OutputFn out;
  // What the walk sees (tests mark entries as links).
  const platform::TreeHooks* tree = nullptr;
  // Writes an entry's owner and rights; tests record them where the file
  // system keeps none (Wine).
  std::function<Status(const platform::Node&, const platform::NodeRights&)> setRights;
  // Base held across passes: when it holds a node (opened with `rights`),
  // that is walked and Base is not opened again by path; when empty, it
  // receives Base as the walk opened it, still open. Null: opened here.
  std::optional<platform::Node>* base = nullptr;
};

// Makes the data tree the installation's before anything is written in it,
// walking it top-down through handles that never follow a link:
// - Base or a folder of the layout that is a link (junction, symbolic link,
//   mount point) is refused, and nothing below it is touched;
// - every entry gets Administrators as owner and its whole ACL replaced:
//   SYSTEM and Administrators full control, the service account read and
//   execute on Base and modify in the five layout folders (none when
//   `service` is off), nothing else, inheritance from above Base cut;
// - a link, or a file with another name elsewhere (hard link), below Base
//   is removed as itself, never followed, one line on `out` each.
// Each folder's rights are in place before its entries are read, so no one
// but an administrator (and the service account in its own folders) can
// change what is walked next. Handles that other processes opened before
// stay as Windows granted them.
Status takeDataTree(const store::Paths& p, const DataTreeOptions& o);

// The layout folders of `p` that must be real folders, in walking order:
// Base, then Config, Logs, Data, Vesk and the versions folder.
std::vector<std::string> layoutFolders(const store::Paths& p);

}  // namespace kelvo::svc
