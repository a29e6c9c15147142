#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::testutil {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes. Paths are UTF-8.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The folder joined with a relative name.
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

// Test-side file helpers; they fail the current test on error.
void WriteFileOrFail(const std::string& path, std::string_view data);
std::string ReadFileOrFail(const std::string& path);
// The file's content, or nullopt when it cannot be read (for files another
// process is about to write).
std::optional<std::string> TryReadFile(const std::string& path);
// The names of a folder's entries, sorted.
std::vector<std::string> ListDir(const std::string& path);
// Whether anything stands at `path`, a link included (never followed).
bool Exists(const std::string& path);

}  // namespace kelvo::testutil
