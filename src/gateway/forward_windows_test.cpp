#include <gtest/gtest.h>

#include "fs/file.h"
#include "fs/path.h"
#include "gateway/forward.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

// The private root is "cli" in the installation folder, and without that
// folder an elevated command line has an error to show instead of a place
// to run from.
TEST(DefaultPrivateRoot, OnlyInsideAnInstallationFolderThatIsAFolder) {
  testutil::TempDir tmp;
  const testutil::ScopedEnv programFiles("ProgramFiles", tmp.Join("PF"));
  const std::string install = platform::JoinPath(tmp.Join("PF"), "KelvoGateway");
  const auto refusal = [&](const std::string& what) {
    return "a pasta de instalação " + install + " " + what +
           ", e como administrador o lançador só roda o gateway por uma cópia conferida dentro dela (a pasta "
           "versions pode ser alterada pela conta do serviço): instale o lançador (kelvo-gateway-launcher install) "
           "ou rode o comando num prompt sem administrador";
  };

  Result<std::string> root = defaultPrivateRoot();
  ASSERT_FALSE(root) << *root;
  EXPECT_EQ(root.error().message(), refusal("não existe"));

  ASSERT_TRUE(platform::MkdirAll(tmp.Join("PF"), 0755));
  testutil::WriteFileOrFail(install, "não sou pasta");
  root = defaultPrivateRoot();
  ASSERT_FALSE(root) << *root;
  EXPECT_EQ(root.error().message(), refusal("não é uma pasta"));

  ASSERT_TRUE(platform::RemoveAll(install));
  ASSERT_TRUE(platform::MkdirAll(install, 0755));
  root = defaultPrivateRoot();
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(*root, platform::JoinPath(install, "cli"));
  EXPECT_EQ(testutil::ListDir(install), std::vector<std::string>{}) << "asking creates nothing";
}

}  // namespace
}  // namespace kelvo::launcher
