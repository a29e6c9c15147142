// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/format.h"
#include "fs/path.h"
#include "platform/sys_error.h"
#include "platform/unique_resource.h"
#include "support/test_ca.h"

namespace kelvo::testutil {
namespace {

// A null handle means no store, which is what CertOpenStore returns on failure.
struct CertStoreTraits {
  using Value = HCERTSTORE;
  static Value Invalid() { return nullptr; }
  static void Close(Value h) { CertCloseStore(h, 0); }
};
using UniqueCertStore = platform::UniqueResource<CertStoreTraits>;

// Turns the PEM text into the DER bytes that the store takes. Decoding runs twice: with no buffer,
// to learn the size, then into a buffer of that size.
Result<std::vector<BYTE>> ReadPemCertificate(const std::string& path) {
  std::ifstream in(platform::ToFsPath(path), std::ios::binary);
  if (!in) return std::unexpected(Errorf("não foi possível ler %q", path));
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    return std::unexpected(platform::LastSysError("CryptStringToBinaryA " + path));
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                            nullptr, nullptr)) {
    return std::unexpected(platform::LastSysError("CryptStringToBinaryA " + path));
  }
  // The second call sets size to the bytes really written, so the buffer is cut to them.
  der.resize(size);
  return der;
}

// Whether a chain built for the CA itself, as WinHTTP builds them, ends in
// a trusted root.
bool ChainTrustsRoot(PCCERT_CONTEXT cert, DWORD* trust_error) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // A null engine means the default one, and a null time means now. Failure here is reported as
  // not trusted, with the system error in place of the chain status.
  if (!CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain)) {
    *trust_error = GetLastError();
    return false;
  }
  *trust_error = chain->TrustStatus.dwErrorStatus;
  CertFreeCertificateChain(chain);
  // Only these two bits count: a status of 0x20 (untrusted root) gives false, while 0x1 (outside
  // its validity time) alone still gives true.
  return (*trust_error & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0;
}

}  // namespace

// The machine's root store is what WinHTTP builds chains against; the
// certificate is taken out again so that later requests meet an unknown CA.
struct TrustedTestCA::Impl {
  // Members are destroyed after the destructor's body, so the store is still open when the
  // certificate is deleted from it.
  UniqueCertStore store;
  PCCERT_CONTEXT cert = nullptr;
  ~Impl() {
    // Deleting also frees the context.
    if (cert) CertDeleteCertificateFromStore(cert);
  }
};

// Each failed step leaves its error in status_ and returns early; Impl then cleans up whatever was
// reached, since cert stays null until the add succeeds.
TrustedTestCA::TrustedTestCA(const TestTLSSite& site) : impl_(std::make_unique<Impl>()) {
  auto der = ReadPemCertificate(site.CAFile);
  if (!der) {
    status_ = std::unexpected(der.error());
    return;
  }
  impl_->store.reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT"));
  if (!impl_->store) {
    status_ = std::unexpected(platform::LastSysError("CertOpenStore ROOT"));
    return;
  }
  // Replacing lets the add succeed when the same certificate is already there, for example after a
  // run that ended without its destructors. The context returned in cert is what the deletion
  // needs later.
  if (!CertAddEncodedCertificateToStore(impl_->store.get(), X509_ASN_ENCODING, der->data(),
                                        static_cast<DWORD>(der->size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                        &impl_->cert)) {
    status_ = std::unexpected(platform::LastSysError("CertAddEncodedCertificateToStore"));
    return;
  }
  DWORD trust_error = 0;
  // status_ stays good here, because the add itself worked; callers have to look at unsupported()
  // too.
  if (!ChainTrustsRoot(impl_->cert, &trust_error)) {
    unsupported_ = Sprintf(
        "a CA de teste foi posta no repositório ROOT da máquina, mas as cadeias de certificados deste sistema "
        "não a veem (estado 0x%x); o WinHTTP recusaria o site HTTPS com erro 12157",
        static_cast<unsigned>(trust_error));
  }
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
TrustedTestCA::~TrustedTestCA() = default;

}  // namespace kelvo::testutil
