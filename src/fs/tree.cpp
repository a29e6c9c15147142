#include "fs/tree.h"

#include "fs/path.h"
#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

// Empties `dir`, the folder being held by its handle; every entry is opened
// relative to that handle, and a folder only is entered once its own handle
// says that it is one.
Status RemoveEntries(const Node& dir, const TreeHooks* hooks) {
  auto names = dir.Names();
  if (!names) return Fail(names.error());
  if (hooks != nullptr && hooks->Listed) hooks->Listed(dir.path());
  for (const EntryName& name : *names) {
    // Listed and then missing is a failure too: nothing else removes
    // entries from these trees, and an entry moved away while the walk
    // held its folder is not known to be gone.
    auto child = dir.Child(name, NodeUse{.remove = true});
    if (!child) return Fail(child.error());
    if (child->kind() == FileKind::kDirectory) {
      if (auto r = RemoveEntries(*child, hooks); !r) return r;
    }
    if (auto r = child->Remove(); !r) return r;
  }
  return Ok();
}

// Removes the entry `top` opened, with everything below it; one that is
// already gone is fine.
Status RemoveOpened(Result<Node> top, const TreeHooks* hooks) {
  if (!top) return IsNotExist(top.error()) ? Ok() : Fail(top.error());
  if (top->kind() == FileKind::kDirectory) {
    if (auto r = RemoveEntries(*top, hooks); !r) return r;
  }
  if (auto r = top->Remove(); !r && !IsNotExist(r.error())) return r;
  return Ok();
}

}  // namespace

bool NamesAnEntry(const std::string& path) {
  if (path.empty()) return false;
  const std::string name = BaseName(path);
  return name != "." && name != ".." && DirName(path) != CleanPath(path);
}

Status RemoveTree(const std::string& path, const TreeHooks* hooks) {
  // Nothing to remove, as before: an empty path never meant the folder
  // this process runs in.
  if (path.empty()) return Ok();
  return RemoveOpened(Node::Open(path, NodeUse{.remove = true}, hooks), hooks);
}

Status RemoveTreeAt(const Node& dir, std::string_view name, const TreeHooks* hooks) {
  return RemoveOpened(dir.Child(name, NodeUse{.remove = true}), hooks);
}

Status RemoveAll(const std::string& path) { return RemoveTree(path); }

}  // namespace kelvo::platform
