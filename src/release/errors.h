#pragma once

#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace kelvo::update {

// Wrapped by every rejection of update content (envelope, manifest, parts,
// installed files), so callers can tell it from network and disk failures.
extern const Error ErrInvalidUpdate;

// A rejection of update content: "atualização inválida: " followed by the
// formatted text, wrapping ErrInvalidUpdate.
template <class... A>
Error invalidf(std::string_view format, const A&... args) {
  return Errorf("%w: %s", ErrInvalidUpdate, Sprintf(format, args...));
}

}  // namespace kelvo::update
