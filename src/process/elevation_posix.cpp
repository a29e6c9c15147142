/*
 * Answers the elevation question from the effective user id, while StartElevated always fails with
 * advice to use sudo.
 */
#include <unistd.h>

#include "process/elevation.h"

namespace kelvo::platform {

Result<bool> IsElevated() { return ::geteuid() == 0; }

Status StartElevated(const std::string&, const std::string&) {
  return Fail(Error::New("pedir elevação pelo Windows não é possível neste sistema: rode o comando com sudo"));
}

}  // namespace kelvo::platform
