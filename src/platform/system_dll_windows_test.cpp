#include "platform/system_dll_windows.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fs/path.h"
#include "platform/utf16_windows.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

TEST(SystemDllBinder, BindsTheFunctionsOfASystemDll) {
  SystemDllBinder dll("kernel32.dll");
  decltype(&::GetCurrentProcessId) pid = nullptr;
  decltype(&::GetTickCount64) ticks = nullptr;
  dll.Bind(pid, "GetCurrentProcessId");
  dll.Bind(ticks, "GetTickCount64");
  const Status st = dll.Finish();
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_NE(pid, nullptr);
  ASSERT_NE(ticks, nullptr);
  EXPECT_EQ(pid(), GetCurrentProcessId());
}

// A missing DLL or function leaves its slot null and is the error Finish
// gives, the first one when there are several, wrapping the system's error;
// the functions that exist are bound all the same.
TEST(SystemDllBinder, AMissingDllOrFunctionIsAnError) {
  struct Function {
    const char* name;
    bool bound;
  };
  struct Case {
    const char* dll;
    std::vector<Function> functions;
    std::string message;
  };
  const Case cases[] = {
      {"kelvo-nao-existe.dll",
       {{"GetCurrentProcessId", false}},
       "não foi possível carregar kelvo-nao-existe.dll da pasta do sistema: LoadLibraryExW: o módulo não foi encontrado"},
      {"kernel32.dll",
       {{"GetCurrentProcessId", true}, {"KelvoNaoExiste", false}, {"KelvoTambemNao", false}, {"GetTickCount64", true}},
       "a função KelvoNaoExiste de kernel32.dll não está disponível neste Windows: GetProcAddress: o procedimento não "
       "foi encontrado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dll);
    SystemDllBinder dll(c.dll);
    // Slots start out non-null, so that a failure must clear them.
    std::vector<void (*)()> slots(c.functions.size(), +[] {});
    for (size_t i = 0; i < c.functions.size(); ++i) dll.Bind(slots[i], c.functions[i].name);
    const Status st = dll.Finish();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_TRUE(st.error().FindSysCode().has_value()) << "the system's error is wrapped";
    for (size_t i = 0; i < c.functions.size(); ++i) {
      EXPECT_EQ(slots[i] != nullptr, c.functions[i].bound) << c.functions[i].name;
    }
  }
}

// Changes the process's current folder for the life of the object.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& dir) {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buf);
    saved_.assign(buf, n <= MAX_PATH ? n : 0);
    ok_ = SetCurrentDirectoryW(Widen(dir).c_str()) != 0;
  }
  ~CurrentFolder() {
    if (!saved_.empty()) SetCurrentDirectoryW(saved_.c_str());
  }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::wstring saved_;
  bool ok_ = false;
};

// The standard search takes a DLL from the current folder (this test program
// does not restrict its own search); the binder never does.
TEST(SystemDllBinder, NeverLoadsADllFromTheCurrentFolder) {
  const std::string planted = JoinPath(DirName(testutil::BuiltProgram("kelvo-gateway-launcher")), "planted-dll",
                                       "planted.dll");
  if (!std::filesystem::exists(ToFsPath(planted))) GTEST_SKIP() << "not built: " << planted;
  testutil::TempDir tmp;
  for (const char* name : {"kelvo-plantada.dll", "kelvo-plantada-controle.dll"}) {
    std::filesystem::copy_file(ToFsPath(planted), ToFsPath(tmp.Join(name)));
  }
  const CurrentFolder here(tmp.path());
  ASSERT_TRUE(here.ok());

  SystemDllBinder dll("kelvo-plantada.dll");
  EXPECT_FALSE(dll.Finish()) << "loaded from the current folder";
  EXPECT_FALSE(std::filesystem::exists(ToFsPath(tmp.Join("kelvo-plantada.dll.loaded"))));

  // The same file under another name, by the standard search: found there.
  HMODULE control = LoadLibraryW(L"kelvo-plantada-controle.dll");
  ASSERT_NE(control, nullptr) << "the planted DLL could not be loaded at all, so the check above proves nothing";
  FreeLibrary(control);
  EXPECT_TRUE(std::filesystem::exists(ToFsPath(tmp.Join("kelvo-plantada-controle.dll.loaded"))));
}

}  // namespace
}  // namespace kelvo::platform
