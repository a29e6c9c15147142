#include "setup/install.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/format.h"
#include "fs/file.h"
#include "fs/path.h"
#include "platform/known_folder.h"
#include "platform/sys_error.h"
#include "setup/cleanup_cmd.h"
#include "setup/install_files.h"
#include "setup/shortcut.h"
#include "setup/uninstall.h"
#include "store/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "svc/standin_tools.h"

namespace kelvo::svc {
namespace {

using namespace std::chrono_literals;
using testutil::Exists;
using testutil::ReadFileOrFail;
using testutil::TempDir;
using testutil::WriteFileOrFail;


TEST(SamePath, CleansAndIgnoresCase) {
  const std::string sep(1, platform::PathSeparator());
  struct Case {
    std::string a, b;
    bool same;
  };
  // In the second pair "." drops out and "c" is cancelled by "..", leaving a/x.exe on both sides.
  // The fourth pair keeps a staged ".new" file distinct from its final name, which a mere prefix
  // comparison would not.
  const Case cases[] = {
      {"a" + sep + "b" + sep + "X.exe", "A" + sep + "B" + sep + "x.EXE", true},
      {"a" + sep + "." + sep + "c" + sep + ".." + sep + "x.exe", "a" + sep + "x.exe", true},
      {"a" + sep + sep + "x.exe", "a" + sep + "x.exe", true},
      {"a" + sep + "x.exe", "a" + sep + "x.exe.new", false},
      {"a" + sep + "x.exe", "b" + sep + "x.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(CopyVerified, CopiesAndNoticesACopyThatChangedOnDisk) {
  TempDir d;
  const std::string src = d.Join("src.bin"), dst = d.Join("dst.bin");
  const std::string data(200000, 'k');
  WriteFileOrFail(src, data);
  // The destination already exists with other contents, so the copy has to replace them
  // completely.
  WriteFileOrFail(dst, "old contents");

  ASSERT_TRUE(copyVerified(src, dst, 0755));
  EXPECT_EQ(ReadFileOrFail(dst), data);
  EXPECT_EQ(*fileSHA256(dst), *fileSHA256(src));

  // Something changes the copy between the write and the read-back.
  auto r = copyVerifiedWith(src, dst, 0755, [](const std::string& path) {
    WriteFileOrFail(path, "tampered");
    // The digest is taken from the replaced bytes, so it cannot match the one computed from the
    // source while copying.
    return fileSHA256(path);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cópia corrompida (sha256 diferente)");

  auto missing = copyVerified(d.Join("nope"), dst, 0755);
  ASSERT_FALSE(missing);
  // The system's "not found" must stay recognisable through the copy's error, not be flattened
  // into text.
  EXPECT_TRUE(platform::IsNotExist(missing.error()));
}

TEST(StageFile, CopiesBesideTheTargetOrFindsItInPlace) {
  TempDir d;
  const std::string src = d.Join("launcher.exe");
  WriteFileOrFail(src, "launcher bytes");
  // Nothing in the test creates this folder or its parent, so staging has to.
  const std::string folder = d.Join("Program Files/KelvoGateway");

  auto staged = stageFile(src, folder, "kelvo-gateway-launcher.exe", 0755);
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(staged->second, platform::JoinPath(folder, "kelvo-gateway-launcher.exe"));
  EXPECT_EQ(staged->first, staged->second + ".new");
  EXPECT_EQ(ReadFileOrFail(staged->first), "launcher bytes");

  // Only the ".new" file exists at this point, since nothing renamed it. The source path given
  // here leads to no file, and success shows that the in-place test compares paths and returns
  // before opening anything.
  auto inPlace = stageFile(staged->second, folder, "kelvo-gateway-launcher.exe", 0755);
  ASSERT_TRUE(inPlace);
  EXPECT_EQ(inPlace->first, "");

  (void)platform::RemoveFile(staged->first);
  // The earlier staged file was removed just above, so one found after this call could only have
  // been left by the failed copy.
  auto failed = stageFile(d.Join("gone.exe"), folder, "kelvo-gateway-launcher.exe", 0755);
  ASSERT_FALSE(failed);
  // rfind with position 0 can match only at the very start, which makes this a prefix test. The
  // reason after the colon comes from the system and differs between platforms.
  EXPECT_EQ(failed.error().message().rfind("falha ao copiar gone.exe para " + folder + ": ", 0), 0u)
      << failed.error().message();
  EXPECT_FALSE(Exists(staged->first)) << "no staged file after a failed copy";

  // A source that cannot be opened as what it should be leaves nothing staged
  // either, and says which copy failed.
  const SourceOpener refused = [] { return Result<platform::File>(Fail(Error::New("não é o programa em execução"))); };
  // `src` exists and can be read, so the failure can come only from the opener. The path still
  // supplies "launcher.exe" for the message.
  failed = stageFileFrom(src, refused, folder, "kelvo-gateway-launcher.exe", 0755);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "falha ao copiar launcher.exe para " + folder + ": não é o programa em execução");
  EXPECT_FALSE(Exists(staged->first));
}

// A clock that only moves when the code under test sleeps.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<Duration> sleeps;
  int renames = 0;
  int succeedAt = -1;  // the rename attempt that succeeds; -1: none

  Hooks hooks() {
    // The lambdas capture `this`: the clock has to outlive the Hooks made from it and must not be
    // moved meanwhile.
    return Hooks{
        .Rename = [this](const std::string&, const std::string&) -> Status {
          // The count is raised before the comparison, so attempts are numbered from 1 and -1 is
          // not reached.
          if (++renames == succeedAt) return Ok();
          return Fail(Error::New("arquivo em uso"));
        },
        .Now = [this] { return now; },
        .Sleep = [this](Duration d) { sleeps.push_back(d), now += d; },
    };
  }
};

TEST(CommitFile, BacksOffToTwoHundredMillisecondsUntilTheLimit) {
  FakeClock clock;
  auto r = commitFile("x.new", "x", 1s, clock.hooks());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "falha ao substituir x (lançador em execução?): arquivo em uso");
  // Attempts fall at 0, 50, 150, 350, 550, 750, 950 and 1150 ms. At 950 the 1 s limit has not
  // passed, so a full 200 ms wait still follows, not one cut down to the remaining 50; the attempt
  // at 1150 is past the limit and its error is returned.
  const std::vector<Duration> want = {50ms, 100ms, 200ms, 200ms, 200ms, 200ms, 200ms};
  EXPECT_EQ(clock.sleeps, want);
  EXPECT_EQ(clock.renames, 8) << "one attempt after each wait, the last past the limit";
}

TEST(CommitFile, StopsAtTheFirstRenameThatWorks) {
  FakeClock clock;
  // Attempts 1 and 2 fail and are each followed by a wait; attempt 3 succeeds, so there are two
  // waits and no third.
  clock.succeedAt = 3;
  ASSERT_TRUE(commitFile("x.new", "x", 15s, clock.hooks()));
  EXPECT_EQ(clock.sleeps, (std::vector<Duration>{50ms, 100ms}));

  FakeClock untouched;
  ASSERT_TRUE(commitFile("", "x", 15s, untouched.hooks()));
  EXPECT_EQ(untouched.renames, 0) << "an empty staged path commits nothing";
}

TEST(CommitFile, ReplacesTheFinalFile) {
  TempDir d;
  WriteFileOrFail(d.Join("l.exe"), "old");
  WriteFileOrFail(d.Join("l.exe.new"), "new");
  // Without hooks the real rename runs, and it has to replace a final file that already exists.
  ASSERT_TRUE(commitFile(d.Join("l.exe.new"), d.Join("l.exe"), 15s));
  EXPECT_EQ(ReadFileOrFail(d.Join("l.exe")), "new");
  EXPECT_FALSE(Exists(d.Join("l.exe.new")));
}

TEST(RemoveLegacyBinaries, RemovesOnlyWhatIsThereWithALineEach) {
  TempDir d;
  const std::string dir = d.Join("inst");
  ASSERT_TRUE(platform::MkdirAll(dir, 0755));
  WriteFileOrFail(platform::JoinPath(dir, "vesk-server.exe"), "x");
  WriteFileOrFail(platform::JoinPath(dir, "vesk-server.exe.new"), "x");
  WriteFileOrFail(platform::JoinPath(dir, "kelvo-gateway-launcher.exe"), "x");
  std::string out;
  // This folder is not created: the path only goes into the printed lines, and removal does not
  // depend on it.
  const std::string versions = platform::JoinPath(d.Join("home"), "versions");
  removeLegacyBinaries(dir, kLegacyExecutables, [&](std::string_view s) { out += s; }, versions);
  const std::string vesk = platform::JoinPath(dir, "vesk-server.exe");
  EXPECT_EQ(out, "Removido o executável antigo " + vesk + " (as versões ficam agora em " + versions + ").\n" +
                     "Removido o executável antigo " + vesk + ".new (as versões ficam agora em " + versions + ").\n");
  // The current launcher shares the folder with the old executables and has to survive, so the
  // removal must go by the listed names.
  EXPECT_EQ(testutil::ListDir(dir), std::vector<std::string>{"kelvo-gateway-launcher.exe"});
}

TEST(RunCmd, ArgumentsArriveWholeAndAMissingToolIsAnError) {
  testutil::StandinTools tools;
  // Each argument is a separate quoting hazard: a space, embedded quotes, a final backslash that
  // could escape a closing quote, an empty argument that could vanish, and letters outside ASCII.
  const std::vector<std::string> args = {"a b", "with \"quotes\"", "trailing\\", "", "ação"};
  ASSERT_TRUE(runCmd("sc.exe", args, tools.hooks()));
  ASSERT_EQ(tools.Runs().size(), 1u);
  EXPECT_EQ(tools.Runs()[0].args, args);
  EXPECT_TRUE(samePath(tools.Runs()[0].cwd, tools.dir()))
      << "works in the system folder, not in this process's: " << tools.Runs()[0].cwd;

  // The tool is looked for in the given system folder, so an empty folder gives an error even on a
  // machine that has its own sc.exe.
  TempDir empty;
  auto r = runCmd("sc.exe", {"query"}, Hooks{.SystemDir = empty.path()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("sc.exe query: ", 0), 0u) << r.error().message();
}

TEST(Shortcut, PathIsInTheMachinesProgramDataFolder) {
  const std::string sep(1, platform::PathSeparator());
  const std::string programs = "Microsoft" + sep + "Windows" + sep + "Start Menu" + sep + "Programs" + sep;
  EXPECT_EQ(startMenuShortcutPath(Hooks{.ProgramData = "D:\\PD"}),
            platform::JoinPath("D:\\PD", programs + "Kelvo Gateway.lnk"));
  // The folder every process of the machine sees, as the data tree's.
  const testutil::ScopedEnv pd("ProgramData", "D:\\Outra");
  // With the ProgramData hook left empty, the path starts at platform::ProgramDataFolder(); the
  // check above shows the hook taking its place.
  EXPECT_EQ(startMenuShortcutPath(), platform::JoinPath(platform::ProgramDataFolder(), programs + "Kelvo Gateway.lnk"));
  // Base lies directly inside that same folder, which keeps the shortcut and the data under one
  // root.
  EXPECT_EQ(platform::DirName(MachineLayout().Base), platform::ProgramDataFolder());
}

TEST(Shortcut, QuotesForPowerShell) {
  EXPECT_EQ(psQuote(""), "''");
  EXPECT_EQ(psQuote("C:\\Program Files\\x.exe"), "'C:\\Program Files\\x.exe'");
  // Every quote is doubled on its own: the one after "Joana" becomes two and the adjacent pair
  // becomes four, before the outer pair is added.
  EXPECT_EQ(psQuote("D:\\Joana's\\''x"), "'D:\\Joana''s\\''''x'");
  // The typographic single quotes end a literal in PowerShell as well.
  EXPECT_EQ(psQuote("D:\\D’Ávila\\‘a‚b‛c"), "'D:\\D’’Ávila\\‘‘a‚‚b‛‛c'");
  EXPECT_EQ(psQuote("“x” — é"), "'“x” — é'") << "double quotes, dashes and accents are plain text there";
}

class ShortcutTest : public ::testing::Test {
 protected:
  Hooks hooks() const {
    Hooks h = tools.hooks();
    h.ProgramData = d.Join("Program'Data");
    return h;
  }
  // Must stay above `launcher`, whose initialiser calls it: members are initialised in the order
  // they are declared.
  TempDir d;
  testutil::StandinTools tools;
  const std::string launcher = platform::JoinPath(d.Join("D'Angelo"), "kelvo-gateway-launcher.exe");
};

TEST_F(ShortcutTest, ScriptIsExactAndTheRunAsUserBitIsSet) {
  auto lnk = createStartMenuShortcut(launcher, hooks());
  ASSERT_TRUE(lnk) << lnk.error().message();
  EXPECT_EQ(*lnk, startMenuShortcutPath(hooks()));
  const auto runs = tools.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].program.ends_with("powershell.exe")) << runs[0].program;
  // Written out independently of psQuote: each quote doubled, then wrapped.
  const auto q = [](const std::string& s) {
    std::string quoted(1, '\'');
    // append takes a count and a character, so a quote goes in twice and everything else once.
    for (char c : s) quoted.append(c == '\'' ? 2 : 1, c);
    quoted.push_back('\'');
    return quoted;
  };
  const std::string script = "$s = (New-Object -ComObject WScript.Shell).CreateShortcut(" + q(*lnk) +
                             "); $s.TargetPath = " + q(launcher) + "; $s.Arguments = 'ui'; $s.WorkingDirectory = " +
                             q(platform::DirName(launcher)) + "; $s.IconLocation = " + q(launcher + ",0") +
                             "; $s.Description = 'Abre a tela de configuração do Kelvo Gateway'; $s.Save()";
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                                    "-Command", script}));
  // The EXPECT_EQ above lets the test go on after a mismatch, and back() on an empty vector is
  // undefined.
  ASSERT_FALSE(runs[0].args.empty());
  EXPECT_NE(runs[0].args.back().find("D''Angelo"), std::string::npos) << "the quote in the folder name is doubled";
  const std::string data = ReadFileOrFail(*lnk);
  // Has to stop the test on a mismatch, because the next checks index into the data. The sizes add
  // up as 22 bytes before the tail plus 54 in it.
  ASSERT_EQ(data.size(), 76u);
  // The flags in a .lnk header are a little-endian field starting at byte 20, so bit 13, run as
  // user, is bit 5 of byte 21: 1 << 5 is 0x20.
  EXPECT_EQ(static_cast<unsigned char>(data[21]), 0x20);
  EXPECT_EQ(data.substr(22), std::string(54, '\0')) << "nothing else changes";

  ASSERT_TRUE(createStartMenuShortcut(launcher, hooks())) << "a second run overwrites it";
}

