/*
 * Takes over the data tree from the top down: the layout is checked for links, Base gets its
 * rights, then each layout folder and what it holds, and last whatever else lies in Base. Rights
 * start as a FolderRights list, are passed down a level by inheritedRights and become an SDDL
 * string plus mode in nodeRights, which Walk writes through an open node. A folder is given its
 * rights before its names are read, and that order must stay. The first failure ends the pass, and
 * entries already handled keep their new rights.
 */
#include "setup/data_tree.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/format.h"
#include "base/strings.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "svc/svc.h"
#include "trust/crypto_gcrypt.h"

namespace kelvo::svc {
namespace {

using platform::EntryName;
using platform::FileKind;
using platform::Node;
using platform::NodeUse;

constexpr uint32_t kFullControl = 0x1f01ff;  // icacls F
constexpr uint32_t kReadExecute = 0x1200a9;  // icacls RX
constexpr uint32_t kModify = 0x1301bf;       // icacls M

// Windows compares names without regard to case: "Config" is the layout's
// "config" there.
bool SameName(std::string_view a, std::string_view b) {
  return platform::WindowsPaths() ? EqualFoldAscii(a, b) : a == b;
}

// Entries that do not stay below Base: links, which a later walk (the
// rights tools' own, a delete) might follow, files with a second name,
// whose rights would change wherever that name lives, and devices, pipes
// or sockets.
bool Stray(const Node& n) {
  return n.kind() == FileKind::kLink || n.kind() == FileKind::kOther ||
         (n.kind() == FileKind::kRegular && n.links() > 1);
}

// Only a linked folder gains the advice to delete the link; other errors pass unchanged. %w keeps
// the cause, so callers can still test for ErrLinkedFolder.
Error Refused(const Error& e) {
  if (!e.Is(store::ErrLinkedFolder)) return e;
  return Errorf("%w: a instalação não grava através de links; apague o link e rode a instalação de novo", e);
}

// Carries the options through the recursion: Entries lists a folder, Entry deals with one name and
// calls Entries again for a subfolder. It keeps a reference to the options, so they must outlive
// it.
class Walk {
 public:
  explicit Walk(const DataTreeOptions& o) : o_(o) {}

  // A setRights given in the options replaces the real write entirely, so the node itself is then
  // left as it was.
  Status Apply(Node& n, const FolderRights& rights, bool folder) const {
    const platform::NodeRights r = nodeRights(rights, folder);
    auto done = o_.setRights ? o_.setRights(n, r) : n.SetRights(r);
    if (!done) return Fail(Errorf("falha ao proteger %s: %w", n.path(), done.error()));
    return Ok();
  }

  // Every entry of `dir` but those named in `skip`, whose rights are
  // `rights`, once `dir` itself has its own.
  Status Entries(Node& dir, const FolderRights& rights, const std::vector<std::string>& skip = {}) const {
    auto names = dir.Names();
    if (!names) return Fail(Errorf("falha ao proteger %s: %w", dir.path(), names.error()));
    // Runs between the listing and the first open, the gap in which a name can come to mean
    // something else.
    if (o_.tree != nullptr && o_.tree->Listed) o_.tree->Listed(dir.path());
    for (const EntryName& name : *names) {
      if (std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return SameName(s, name.text()); })) {
        continue;
      }
      if (auto r = Entry(dir, name, rights); !r) return r;
    }
    return Ok();
  }

 private:
  // A listed entry that cannot be opened, even as missing, fails the
  // takeover: what is not known to be gone may still be there.
  Status Entry(Node& parent, const EntryName& name, const FolderRights& parentRights) const {
    auto child = parent.Child(name, NodeUse{.rights = true});
    if (!child) {
      return Fail(Errorf("falha ao proteger %s: %w", platform::JoinPath(parent.path(), name.text()), child.error()));
    }
    // Tested before Apply, so no rights are written to a link's target or to a file that is also
    // reachable under another name.
    if (Stray(*child)) return Remove(parent, name);
    // The inherited copy has no mode and no cut, so below a layout folder the layout's own mode no
    // longer applies. From the second level down the copies stay the same.
    const FolderRights mine = inheritedRights(parentRights);
    const bool folder = child->kind() == FileKind::kDirectory;
    if (auto r = Apply(*child, mine, folder); !r) return r;
    return folder ? Entries(*child, mine) : Ok();
  }

