/*
 * Builds errors from Windows codes and recognises them again later. Two number spaces meet here:
 * Win32 and Winsock codes, and the C library's errno values that some std::error_code objects
 * carry. SysError tags each error with its domain, and the Is functions compare a number only
 * within its own domain, since the same number means different things in each. Message text comes
 * from the table first, then from Windows, then from a bare number, so it is never empty.
 */
#include <windows.h>

#include <array>
#include <string>
#include <utility>

#include "platform/sys_error.h"
#include "platform/sys_text.h"
#include "platform/utf16_windows.h"

namespace kelvo::platform {
namespace {

// Codes MinGW's headers leave out at the Windows version they target.
constexpr DWORD kErrorElevationRequired = 740;
// IsDiskFull tests this code as well, so an exceeded quota counts as a full disk.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// Windows answers in its own display language, which under Wine and on many
// servers is English.
constexpr std::array<std::pair<DWORD, std::string_view>, 47> kWin32Texts{{
    {ERROR_FILE_NOT_FOUND, "arquivo não encontrado"},
    {ERROR_PATH_NOT_FOUND, "caminho não encontrado"},
    {ERROR_TOO_MANY_OPEN_FILES, "arquivos abertos demais"},
    {ERROR_ACCESS_DENIED, "acesso negado"},
    {ERROR_INVALID_HANDLE, "identificador inválido"},
    {ERROR_NOT_ENOUGH_MEMORY, "memória insuficiente"},
    {ERROR_OUTOFMEMORY, "memória insuficiente"},
    {ERROR_INVALID_DRIVE, "unidade não encontrada"},
    {ERROR_WRITE_PROTECT, "o disco está protegido contra gravação"},
    {ERROR_NOT_READY, "o dispositivo não está pronto"},
    {ERROR_SHARING_VIOLATION, "o arquivo está em uso por outro processo"},
    {ERROR_LOCK_VIOLATION, "parte do arquivo está bloqueada por outro processo"},
    {ERROR_HANDLE_DISK_FULL, "não há espaço livre no disco"},
    {ERROR_NOT_SUPPORTED, "operação não suportada"},
    {ERROR_BAD_NETPATH, "caminho de rede não encontrado"},
    {ERROR_FILE_EXISTS, "o arquivo já existe"},
    {ERROR_INVALID_PARAMETER, "parâmetro inválido"},
    {ERROR_BROKEN_PIPE, "canal fechado do outro lado"},
    {ERROR_DISK_FULL, "não há espaço livre no disco"},
    {ERROR_INVALID_NAME, "nome de arquivo, pasta ou volume inválido"},
    {ERROR_DIR_NOT_EMPTY, "a pasta não está vazia"},
    {ERROR_ALREADY_EXISTS, "o arquivo já existe"},
    {ERROR_MOD_NOT_FOUND, "o módulo não foi encontrado"},
    {ERROR_PROC_NOT_FOUND, "o procedimento não foi encontrado"},
    {ERROR_BAD_EXE_FORMAT, "não é um programa Windows válido"},
    {ERROR_FILENAME_EXCED_RANGE, "nome de arquivo longo demais"},
    {ERROR_DIRECTORY, "nome de pasta inválido"},
    {kErrorElevationRequired, "a operação exige um administrador (elevação)"},
    {ERROR_SERVICE_ALREADY_RUNNING, "o serviço já está em execução"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "o serviço não está instalado"},
    {ERROR_SERVICE_NOT_ACTIVE, "o serviço não está em execução"},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "o serviço foi marcado para remoção"},
    {ERROR_SERVICE_EXISTS, "o serviço já existe"},
    {ERROR_CANCELLED, "operação cancelada pelo usuário"},
    {kErrorDiskQuotaExceeded, "cota de disco excedida"},
    {ERROR_PRIVILEGE_NOT_HELD, "o processo não tem o privilégio necessário"},
    {ERROR_TIMEOUT, "tempo esgotado"},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "não foi possível falar com o gerenciador de serviços"},
    // Winsock's, as GetAddrInfoW and connect give them.
    {WSAHOST_NOT_FOUND, "nome do servidor não resolvido"},
    {WSATRY_AGAIN, "falha temporária ao resolver o nome do servidor"},
    {WSANO_RECOVERY, "falha ao resolver o nome do servidor"},
    {WSANO_DATA, "o nome do servidor não tem endereço"},
    {WSAECONNREFUSED, "conexão recusada"},
    {WSAECONNRESET, "conexão encerrada pelo outro lado"},
    {WSAETIMEDOUT, "tempo esgotado"},
    {WSAEHOSTUNREACH, "máquina inalcançável"},
    {WSAENETUNREACH, "rede inalcançável"},
}};

