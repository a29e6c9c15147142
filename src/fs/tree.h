#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/file.h"

namespace kelvo::platform {

// An entry's name as its folder lists it, which is what opens it again: on
// Windows the UTF-16 units, which need not be valid UTF-16 (an unpaired
// surrogate has no UTF-8 form), on POSIX the bytes. text() is the name in
// UTF-8, for messages and for comparing with names the program knows;
// where the listed name has no UTF-8 form it shows U+FFFD, and opening by
// the text would reach another entry or none.
class EntryName {
 public:
  EntryName() = default;
  // A name the program knows, in UTF-8.
  EntryName(std::string_view text);
  EntryName(const std::string& text) : EntryName(std::string_view(text)) {}
  EntryName(const char* text) : EntryName(std::string_view(text)) {}
  // A name in the platform's own form (Windows: the UTF-16 units, two
  // bytes each in memory order), as a listing gives it.
  static EntryName Native(std::string native);

  const std::string& text() const { return text_; }
  const std::string& native() const { return native_; }
  bool operator==(const EntryName& o) const { return native_ == o.native_; }

 private:
  std::string native_;
  std::string text_;
};

// What a walk sees; every field left empty means the file system itself.
// Tests fill them in where the file system under test cannot show a link
// (Wine keeps no reparse points) or to act between two steps of a walk.
struct TreeHooks {
  // True: the entry at this path is reported as a link, whatever it is.
  std::function<bool(const std::string& path)> ShowsLink;
  // Called with a folder's path once its entries have been read and before
  // any of them is opened.
  std::function<void(const std::string& folder)> Listed;
  // Called with a folder's names as they were read, which it may change:
  // a test shows a name the file system under test cannot hold (Wine keeps
  // no unpaired surrogate in a name).
  std::function<void(const std::string& folder, std::vector<EntryName>& names)> Lists;
};

// The rights one entry gets: a security descriptor in SDDL where the
// platform has them (Windows), permission bits where it has those. `mode`
// empty keeps the entry's bits less group write and every bit of others.
struct NodeRights {
  std::string sddl;
  std::optional<int> mode;
};

// What an opening is for, which decides the access asked for.
struct NodeUse {
  // Read and replace owner and rights.
  bool rights = false;
  // Remove the entry itself.
  bool remove = false;
  // Create a missing folder with these rights; the entry then is a folder.
  const NodeRights* create = nullptr;
  // With `create`: the folder must be made by this opening, so that no one
  // else has ever held it; an entry already at the name is an error that
  // IsExist recognises.
  bool fresh = false;
};

// One entry opened by handle without following a link at its own name: a
// symbolic link, junction or mount point is opened as itself and reported as
// kLink (on Windows any reparse point; on POSIX the link is not opened, only
// named). Entries below are opened relative to this handle, so a folder
// swapped for a link on the way is never entered, and no path is resolved
// again once the walk has begun.
class Node {
 public:
  Node();
  Node(Node&&) noexcept;
  Node& operator=(Node&&) noexcept;
  ~Node();

  // Opens the last element of `path` relative to its parent folder, which
  // is reached by path (the caller trusts the folders above). A missing
  // entry is an error that IsNotExist recognises; a path whose last element
  // names no entry (NamesAnEntry) is refused.
  static Result<Node> Open(const std::string& path, NodeUse use, const TreeHooks* hooks = nullptr);
  // Opens the entry `name` of this folder, by this folder's handle. A name
  // from Names() opens the entry listed under it.
  Result<Node> Child(const EntryName& name, NodeUse use) const;

  FileKind kind() const;
  // The number of names the entry has (hard links); 1 for folders and links.
  int64_t links() const;
  const std::string& path() const;

  // The names in this folder as listed, without "." and "..".
  Result<std::vector<EntryName>> Names() const;
  // Removes the entry itself, never what a link points to; a folder must be
  // empty. The entry must have been opened with `remove`.
  Status Remove();
  // Gives the entry its owner and rights (see NodeRights); opened with
  // `rights`. Windows writes the descriptor on the handle as it is: no
  // inheritance is computed and nothing below is visited.
  Status SetRights(const NodeRights& rights);
  // The entry's owner as the platform names it, read from the handle: a SID
  // in text form ("S-1-5-32-544") on Windows, the decimal user id on POSIX.
  // Opened with `rights`.
  Result<std::string> Owner() const;
  // Moves the entry into `folder` (on the same volume) as `name`, both
  // reached through their handles; an entry already at that name is never
  // replaced (an error that IsExist recognises). Opened with `remove`; the
  // node then names its new place.
  Status MoveTo(const Node& folder, std::string_view name);

  // The platform's state of an opened entry.
  struct Impl;
  explicit Node(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// True when the path's last element names an entry inside a folder: not
// empty, ".", ".." or a root, which Node::Open refuses.
bool NamesAnEntry(const std::string& path);

// Removes `path` with everything below it. The walk never follows a link:
// a link is removed as a link, and each folder is checked through the
// handle it is listed and emptied by. A missing path is fine; an entry that
// was listed and then cannot be opened or removed, even as missing, fails
// the walk with its name, as nothing else removes entries from the trees
// this serves.
Status RemoveTree(const std::string& path, const TreeHooks* hooks = nullptr);
// RemoveTree for the entry `name` of the folder `dir`, opened by `dir`'s
// handle: nothing is reached by path.
Status RemoveTreeAt(const Node& dir, std::string_view name, const TreeHooks* hooks = nullptr);

// Lets this process open any entry for reading and replacing owner and
// rights whatever its rights say, while the object lives: on Windows the
// backup, restore and take-ownership privileges of an administrator's token
// (a token without them keeps its ordinary access); nothing elsewhere.
class RightsPrivileges {
 public:
  RightsPrivileges();
  ~RightsPrivileges();
  RightsPrivileges(const RightsPrivileges&) = delete;
  RightsPrivileges& operator=(const RightsPrivileges&) = delete;

 private:
  std::string saved_;
};

}  // namespace kelvo::platform