TEST_F(ShortcutTest, AFileInAnotherFormatIsLeftAsWritten) {
  tools.LinkKind("short");
  auto lnk = createStartMenuShortcut(launcher, hooks());
  ASSERT_FALSE(lnk);
  EXPECT_EQ(lnk.error().message(), "atalho criado em formato inesperado");
  EXPECT_EQ(ReadFileOrFail(startMenuShortcutPath(hooks())).size(), 10u);

  // The link kind is still "short", yet the error below is the tool's: a failed run is reported
  // before the file's format is looked at.
  tools.FailOn("powershell.exe", "sem PowerShell");
  auto failed = createStartMenuShortcut(launcher, hooks());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass "
                                           "-Command $s = ",
                                           0),
            0u);
  // After the whole command line come the exit status and what the tool printed.
  EXPECT_NE(failed.error().message().find("$s.Save(): exit status 1: sem PowerShell"), std::string::npos)
      << failed.error().message();
}

TEST(UninstallCleanupCmdLine, IsTheExactLoopWithPingByItsFullPath) {
  auto line = uninstallCleanupCmdLine("C:\\Program Files\\KelvoGateway\\kelvo-gateway-launcher.exe",
                                      "C:\\Program Files\\KelvoGateway", "C:\\Windows\\system32");
  ASSERT_TRUE(line) << line.error().message();
  // Joined by the platform's own rules, since the separator before ping.exe differs in a native
  // build on Linux.
  const std::string ping = platform::JoinPath("C:\\Windows\\system32", "ping.exe");
  // With /s, cmd.exe strips only the first and last quote of the command, so the quotes around the
  // paths survive. The loop variable has a single % because this is a command line, not a batch
  // file. Each round tries the delete; once the launcher is gone, rmdir, which without /s removes
  // only an empty folder, runs and the loop exits. Otherwise three pings take about 2 seconds, so
  // 300 rounds last about 10 minutes.
  EXPECT_EQ(*line,
            "cmd.exe /d /s /c \"for /l %i in (1,1,300) do @(del /f /q "
            "\"C:\\Program Files\\KelvoGateway\\kelvo-gateway-launcher.exe\" >nul 2>&1 & if not exist "
            "\"C:\\Program Files\\KelvoGateway\\kelvo-gateway-launcher.exe\" (rmdir \"C:\\Program Files\\KelvoGateway\" "
            ">nul 2>&1 & exit) & \"" +
                ping + "\" -n 3 127.0.0.1 >nul)\"");
}