  // Opened again for removal: the name's entry goes as itself, whatever it
  // holds by then, never what a link points to.
  Status Remove(Node& parent, const EntryName& name) const {
    const std::string path = platform::JoinPath(parent.path(), name.text());
    auto gone = parent.Child(name, NodeUse{.remove = true});
    if (!gone) return Fail(Errorf("falha ao proteger %s: %w", path, gone.error()));
    if (auto r = gone->Remove(); !r) return Fail(Errorf("falha ao proteger %s: %w", path, r.error()));
    if (o_.out) o_.out(Sprintf("Removido %s (links não ficam na pasta de dados).\n", path));
    return Ok();
  }

  const DataTreeOptions& o_;
};

// Holds a reference to the path, so the Paths and the versions string must live as long as the
// array.
struct LayoutFolder {
  const std::string& path;
  int mode;
};

}  // namespace

// A zero byte after each character gives UTF-16LE for ASCII: "ab" is hashed as the bytes 41 00 42
// 00. The 20-byte digest then yields five numbers after the 80.
std::string serviceSID(std::string_view name) {
  std::string utf16;
  for (const char c : name) {
    utf16 += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    utf16 += '\0';
  }
  update::InitGcrypt();
  std::array<unsigned char, 20> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), utf16.data(), utf16.size());
  std::string sid = "S-1-5-80";
  for (size_t i = 0; i < digest.size(); i += 4) {
    // The lowest byte comes first: 01 02 00 00 gives 1 + 2 * 256 = 513. The casts to uint32_t come
    // before the shifts so that a high byte never lands in the sign bit of an int.
    const uint32_t part = static_cast<uint32_t>(digest[i]) | static_cast<uint32_t>(digest[i + 1]) << 8 |
                          static_cast<uint32_t>(digest[i + 2]) << 16 | static_cast<uint32_t>(digest[i + 3]) << 24;
    sid += "-" + std::to_string(part);
  }
  return sid;
}

FolderRights baseRights(bool service) {
  FolderRights r{.entries = {{"SY", kFullControl, false}, {"BA", kFullControl, false}}, .cut = true, .mode = 0750};
  if (service) r.entries.push_back({serviceSID(kServiceName), kReadExecute, false});
  return r;
}

// The service's own entry goes ahead of the inherited ones, the order Windows expects in an ACL.
// The service therefore appears twice, with modify from here and read and execute from Base.
FolderRights layoutRights(const FolderRights& base, bool service, int mode) {
  FolderRights r{.mode = mode};
  if (service) r.entries.push_back({serviceSID(kServiceName), kModify, false});
  for (const Access& a : inheritedRights(base).entries) r.entries.push_back(a);
  return r;
}

FolderRights inheritedRights(const FolderRights& parent) {
  FolderRights r;
  for (Access a : parent.entries) {
    a.inherited = true;
    r.entries.push_back(std::move(a));
  }
  return r;
}

Status RealFolder(const Node& n, const std::string& path) {
  if (n.kind() == FileKind::kLink) return Fail(Errorf("a pasta %s %w", path, store::ErrLinkedFolder));
  if (n.kind() != FileKind::kDirectory) return Fail(Error::New(Sprintf("%s não é uma pasta", path)));
  return Ok();
}

// For baseRights(false) and a folder this gives
// O:BAD:PAI(A;OICI;0x1f01ff;;;SY)(A;OICI;0x1f01ff;;;BA). P cuts inheritance from above, OICI
// passes an entry on to files and folders, and ID marks it as inherited.
platform::NodeRights nodeRights(const FolderRights& rights, bool folder) {
  std::string sddl = "O:BAD:";
  if (rights.cut) sddl += "P";
  sddl += "AI";
  for (const Access& a : rights.entries) {
    // Rights for a file must therefore go through inheritedRights first; Base's own list would
    // leave a file with no entries.
    if (!folder && !a.inherited) continue;
    std::string flags = folder ? "OICI" : "";
    if (a.inherited) flags += "ID";
    sddl += Sprintf("(A;%s;0x%x;;;%s)", flags, a.mask, a.sid);
  }
  return platform::NodeRights{.sddl = sddl, .mode = rights.mode};
}

