#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "fs/file_kind_posix.h"
#include "fs/path.h"
#include "fs/tree.h"
#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

// A descriptor shared by a folder's node and the nodes opened below it,
// which remove themselves by name through it.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

// Names are bytes here and stay so: the text shown is the same bytes,
// whether or not they are UTF-8.
EntryName::EntryName(std::string_view text) : native_(text), text_(text) {}

EntryName EntryName::Native(std::string native) {
  EntryName n;
  n.text_ = native;
  n.native_ = std::move(native);
  return n;
}

struct Node::Impl {
  std::shared_ptr<Fd> parent;
  std::string name;
  std::string path;
  // The entry's own descriptor: folders always, regular files opened for
  // their rights; never a link, which is only named.
  std::shared_ptr<Fd> self;
  FileKind kind = FileKind::kMissing;
  int64_t links = 1;
  const TreeHooks* hooks = nullptr;
};

Node::Node() = default;
Node::Node(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

namespace {

// O_NOFOLLOW refuses a link at the name itself, so what the descriptor
// shows is what the name held when it was opened; the status taken through
// the descriptor decides.
Result<std::shared_ptr<Fd>> OpenNoFollow(int parent, const std::string& name, const std::string& shown, bool folder) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (folder ? O_DIRECTORY : O_NONBLOCK);
  int fd;
  do {
    fd = ::openat(parent, name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(LastSysError("open " + shown));
  return std::make_shared<Fd>(fd);
}

Result<Node> OpenAt(std::shared_ptr<Fd> parent, const std::string& name, const std::string& shown, NodeUse use,
                    const TreeHooks* hooks) {
  if (use.create != nullptr && ::mkdirat(parent->fd, name.c_str(), static_cast<mode_t>(use.create->mode.value_or(0750))) != 0 &&
      (errno != EEXIST || use.fresh)) {
    return Fail(LastSysError("mkdir " + shown));
  }
  struct stat st {};
  if (::fstatat(parent->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(LastSysError("open " + shown));
  auto impl = std::make_unique<Node::Impl>();
  impl->parent = std::move(parent);
  impl->name = name;
  impl->path = shown;
  impl->hooks = hooks;
  impl->kind = KindOf(st.st_mode);
  impl->links = static_cast<int64_t>(st.st_nlink);
  const bool folder = impl->kind == FileKind::kDirectory;
  if (folder || (impl->kind == FileKind::kRegular && use.rights)) {
    auto fd = OpenNoFollow(impl->parent->fd, name, shown, folder);
    if (!fd) {
      const auto code = fd.error().sys_code();
      // Swapped between the status and the opening: a link now, or no
      // longer a folder. Whatever is there is taken for what it is now.
      if (!code || (code->value != ELOOP && code->value != ENOTDIR)) return Fail(fd.error());
      if (::fstatat(impl->parent->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(LastSysError("open " + shown));
      }
      impl->kind = KindOf(st.st_mode);
      if (impl->kind == FileKind::kDirectory) impl->kind = FileKind::kOther;
      impl->links = static_cast<int64_t>(st.st_nlink);
    } else {
      if (::fstat((*fd)->fd, &st) != 0) return Fail(LastSysError("stat " + shown));
      impl->kind = KindOf(st.st_mode);
      impl->links = static_cast<int64_t>(st.st_nlink);
      impl->self = std::move(*fd);
    }
  }
  if (impl->kind == FileKind::kDirectory) impl->links = 1;
  if (hooks != nullptr && hooks->ShowsLink && hooks->ShowsLink(shown)) impl->kind = FileKind::kLink;
  return Node(std::move(impl));
}

}  // namespace

Result<Node> Node::Open(const std::string& path, NodeUse use, const TreeHooks* hooks) {
  if (!NamesAnEntry(path)) return Fail(SysError("open " + path, EINVAL));
  const std::string dir = DirName(path);
  const int pfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) return Fail(LastSysError("open " + dir));
  return OpenAt(std::make_shared<Fd>(pfd), BaseName(path), path, use, hooks);
}

Result<Node> Node::Child(const EntryName& name, NodeUse use) const {
  if (!impl_->self || impl_->kind != FileKind::kDirectory) {
    return Fail(SysError("open " + JoinPath(impl_->path, name.text()), ENOTDIR));
  }
  return OpenAt(impl_->self, name.native(), JoinPath(impl_->path, name.text()), use, impl_->hooks);
}

FileKind Node::kind() const { return impl_->kind; }
int64_t Node::links() const { return impl_->links; }
const std::string& Node::path() const { return impl_->path; }

Result<std::vector<EntryName>> Node::Names() const {
  if (!impl_->self || impl_->kind != FileKind::kDirectory) return Fail(SysError("list " + impl_->path, ENOTDIR));
  const int fd = ::dup(impl_->self->fd);
  if (fd < 0) return Fail(LastSysError("list " + impl_->path));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const Error e = LastSysError("list " + impl_->path);
    ::close(fd);
    return Fail(e);
  }
  ::rewinddir(d);
  std::vector<EntryName> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(EntryName::Native(std::move(name)));
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(SysError("list " + impl_->path, err));
  if (impl_->hooks != nullptr && impl_->hooks->Lists) impl_->hooks->Lists(impl_->path, names);
  return names;
}

Status Node::Remove() {
  const int pfd = impl_->parent->fd;
  const char* name = impl_->name.c_str();
  if (impl_->kind == FileKind::kDirectory) {
    impl_->self.reset();
    if (::unlinkat(pfd, name, AT_REMOVEDIR) == 0) return Ok();
    // Emptied through its descriptor and then swapped for something else:
    // that is removed as itself; a folder moved away keeps what it holds.
    if (errno != ENOTDIR) return Fail(LastSysError("remove " + impl_->path));
  }
  if (::unlinkat(pfd, name, 0) != 0) return Fail(LastSysError("remove " + impl_->path));
  return Ok();
}

Status Node::SetRights(const NodeRights& rights) {
  if (!impl_->self) return Fail(SysError("chown " + impl_->path, EBADF));
  const int fd = impl_->self->fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(LastSysError("stat " + impl_->path));
  // The native build has no Administrators group: the entry goes to the
  // user this process runs as, root for an administrator.
  if (::fchown(fd, ::geteuid(), ::getegid()) != 0) return Fail(LastSysError("chown " + impl_->path));
  const mode_t mode = rights.mode ? static_cast<mode_t>(*rights.mode) : (st.st_mode & 0750);
  if (::fchmod(fd, mode) != 0) return Fail(LastSysError("chmod " + impl_->path));
  return Ok();
}

Result<std::string> Node::Owner() const {
  struct stat st {};
  const int r = impl_->self ? ::fstat(impl_->self->fd, &st)
                            : ::fstatat(impl_->parent->fd, impl_->name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (r != 0) return Fail(LastSysError("owner " + impl_->path));
  return std::to_string(st.st_uid);
}

Status Node::MoveTo(const Node& folder, std::string_view name) {
  const std::string shown = JoinPath(folder.impl_->path, name);
  if (!folder.impl_->self || folder.impl_->kind != FileKind::kDirectory) {
    return Fail(SysError("rename " + impl_->path + " " + shown, ENOTDIR));
  }
  const std::string to(name);
  if (::renameat2(impl_->parent->fd, impl_->name.c_str(), folder.impl_->self->fd, to.c_str(), RENAME_NOREPLACE) != 0) {
    return Fail(LastSysError("rename " + impl_->path + " " + shown));
  }
  impl_->parent = folder.impl_->self;
  impl_->name = to;
  impl_->path = shown;
  return Ok();
}

// POSIX has no rights that reach past the permission bits.
RightsPrivileges::RightsPrivileges() = default;
RightsPrivileges::~RightsPrivileges() = default;

}  // namespace kelvo::platform
