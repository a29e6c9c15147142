#include <windows.h>
#include <bcrypt.h>

#include "platform/random.h"
#include "platform/sys_error.h"
#include "platform/system_dll_windows.h"

namespace kelvo::platform {
namespace {

using GenRandomFn = decltype(&BCryptGenRandom);

// bcrypt.dll is not one of Windows' known DLLs: it comes from the system
// folder at run time, never from the import table.
const Result<GenRandomFn>& genRandom() {
  static const Result<GenRandomFn> fn = []() -> Result<GenRandomFn> {
    SystemDllBinder dll("bcrypt.dll");
    GenRandomFn f = nullptr;
    dll.Bind(f, "BCryptGenRandom");
    if (auto st = dll.Finish(); !st) return Fail(st.error());
    return f;
  }();
  return fn;
}

}  // namespace

Status SecureRandom(void* buf, size_t n) {
  const auto& gen = genRandom();
  if (!gen) return Fail(gen.error());
  const NTSTATUS st = (*gen)(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st != 0) return Fail(Error::New("BCryptGenRandom falhou"));
  return Ok();
}

}  // namespace kelvo::platform
