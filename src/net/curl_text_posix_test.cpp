/*
 * Feeds CurlError pairs of code and error buffer and checks the message and the number of wrapped
 * causes, covering both the codes with a fixed Portuguese text and the fallback that wraps
 * libcurl's own.
 */
#include "net/curl_text_posix.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <string>

namespace kelvo::update {
namespace {

// The failures users meet read as the Windows transport words them; the
// rest are framed in Portuguese, libcurl's own text kept as the detail.
TEST(CurlError, CommonCodesReadInPortugueseTheRestKeepLibcurlsText) {
  struct Case {
    CURLcode code;
    std::string errbuf;
    std::string message;
    bool wrapsDetail;
  };
  // The first row has a filled buffer that must not reach the message. CURLE_SSL_ENGINE_NOTFOUND
  // has no fixed text and comes twice: with a buffer, which is used, and without one, where
  // curl_easy_strerror supplies the detail. Calling it here keeps the row independent of libcurl's
  // exact wording.
  const Case cases[] = {
      {CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
       "não foi possível conectar ao servidor", false},
      {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: x.invalid", "nome do servidor não resolvido", false},
      {CURLE_OPERATION_TIMEDOUT, "", "tempo esgotado", false},
      {CURLE_PEER_FAILED_VERIFICATION, "SSL: no alternative certificate subject name matches",
       "falha na verificação do certificado do servidor", false},
      {CURLE_OUT_OF_MEMORY, "", "memória insuficiente", false},
      {CURLE_TOO_MANY_REDIRECTS, "Maximum (0) redirects followed", "redirecionamentos demais", false},
      {CURLE_BAD_CONTENT_ENCODING, "", "codificação da resposta inválida", false},
      {CURLE_HTTP2_STREAM, "", "erro no protocolo HTTP/2 com o servidor", false},
      {CURLE_PROXY, "", "falha no proxy", false},
      {CURLE_SSL_ENGINE_NOTFOUND, "engine x not found",
       "falha na transferência (libcurl 53): engine x not found", true},
      {CURLE_SSL_ENGINE_NOTFOUND, "",
       "falha na transferência (libcurl 53): " + std::string(curl_easy_strerror(CURLE_SSL_ENGINE_NOTFOUND)), true},
  };
  for (const Case& c : cases) {
    // Names the row in a failure by its expected message.
    SCOPED_TRACE(c.message);
    const Error e = CurlError(c.code, c.errbuf);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.causes().size(), c.wrapsDetail ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kelvo::update
