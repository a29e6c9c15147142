#pragma once

#include <string_view>

#include "base/error.h"

namespace kelvo::update {

// A failed libcurl transfer (a CURLcode) in words: Portuguese, in the terms
// of the Windows transport, for the failures users meet; for the rest a
// Portuguese frame around libcurl's own text (`errbuf` when it has one, its
// code's text otherwise), kept as the wrapped detail.
Error CurlError(int code, std::string_view errbuf);

}  // namespace kelvo::update
