/*
 * Gives tests a private folder and small file helpers built on standard streams and the platform's
 * path conversions. Errors are recorded with ADD_FAILURE, which doesn't stop the test, so callers
 * go on with an empty path or an empty string.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/random.h"

namespace kelvo::testutil {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const fs::path root = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t r = 0;
    (void)platform::SecureRandom(&r, sizeof r);
    const fs::path candidate = root / ("kelvo-test-" + std::to_string(r));
    std::error_code ec;
    // False both when the name is taken and on an error, so a folder that already exists is never
    // adopted; another random name is tried.
    if (fs::create_directory(candidate, ec)) {
      path_ = platform::FromFsPath(candidate);
      return;
    }
  }
  ADD_FAILURE() << "no temporary folder could be created under " << platform::FromFsPath(root);
}

TempDir::~TempDir() {
  // The path is empty when the constructor found no folder; nothing is removed then.
  if (!path_.empty()) (void)platform::RemoveAll(path_);
}

std::string TempDir::Join(std::string_view name) const { return platform::JoinPath(path_, name); }

void WriteFileOrFail(const std::string& path, std::string_view data) {
  std::ofstream out(platform::ToFsPath(path), std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so the check below also catches a write that fails only at that
  // point.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFileOrFail(const std::string& path) {
  auto text = TryReadFile(path);
  if (!text) ADD_FAILURE() << "cannot read " << path;
  return text.value_or("");
}

std::optional<std::string> TryReadFile(const std::string& path) {
  std::ifstream in(platform::ToFsPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // On an error the iterator equals end, so an unreadable or missing folder lists as empty.
  for (const auto& entry : fs::directory_iterator(platform::ToFsPath(path), ec)) {
    names.push_back(platform::FromFsPath(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) { return platform::Lstat(path).has_value(); }

}  // namespace kelvo::testutil
