#include <netdb.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/resolver_text_posix.h"

namespace kelvo::platform {
namespace {

// The resolver's failures users meet read in Portuguese; the rest keep the
// C library's text, named as its.
TEST(ResolverError, CommonCodesReadInPortuguese) {
  struct Case {
    int code;
    std::string text;
  };
  const Case cases[] = {
      {EAI_NONAME, "nome do servidor não resolvido"},
      {EAI_AGAIN, "falha temporária ao resolver o nome do servidor"},
      {EAI_FAIL, "falha ao resolver o nome do servidor"},
      {EAI_NODATA, "o nome do servidor não tem endereço"},
      {EAI_ADDRFAMILY, "o nome do servidor não tem endereço"},
      {EAI_MEMORY, "memória insuficiente"},
      {EAI_SERVICE, "porta inválida"},
      {EAI_BADFLAGS, "getaddrinfo: " + std::string(::gai_strerror(EAI_BADFLAGS))},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolverError(c.code).message(), c.text) << c.code;
}

}  // namespace
}  // namespace kelvo::platform
