#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

// Windows answers in its own display language (English under Wine and on
// many servers): the codes users meet read in Portuguese, one text per
// condition whichever code the system chose for it.
TEST(SysErrorWindows, CommonCodesReadInPortuguese) {
  struct Case {
    DWORD code;
    std::string text;
    bool diskFull;
  };
  const Case cases[] = {
      {ERROR_DISK_FULL, "não há espaço livre no disco", true},
      {ERROR_HANDLE_DISK_FULL, "não há espaço livre no disco", true},
      {ERROR_ACCESS_DENIED, "acesso negado", false},
      {WSAHOST_NOT_FOUND, "nome do servidor não resolvido", false},
      {WSATRY_AGAIN, "falha temporária ao resolver o nome do servidor", false},
      {WSANO_RECOVERY, "falha ao resolver o nome do servidor", false},
      {WSANO_DATA, "o nome do servidor não tem endereço", false},
      {WSAECONNREFUSED, "conexão recusada", false},
      {WSAETIMEDOUT, "tempo esgotado", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Error e = SysError("WriteFile", static_cast<long>(c.code));
    EXPECT_EQ(e.message(), "WriteFile: " + c.text);
    EXPECT_EQ(IsDiskFull(e), c.diskFull);
  }
}

}  // namespace
}  // namespace kelvo::platform
