/*
 * Makes real starts fail on POSIX and checks the text StartFailure gives for each. Two scripts are
 * written to a temporary folder, one without execute permission and one naming a missing
 * interpreter. A table then runs them, a missing file and a missing working folder through
 * Process::Start, and each error goes to StartFailure with the same options.
 */
#include "process/start_failure.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fs/file.h"
#include "platform/sys_error.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using testutil::TempDir;
using testutil::WriteFileOrFail;

// Real starts that fail, and what the user reads of each.
TEST(StartFailure, AFileThatIsThereButCannotRunSaysSo) {
  TempDir dir;
  const std::string plain = dir.Join("sem-permissao");
  WriteFileOrFail(plain, "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  // Executable, but its interpreter is missing, so the system answers "not found" for a file that
  // exists.
  const std::string orphan = dir.Join("sem-interpretador");
  WriteFileOrFail(orphan, "#!/nao/existe/interpretador\n");
  ASSERT_EQ(::chmod(orphan.c_str(), 0755), 0);

  struct Case {
    const char* name;
    std::string program;
    std::string workDir;
    std::string want;  // a prefix of the message
    bool notExist;     // the cause still reads as "not found"
  };
  // The last row reuses the orphan script: StartFailure looks at the folder before the program, so
  // the cause comes back unchanged.
  const Case cases[] = {
      {"no execute permission", plain, "", "o arquivo " + plain + " existe mas não pode ser executado: sem permissão",
       false},
      {"interpreter missing", orphan, "",
       "o arquivo " + orphan + " existe mas não pode ser executado: o sistema não encontrou", true},
      {"file missing", dir.Join("nada"), "", "iniciar " + dir.Join("nada") + ": arquivo ou pasta não encontrado",
       true},
      {"working folder missing", orphan, dir.Join("sem-pasta"), "mudar para a pasta " + dir.Join("sem-pasta"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions o;
    o.Program = c.program;
    o.Dir = c.workDir;
    o.Stdin = Stdio::kNull;
    o.Stdout = Stdio::kNull;
    o.Stderr = Stdio::kNull;
    Result<std::unique_ptr<Process>> started = Process::Start(o);
    ASSERT_FALSE(started.has_value());
    const Error e = StartFailure(o, started.error());
    EXPECT_TRUE(e.message().starts_with(c.want)) << e.message();
    EXPECT_EQ(IsNotExist(e), c.notExist) << "the cause stays in the chain";
  }
}

}  // namespace
}  // namespace kelvo::platform
