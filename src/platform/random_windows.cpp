#include <windows.h>
#include <bcrypt.h>

#include "platform/random.h"
#include "platform/sys_error.h"

namespace kelvo::platform {

Status SecureRandom(void* buf, size_t n) {
  const NTSTATUS st = BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(n),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st != 0) return Fail(Error::New("BCryptGenRandom falhou"));
  return Ok();
}

}  // namespace kelvo::platform
