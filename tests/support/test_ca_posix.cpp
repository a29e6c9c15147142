#include "support/test_ca.h"

namespace kelvo::testutil {

// libcurl reads the CA file named in the transport's options; the system's
// trust is never touched.
struct TrustedTestCA::Impl {};

TrustedTestCA::TrustedTestCA(const TestTLSSite& site) { options_.CAFile = site.CAFile; }
TrustedTestCA::~TrustedTestCA() = default;

}  // namespace kelvo::testutil
