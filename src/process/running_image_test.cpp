#include "process/running_image.h"

#include <gtest/gtest.h>

#include "fs/file.h"
#include "process/process.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

std::string ReadAll(File& f) {
  std::string data;
  char buf[65536];
  while (true) {
    Result<size_t> n = f.Read(buf, sizeof buf);
    if (!n) {
      ADD_FAILURE() << n.error().message();
      return data;
    }
    if (*n == 0) return data;
    data.append(buf, *n);
  }
}

// The test program is the running image here. Its bytes come back through
// the handle, and a file with the very same bytes under another name is
// refused: what counts is which file it is, not what it holds.
TEST(RunningImage, OpensTheRunningFileAndRefusesAnyOther) {
  Result<std::string> self = CurrentExecutable();
  ASSERT_TRUE(self) << self.error().message();
  Result<File> image = OpenRunningImage();
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->path(), *self);
  const std::string bytes = ReadAll(*image);
  EXPECT_EQ(bytes, testutil::ReadFileOrFail(*self));

  testutil::TempDir d;
  const std::string copy = d.Join("copia.exe");
  testutil::WriteFileOrFail(copy, bytes);
  Result<File> other = OpenAsRunningImage(copy);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            copy + " não é mais o arquivo do programa em execução (foi trocado depois que ele começou?)");
  EXPECT_TRUE(OpenAsRunningImage(*self).has_value());
}

}  // namespace
}  // namespace kelvo::platform