std::vector<std::string> layoutFolders(const store::Paths& p) {
  return {p.Base, p.Config, p.Logs, p.Data, p.Vesk, store::VersionsDir(p)};
}

Status takeDataTree(const store::Paths& p, const DataTreeOptions& o) {
  // Held until the function returns, so it covers the whole walk.
  const platform::RightsPrivileges privileges;
  // A link already in the layout is refused before anything changes; the
  // walk checks each folder again by the handle it works through.
  if (auto r = store::CheckRealFolders(layoutFolders(p), o.tree); !r) return Fail(Refused(r.error()));
  const Walk walk(o);
  const FolderRights base = baseRights(o.service);
  const platform::NodeRights baseNode = nodeRights(base, true);
  // Only the parent is made here. Base itself is created below with baseNode, so that it has its
  // rights from the start.
  if (o.create) {
    if (auto r = platform::MkdirAll(platform::DirName(p.Base), 0755); !r) {
      return Fail(Errorf("falha ao criar %s: %w", p.Base, r.error()));
    }
  }
  std::optional<Node> own;
  std::optional<Node>& top = o.base != nullptr ? *o.base : own;
  // A Base handed over by the caller skips the open but still goes through the folder check and
  // Apply below.
  if (!top) {
    auto opened = Node::Open(p.Base, NodeUse{.rights = true, .create = o.create ? &baseNode : nullptr}, o.tree);
    if (!opened) {
      if (!o.create && platform::IsNotExist(opened.error())) return Ok();
      return Fail(Errorf("falha ao proteger %s: %w", p.Base, opened.error()));
    }
    top = std::move(*opened);
  }
  if (auto r = RealFolder(*top, p.Base); !r) return Fail(Refused(r.error()));
  // Needed even after a create, since Base may have existed already with other rights.
  if (auto r = walk.Apply(*top, base, true); !r) return r;

  const std::string versions = store::VersionsDir(p);
  const LayoutFolder layout[] = {{p.Config, 0700}, {p.Logs, 0750}, {p.Data, 0750}, {p.Vesk, 0700}, {versions, 0750}};
  std::vector<std::string> names;
  for (const LayoutFolder& f : layout) {
    if (f.path.empty()) continue;
    const std::string name = platform::BaseName(f.path);
    // Requires a direct child, because the folder is opened by its last name only. With Base /a,
    // the path /a/b/c has the name c, and /a/c differs from /a/b/c, so it is an error.
    if (platform::JoinPath(p.Base, name) != platform::CleanPath(f.path)) {
      return Fail(Error::New(Sprintf("%s não está dentro de %s", f.path, p.Base)));
    }
    // Recorded before the open, so the name is skipped in the last step whether or not the folder
    // exists.
    names.push_back(name);
    const FolderRights rights = layoutRights(base, o.service, f.mode);
    const platform::NodeRights node = nodeRights(rights, true);
    auto dir = top->Child(name, NodeUse{.rights = true, .create = o.create ? &node : nullptr});
    if (!dir) {
      if (!o.create && platform::IsNotExist(dir.error())) continue;
      return Fail(Errorf("falha ao proteger %s: %w", f.path, dir.error()));
    }
    if (auto r = RealFolder(*dir, f.path); !r) return Fail(Refused(r.error()));
    if (auto r = walk.Apply(*dir, rights, true); !r) return r;
    if (auto r = walk.Entries(*dir, rights); !r) return r;
  }
  // Without the skip list this would visit the layout folders again and replace their rights with
  // those inherited from Base, losing the service's modify entry.
  return walk.Entries(*top, base, names);
}

}  // namespace kelvo::svc
