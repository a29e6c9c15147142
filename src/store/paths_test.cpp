/*
 * Checks how the base folder is chosen, how the layout is spelled beneath it and how its folders
 * are created. The tests of the choice replace environment variables through scoped guards, while
 * the tests of creation work on real folders inside a temporary one.
 */
#include "store/paths.h"

#include <gtest/gtest.h>

#include <optional>

#include "fs/file.h"
#include "fs/path.h"
#include "platform/known_folder.h"
#include "store/atomic_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kelvo::store {
namespace {

using platform::JoinPath;
using testutil::ListDir;
using testutil::ScopedEnv;
using testutil::TempDir;

// Lstat describes the entry itself, so a link to a folder does not count as one; a missing path
// gives false.
bool IsDir(const std::string& path) {
  auto info = platform::Lstat(path);
  return info && info->kind == platform::FileKind::kDirectory;
}

TEST(DefaultPaths, KelvoGatewayHomeOrElseTheMachinesLayout) {
  using Opt = std::optional<std::string>;
  // Built from the platform's own answer, so the test holds wherever this machine keeps its
  // program data.
  const std::string machine = JoinPath(platform::ProgramDataFolder(), "KelvoGateway");
  struct Case {
    Opt home;
    std::string base;
    bool machine;
  };
  const Case cases[] = {
      {"/srv/kelvo", "/srv/kelvo", false},
      {" com espaço ", " com espaço ", false},  // taken as is, not trimmed
      {"", machine, true},
      {std::nullopt, machine, true},
  };
  // Three answers must agree in each case: the base that DefaultPaths picks, whether an override
  // is reported, and whether the layout counts as the machine's. An empty variable must behave
  // exactly like an unset one.
  for (const Case& c : cases) {
    ScopedEnv home("KELVO_GATEWAY_HOME", c.home);
    const Paths p = DefaultPaths();
    EXPECT_EQ(p.Base, c.base) << c.home.value_or("(unset)");
    EXPECT_EQ(p.Config, JoinPath(c.base, "config"));
    EXPECT_EQ(p.Vesk, JoinPath(c.base, "vesk"));
    EXPECT_EQ(HomeOverride().has_value(), !c.machine);
    EXPECT_EQ(IsMachineLayout(p), c.machine);
  }
  EXPECT_EQ(MachinePaths().Base, machine);
}

// The machine's folder is the known folder where there is one (Windows),
// whatever a process's environment says; the variable and then the fixed
// folder stand in only when it cannot be read, and on POSIX.
TEST(ProgramDataFolder, KnownFolderThenTheVariableThenTheFixedFolder) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt known, env;
    std::string folder;
  };
  // An empty value counts as missing at either level: an empty known folder yields to "D:\\Dados",
  // and an empty variable yields to the fixed "C:\\ProgramData".
  const Case cases[] = {
      {"C:\\ProgramData", "C:\\users\\Public", "C:\\ProgramData"},
      {"E:\\Dados", std::nullopt, "E:\\Dados"},
      {std::nullopt, "D:\\Dados", "D:\\Dados"},
      {"", "D:\\Dados", "D:\\Dados"},
      {std::nullopt, "", "C:\\ProgramData"},
      {std::nullopt, std::nullopt, "C:\\ProgramData"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ProgramDataFrom(c.known, c.env), c.folder) << c.known.value_or("(none)");
  }
  const ScopedEnv pd("ProgramData", "D:\\Outra");
  // The known folder depends on the machine, so the expected value is composed from it; where
  // there is none, the result is the variable's "D:\\Outra".
  EXPECT_EQ(platform::ProgramDataFolder(), platform::ProgramDataFrom(platform::KnownProgramData(), "D:\\Outra"));
}

TEST(PathsAt, FoldersAndFiles) {
  const std::string sep(1, platform::PathSeparator());
  // The trailing separator is deliberate: joining must not double it, so "/kelvo/" gives
  // "/kelvo/config", while Base itself keeps its final slash.
  const std::string base = platform::WindowsPaths() ? "C:\\Kelvo\\" : "/kelvo/";
  const std::string clean = base.substr(0, base.size() - 1);
  const Paths p = PathsAt(base);
  EXPECT_EQ(p.Base, base) << "Base keeps the text unchanged";
  EXPECT_EQ(p.Config, clean + sep + "config");
  EXPECT_EQ(p.Logs, clean + sep + "logs");
  EXPECT_EQ(p.Data, clean + sep + "data");
  EXPECT_EQ(p.Vesk, clean + sep + "vesk");
  EXPECT_EQ(VersionsDir(p), clean + sep + "versions");
  EXPECT_EQ(LauncherStatusFile(p), clean + sep + "data" + sep + "launcher.json");
  EXPECT_EQ(UpdateRequestFile(p), clean + sep + "data" + sep + "update.request");
  EXPECT_EQ(UIAddrFile(p), clean + sep + "config" + sep + "ui.addr");
}

TEST(EnsureDirs, CreatesTheLayoutWithParents) {
  TempDir tmp;
  // Accented names must reach the file system as they are (on Windows,
  // through the wide API rather than the ANSI code page).
  const std::string base = tmp.Join(JoinPath("Program Data", "Lançador"));
  const Paths p = PathsAt(base);
  ASSERT_TRUE(EnsureDirs(p));
  EXPECT_EQ(ListDir(tmp.Join("Program Data")), std::vector<std::string>{"Lançador"});
  // The versions folder is not among them: EnsureDirs does not make it, and UpdateSettings creates
  // it when needed.
  EXPECT_EQ(ListDir(base), (std::vector<std::string>{"config", "data", "logs", "vesk"}));
  ASSERT_TRUE(EnsureDirs(p)) << "existing folders are fine";

  // Writes and reads a file below the accented folder, so the derived path is proven usable and
  // not just listed.
  ASSERT_TRUE(WriteFileAtomic(UpdateRequestFile(p), "1\n"));
  EXPECT_EQ(testutil::ReadFileOrFail(UpdateRequestFile(p)), "1\n");
}

TEST(EnsureDirs, SkipsEmptyPaths) {
  TempDir tmp;
  Paths p = PathsAt(tmp.Join("base"));
  // An empty path in the middle of the layout must be passed over without stopping the folders
  // after it, Data and Vesk.
  p.Logs.clear();
  ASSERT_TRUE(EnsureDirs(p));
  EXPECT_EQ(ListDir(p.Base), (std::vector<std::string>{"config", "data", "vesk"}));
}

TEST(EnsureDirs, StopsAtTheFirstFailure) {
  TempDir tmp;
  const Paths p = PathsAt(tmp.Join("base"));
  // Config cannot be created where a file of that name is in the way.
  ASSERT_TRUE(platform::MkdirAll(p.Base, 0750));
  // Base already exists, so the first step succeeds and the second fails on this file. Logs, Data
  // and Vesk come later in the order and must not be attempted.
  testutil::WriteFileOrFail(p.Config, "não é pasta");
  auto st = EnsureDirs(p);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find(p.Config), std::string::npos) << st.error().message();
  EXPECT_FALSE(IsDir(p.Logs));
  EXPECT_FALSE(IsDir(p.Data));
  EXPECT_FALSE(IsDir(p.Vesk));
}

}  // namespace
}  // namespace kelvo::store
