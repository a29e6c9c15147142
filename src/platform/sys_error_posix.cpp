#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sys_error.h"

namespace kelvo::platform {
namespace {

bool HasErrno(const Error& e, int value) {
  auto code = e.FindSysCode();
  return code && code->domain == SysDomain::kPosix && code->value == value;
}

}  // namespace

Error SysError(std::string_view what, long code) {
  std::string msg(what);
  msg += ": ";
  msg += std::strerror(static_cast<int>(code));
  return Error::System(std::move(msg), SysCode{SysDomain::kPosix, code});
}

Error LastSysError(std::string_view what) { return SysError(what, errno); }

bool IsNotExist(const Error& e) { return HasErrno(e, ENOENT); }
bool IsPermission(const Error& e) { return HasErrno(e, EACCES) || HasErrno(e, EPERM); }
bool IsExist(const Error& e) { return HasErrno(e, EEXIST); }

}  // namespace kelvo::platform
