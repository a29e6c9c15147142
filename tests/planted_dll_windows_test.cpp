// A standard user can put files beside the launcher they downloaded, and the
// wizard runs that download as administrator where it lies. A file named like
// a DLL the launcher uses, other than Windows' known DLLs, must never be
// loaded from there. Wine is told to prefer a DLL found on disk to its own
// (native first), as Windows does; the planted DLL leaves a mark when loaded
// and exports nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fs/path.h"
#include "platform/utf16_windows.h"
#include "store/paths.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kelvo::testutil {
namespace {

using namespace std::chrono_literals;

// The DLLs outside Windows' known DLLs that the launcher loads: WinHTTP for
// the update site, BCrypt for random bytes, userenv, which the build once
// linked, and netapi32, which libgcrypt's entropy gatherer asks for by name;
// and jsproxy, which Wine's WinHTTP imports, for the imports of a DLL loaded
// at run time. Two names stay out for Wine's own sake, where Windows takes
// them from the system folder: version.dll, which Wine's user32 imports as
// the process starts (on Windows the dependency of a known DLL), and
// crypt32.dll, which Wine's WinHTTP delay-loads by the search order the
// process started with (Windows applies the default DLL directories that
// the launcher sets first thing to delay loads too).
constexpr const char* kPlanted[] = {"winhttp", "bcrypt", "userenv", "netapi32", "jsproxy"};

// A name a browser gives a second download of the launcher.
constexpr char kDownload[] = "kelvo-gateway-launcher (1).exe";

// Native-first loading of the planted names for programs named kDownload,
// as Wine reads it from the registry when such a program starts. (An
// environment given to a child, WINEDLLOVERRIDES included, does not reach
// Wine's loader of that child.)
class NativeFirst {
 public:
  NativeFirst() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (app_key_ + L"\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return;
    }
    const wchar_t value[] = L"native,builtin";
    ok_ = true;
    for (const char* name : kPlanted) {
      ok_ = ok_ && RegSetValueExW(key, platform::Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                  sizeof value) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
  }
  ~NativeFirst() { RegDeleteTreeW(HKEY_CURRENT_USER, app_key_.c_str()); }
  NativeFirst(const NativeFirst&) = delete;
  NativeFirst& operator=(const NativeFirst&) = delete;

  bool ok() const { return ok_; }

 private:
  const std::wstring app_key_ = L"Software\\Wine\\AppDefaults\\" + platform::Widen(kDownload);
  bool ok_ = false;
};

struct Outcome {
  std::optional<int> code;
  std::string out, err;
};

class PlantedDll : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string launcher = BuiltProgram("kelvo-gateway-launcher");
    const std::string dll = platform::JoinPath(platform::DirName(launcher), "planted-dll", "planted.dll");
    for (const auto& f : {launcher, dll}) {
      if (!std::filesystem::exists(platform::ToFsPath(f))) GTEST_SKIP() << "not built: " << f;
    }
    ASSERT_TRUE(overrides_.ok()) << "the DLL overrides could not be written";
    for (const auto& dir : {clean_, planted_}) {
      std::filesystem::create_directories(platform::ToFsPath(dir));
      std::filesystem::copy_file(platform::ToFsPath(launcher), platform::ToFsPath(platform::JoinPath(dir, kDownload)));
    }
    for (const char* n : kPlanted) {
      std::filesystem::copy_file(platform::ToFsPath(dll),
                                 platform::ToFsPath(platform::JoinPath(planted_, std::string(n) + ".dll")));
    }
  }

  // Both copies share one data folder, so that each command meets the same
  // state in both.
  LaunchOptions Launch(const std::string& dir, std::vector<std::string> args) const {
    return {.program = platform::JoinPath(dir, kDownload),
            .args = std::move(args),
            // A closed loopback port: the check fails without leaving the machine.
            .env = EnvWith({{"KELVO_GATEWAY_HOME", home_},
                            {"KELVO_GATEWAY_UPDATE_URL", "http://127.0.0.1:1"},
                            {"KELVO_GATEWAY_CHANNEL", std::nullopt},
                            {"KELVO_GATEWAY_DEBUG", std::nullopt},
                            {"KELVO_GATEWAY_LAUNCHER_TICK", std::nullopt}}),
            .dir = dir};
  }

  Outcome Command(const std::string& dir, const std::string& word) const {
    const Finished f = RunToEnd(Launch(dir, {word}), 60s);
    return {f.code, f.out, f.err};
  }

  // `run` until its start-up check against the closed port has been logged,
  // then ended (Wine's console cannot deliver Ctrl+C to it). The outcome's
  // code is set only when the run ended by itself, and its output is the
  // check's error as logged.
  Outcome Run(const std::string& dir) const {
    const std::string log = platform::JoinPath(store::PathsAt(home_).Logs, "launcher.log");
    const size_t from = TryReadFile(log).value_or("").size();
    auto p = Process::Start(Launch(dir, {"run"}));
    if (!p) return {std::nullopt, "", p.error().message()};
    std::string check;
    WaitUntil(
        [&] {
          const std::string text = TryReadFile(log).value_or("");
          const size_t at = text.find("msg=\"verificação de atualização ", std::min(from, text.size()));
          if (at != std::string::npos) check = text.substr(at, text.find('\n', at) - at);
          return !check.empty() || (*p)->Wait(0ms).has_value();
        },
        60s);
    const Result<int> waited = (*p)->Wait(0ms);
    const std::optional<int> ended = waited ? std::optional<int>(*waited) : std::nullopt;
    (*p)->Kill();
    (void)(*p)->Wait(10s);
    // The address names the instant of the request ("?t=<Unix time>").
    std::string erro = check.substr(std::min(check.find(" erro="), check.size()));
    if (const size_t t = erro.find("?t="); t != std::string::npos) {
      erro.erase(t + 3, erro.find_first_not_of("0123456789", t + 3) - (t + 3));
    }
    return {ended, erro, (*p)->Stderr()};
  }

  // The marks left in the planted copy's folder.
  std::vector<std::string> Loaded() const {
    std::vector<std::string> marks;
    for (const auto& name : ListDir(planted_)) {
      if (name.ends_with(".loaded")) marks.push_back(name);
    }
    return marks;
  }

  NativeFirst overrides_;
  TempDir tmp_;
  const std::string clean_ = tmp_.Join("limpa");
  const std::string planted_ = tmp_.Join("plantada");
  const std::string home_ = tmp_.Join("dados");
};

TEST_F(PlantedDll, IsNeverLoadedAndChangesNoCommand) {
  const Outcome cleanRun = Run(clean_);
  ASSERT_FALSE(cleanRun.code.has_value()) << "run ended by itself: " << cleanRun.err;
  ASSERT_NE(cleanRun.out, "") << "no check logged: " << cleanRun.err;
  const Outcome plantedRun = Run(planted_);
  EXPECT_EQ(Loaded(), std::vector<std::string>{}) << "run";
  EXPECT_EQ(plantedRun.code, cleanRun.code) << plantedRun.err;
  EXPECT_EQ(plantedRun.out, cleanRun.out) << plantedRun.err;

  for (const char* word : {"version", "status", "update"}) {
    SCOPED_TRACE(word);
    const Outcome clean = Command(clean_, word);
    ASSERT_EQ(clean.code, 0) << clean.err;
    const Outcome planted = Command(planted_, word);
    EXPECT_EQ(Loaded(), std::vector<std::string>{});
    EXPECT_EQ(planted.code, clean.code);
    EXPECT_EQ(planted.out, clean.out);
    EXPECT_EQ(planted.err, clean.err);
  }
}

}  // namespace
}  // namespace kelvo::testutil
