#pragma once

#include <sys/stat.h>

#include "fs/file.h"

// The portable view of a stat record, shared by the POSIX halves that read
// one (by path, by descriptor, or within a tree walk).
namespace kelvo::platform {

inline FileKind KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return FileKind::kLink;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISREG(mode)) return FileKind::kRegular;
  return FileKind::kOther;
}

inline FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.size = static_cast<int64_t>(st.st_size);
  info.kind = KindOf(st.st_mode);
  return info;
}

}  // namespace kelvo::platform
