/*
 * Builds errors from errno values and recognises them again later. SysError puts the text into the
 * message and the number into a SysCode of the POSIX domain; the Is functions look only at that
 * code, so the wording can change without affecting them.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sys_error.h"
#include "platform/sys_text.h"

namespace kelvo::platform {
namespace {

bool HasErrno(const Error& e, int value) {
  auto code = e.FindSysCode();
  return code && code->domain == SysDomain::kPosix && code->value == value;
}

std::string errnoMessage(int code) {
  // std::errc has no constant for EDQUOT, so the shared table cannot hold it and its text is given
  // here.
  if (code == EDQUOT) return "cota de disco excedida";
  if (std::string_view text = ErrnoText(code); !text.empty()) return std::string(text);
  return std::strerror(code);
}

}  // namespace

Error SysError(std::string_view what, long code) {
  std::string msg(what);
  msg += ": ";
  msg += errnoMessage(static_cast<int>(code));
  return Error::System(std::move(msg), SysCode{SysDomain::kPosix, code});
}

Error SysError(std::string_view what, const std::error_code& ec) {
  // Both categories carry errno values here.
  return SysError(what, static_cast<long>(ec.value()));
}

Error LastSysError(std::string_view what) { return SysError(what, errno); }

bool IsNotExist(const Error& e) { return HasErrno(e, ENOENT); }
// Access denied by file permissions and an operation reserved for privileged users are different
// codes; both count here.
bool IsPermission(const Error& e) { return HasErrno(e, EACCES) || HasErrno(e, EPERM); }
bool IsExist(const Error& e) { return HasErrno(e, EEXIST); }
bool IsDiskFull(const Error& e) { return HasErrno(e, ENOSPC) || HasErrno(e, EDQUOT); }

}  // namespace kelvo::platform