// True when the system code found in the error is a Win32 one and equals one of the values; an
// error with no system code gives false.
bool HasWin32(const Error& e, std::initializer_list<DWORD> values) {
  auto code = e.FindSysCode();
  if (!code || code->domain != SysDomain::kWin32) return false;
  for (DWORD v : values) {
    // SysCode holds what came in as a long, which is 32-bit and signed on Windows. Casting back to
    // DWORD makes codes of 0x80000000 and above, stored as negative numbers, compare equal again.
    if (static_cast<DWORD>(code->value) == v) return true;
  }
  return false;
}

// The errno counterpart of HasWin32, for errors built from a std::error_code outside the system
// category.
bool hasErrno(const Error& e, std::errc value) {
  auto code = e.FindSysCode();
  return code && code->domain == SysDomain::kPosix && code->value == static_cast<long>(value);
}

// The first table match wins, so a code listed there never reaches FormatMessageW and reads the
// same in every display language.
std::string SystemMessage(DWORD code) {
  for (const auto& [known, text] : kWin32Texts) {
    if (known == code) return std::string(text);
  }
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the function allocates the text and stores its address in buf, hence the
  // cast of a pointer to the pointer. IGNORE_INSERTS is needed because no arguments are passed for
  // placeholders such as %1 in some system texts.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    text = Narrow(std::wstring_view(buf, n));
    // System texts usually end in a full stop and a line break, which would cut a wrapped message
    // in two: "Access is denied.\r\n" becomes "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  // The buffer came from FormatMessageW's own allocation, which must be released with LocalFree.
  if (buf) LocalFree(buf);
  // Covers both a code Windows has no text for and a text that trimming left empty; code 99999
  // would read "erro do Windows 99999".
  if (text.empty()) text = "erro do Windows " + std::to_string(code);
  return text;
}

}  // namespace

Error SysError(std::string_view what, long code) {
  std::string msg(what);
  msg += ": ";
  msg += SystemMessage(static_cast<DWORD>(code));
  return Error::System(std::move(msg), SysCode{SysDomain::kWin32, code});
}

Error SysError(std::string_view what, const std::error_code& ec) {
  // System category values are Win32 codes here and take the same route as GetLastError; the rest
  // are treated as errno values below.
  if (ec.category() == std::system_category()) return SysError(what, static_cast<long>(ec.value()));
  // The C library's numbers, which std::filesystem uses for some failures.
  std::string msg(what);
  msg += ": ";
  const std::string_view text = ErrnoText(ec.value());
  // ErrnoText returns an empty view for a number outside its table, and the category's own message
  // then fills in.
  msg += text.empty() ? ec.message() : std::string(text);
  return Error::System(std::move(msg), SysCode{SysDomain::kPosix, ec.value()});
}

Error LastSysError(std::string_view what) { return SysError(what, static_cast<long>(GetLastError())); }

bool IsNotExist(const Error& e) {
  // A missing folder, a malformed name and an unreachable network path count as not existing,
  // besides the missing file itself.
  return HasWin32(e, {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_BAD_NETPATH}) ||
         hasErrno(e, std::errc::no_such_file_or_directory);
}
bool IsPermission(const Error& e) {
  return HasWin32(e, {ERROR_ACCESS_DENIED, ERROR_PRIVILEGE_NOT_HELD}) || hasErrno(e, std::errc::permission_denied);
}
bool IsExist(const Error& e) {
  return HasWin32(e, {ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS}) || hasErrno(e, std::errc::file_exists);
}
bool IsDiskFull(const Error& e) {
  return HasWin32(e, {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, kErrorDiskQuotaExceeded}) ||
         hasErrno(e, std::errc::no_space_on_device);
}

}  // namespace kelvo::platform
