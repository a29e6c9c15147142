/*
 * Defines the one error value that invalidf wraps and callers test for.
 */
#include "release/errors.h"

namespace kelvo::update {

const Error ErrInvalidUpdate = Error::New("atualização inválida");

}  // namespace kelvo::update