TEST(UninstallCleanupCmdLine, RefusesPathsThatCmdWouldExpand) {
  const std::string dir = "C:\\Program Files\\KelvoGateway", exe = dir + "\\kelvo-gateway-launcher.exe";
  const std::string sys = "C:\\Windows\\system32";
  struct Case {
    std::string launcher, installDir, systemDir, bad, shown;
  };
  // Quoting a path does not stop cmd.exe from expanding %, and a quote inside it would end the
  // quoting. In the first row launcher and folder both contain %, and the launcher is the one
  // named. The row with "*" expects the full path of ping.exe, because the system folder is judged
  // through the path built from it.
  const Case cases[] = {
      {"C:\\P%PATH%\\k.exe", "C:\\P%PATH%", sys, "C:\\P%PATH%\\k.exe", "%"},
      {exe, "C:\\Users\\ana\\100%i", sys, "C:\\Users\\ana\\100%i", "%"},
      {"C:\\Oi!x!\\k.exe", dir, sys, "C:\\Oi!x!\\k.exe", "!"},
      {exe, "C:\\a\" & calc & \"", sys, "C:\\a\" & calc & \"", "\""},
      {exe, dir, "C:\\W*", platform::JoinPath("C:\\W*", "ping.exe"), "*"},
      {"C:\\a\nb\\k.exe", dir, sys, "C:\\a\nb\\k.exe", "\n"},
  };
  for (const Case& c : cases) {
    auto line = uninstallCleanupCmdLine(c.launcher, c.installDir, c.systemDir);
    ASSERT_FALSE(line) << *line;
    // The expected text puts the raw path and character through %q as well, so the newline and
    // quote rows need no escaping written by hand.
    EXPECT_EQ(line.error().message(), Sprintf("o caminho %q tem o caractere %q, que o cmd.exe interpretaria; a limpeza "
                                              "não foi iniciada",
                                              c.bad, c.shown));
  }
}

