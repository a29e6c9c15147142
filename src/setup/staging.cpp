/*
 * Keeps a folder in Base for preparing a version and moves finished versions from it into the
 * versions folder. Make opens Base and clears what an earlier run left before creating the folder;
 * the handles it opens stay in Impl, and later steps start from them rather than from full paths.
 * The destructor removes the folder with whatever was not moved.
 */
#include "setup/staging.h"

#include "fs/file.h"
#include "fs/path.h"
#include "setup/data_tree.h"

namespace kelvo::svc {

using platform::Node;
using platform::NodeUse;

// Only the last part of the versions path is kept, because that folder is opened as a child of
// base at each move.
struct AdminStaging::Impl {
  Node base;
  Node staging;
  std::string versionsName;
};

AdminStaging::AdminStaging(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AdminStaging::AdminStaging(AdminStaging&&) noexcept = default;
AdminStaging& AdminStaging::operator=(AdminStaging&&) noexcept = default;

AdminStaging::~AdminStaging() {
  // A moved-from object has no Impl and must leave the folder to its new owner.
  if (impl_ == nullptr) return;
  (void)platform::RemoveTreeAt(impl_->base, kStagingName);
}

Result<AdminStaging> AdminStaging::Make(const store::Paths& p) {
  auto base = Node::Open(p.Base, NodeUse{});
  if (!base) return Fail(base.error());
  if (auto r = RealFolder(*base, base->path()); !r) return Fail(r.error());
  if (auto r = platform::RemoveTreeAt(*base, kStagingName); !r) return Fail(r.error());
  // Protected, so that nothing Base passes down (the service account's
  // reading, once granted) reaches it.
  const FolderRights admins{.entries = baseRights(false).entries, .cut = true, .mode = 0700};
  const platform::NodeRights rights = nodeRights(admins, true);
  auto staging = base->Child(kStagingName, NodeUse{.create = &rights, .fresh = true});
  if (!staging) return Fail(staging.error());
  auto impl = std::make_unique<Impl>();
  impl->base = std::move(*base);
  impl->staging = std::move(*staging);
  impl->versionsName = platform::BaseName(store::VersionsDir(p));
  return AdminStaging(std::move(impl));
}

const std::string& AdminStaging::path() const { return impl_->staging.path(); }

Status AdminStaging::MoveIntoVersions(const std::string& name) {
  auto versions = impl_->base.Child(impl_->versionsName, NodeUse{});
  if (!versions) return Fail(versions.error());
  if (auto r = RealFolder(*versions, versions->path()); !r) return r;
  // Opened with the right to remove, which a rename of the folder itself needs.
  auto staged = impl_->staging.Child(name, NodeUse{.remove = true});
  if (!staged) return Fail(staged.error());
  if (auto r = RealFolder(*staged, staged->path()); !r) return r;
  // Comes after the staged folder is opened and checked, so a wrong name fails while the existing
  // version is still there.
  if (auto r = platform::RemoveTreeAt(*versions, name); !r) return r;
  return staged->MoveTo(*versions, name);
}

}  // namespace kelvo::svc
