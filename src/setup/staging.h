#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "fs/tree.h"
#include "store/paths.h"

namespace kelvo::svc {

// A folder only administrators reach, made new beside the versions folder
// for a download that moves into versions once verified: the download's
// files are created, written and renamed by path, which is safe only where
// no one else can write (the versions folder is the service account's, and
// an old service may still run). What is left in it goes with the object.
class AdminStaging {
 public:
  // Makes ".preinstall" in Base anew, administrators only from its
  // creation (one an interrupted run left is removed first); Base must be
  // a real folder.
  static Result<AdminStaging> Make(const store::Paths& p);

  AdminStaging(AdminStaging&&) noexcept;
  AdminStaging& operator=(AdminStaging&&) noexcept;
  ~AdminStaging();

  const std::string& path() const;
  // Moves the folder `name` of the staging folder into the versions folder
  // whole, in one rename between the two folders' handles (the same
  // volume); a folder of that name already there is removed first.
  Status MoveIntoVersions(const std::string& name);

  struct Impl;

 private:
  explicit AdminStaging(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The staging folder's name in Base.
inline constexpr const char* kStagingName = ".preinstall";

}  // namespace kelvo::svc