TEST(RemoveLauncherRuntimeFiles, RemovesStatusAndRequestQuietly) {
  TempDir d;
  const store::Paths p = store::PathsAt(d.Join("KelvoGateway"));
  ASSERT_TRUE(store::EnsureDirs(p));
  WriteFileOrFail(store::LauncherStatusFile(p), "{}");
  WriteFileOrFail(store::UpdateRequestFile(p), "");
  // A bystander in the same folder: the cleanup must remove its two files by name, not empty Data.
  WriteFileOrFail(platform::JoinPath(p.Data, "keep.txt"), "x");
  auto base = platform::Node::Open(p.Base, platform::NodeUse{});
  ASSERT_TRUE(base) << base.error().message();
  std::string out;
  const auto write = [&](std::string_view s) { out += s; };
  // The first call deletes both files and the second finds neither; `out` spans the two, so one
  // check covers both cases.
  removeLauncherRuntimeFiles(write, p, *base);
  removeLauncherRuntimeFiles(write, p, *base);
  EXPECT_EQ(out, "") << "missing files are no warning";
  EXPECT_EQ(testutil::ListDir(p.Data), std::vector<std::string>{"keep.txt"});
}

// Reached from Base's handle, never by path: a Data that became a link
// after the walk is not entered, and what it leads to stays.
TEST(RemoveLauncherRuntimeFiles, ADataFolderShownAsALinkIsNotEntered) {
  TempDir d;
  const store::Paths p = store::PathsAt(d.Join("KelvoGateway"));
  ASSERT_TRUE(store::EnsureDirs(p));
  WriteFileOrFail(store::LauncherStatusFile(p), "{}");
  // Data stays an ordinary folder on disk and is only reported as a link, so the status file could
  // be deleted if the hook's answer were ignored. Node::Open gets the address of this object,
  // which therefore is declared before `base` and outlives it.
  const platform::TreeHooks linked{.ShowsLink = [&](const std::string& path) { return path == p.Data; }};
  auto base = platform::Node::Open(p.Base, platform::NodeUse{}, &linked);
  ASSERT_TRUE(base) << base.error().message();
  std::string out;
  removeLauncherRuntimeFiles([&](std::string_view s) { out += s; }, p, *base);
  const std::string why = " (a pasta " + p.Data + " é um link (junção, link simbólico ou ponto de montagem)).\n";
  // The request file was not created here, yet it gets a warning too: with Data not entered, its
  // absence cannot be told.
  EXPECT_EQ(out, "Aviso: não foi possível apagar " + store::LauncherStatusFile(p) + why +
                     "Aviso: não foi possível apagar " + store::UpdateRequestFile(p) + why);
  EXPECT_EQ(ReadFileOrFail(store::LauncherStatusFile(p)), "{}");
}

}  // namespace
}  // namespace kelvo::svc
