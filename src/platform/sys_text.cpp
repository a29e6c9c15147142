/*
 * Maps errno values to fixed Portuguese texts through one constant table. ErrnoText searches it
 * from the top and returns a view of the matching text, or an empty view when nothing matches,
 * which leaves the choice of a fallback to the caller. It keeps no mutable state, so threads may
 * call it at the same time.
 */
#include "platform/sys_text.h"

#include <array>
#include <system_error>
#include <utility>

namespace kelvo::platform {
namespace {

// std::errc rather than the E* macros: every C library here defines these.
constexpr std::array<std::pair<std::errc, std::string_view>, 32> kErrnoTexts{{
    {std::errc::no_such_file_or_directory, "arquivo ou pasta não encontrado"},
    {std::errc::permission_denied, "permissão negada"},
    {std::errc::operation_not_permitted, "operação não permitida"},
    {std::errc::file_exists, "o arquivo já existe"},
    {std::errc::not_a_directory, "não é uma pasta"},
    {std::errc::is_a_directory, "é uma pasta"},
    {std::errc::directory_not_empty, "a pasta não está vazia"},
    {std::errc::no_space_on_device, "não há espaço livre no disco"},
    {std::errc::read_only_file_system, "sistema de arquivos somente leitura"},
    {std::errc::device_or_resource_busy, "recurso ocupado"},
    {std::errc::text_file_busy, "arquivo executável em uso"},
    {std::errc::too_many_files_open, "arquivos abertos demais"},
    {std::errc::too_many_files_open_in_system, "arquivos abertos demais no sistema"},
    {std::errc::executable_format_error, "formato de executável inválido"},
    {std::errc::io_error, "erro de entrada e saída"},
    {std::errc::filename_too_long, "nome de arquivo longo demais"},
    {std::errc::too_many_symbolic_link_levels, "links simbólicos demais"},
    {std::errc::cross_device_link, "origem e destino em volumes diferentes"},
    {std::errc::invalid_argument, "argumento inválido"},
    {std::errc::not_enough_memory, "memória insuficiente"},
    {std::errc::resource_unavailable_try_again, "recurso temporariamente indisponível"},
    {std::errc::interrupted, "chamada interrompida"},
    {std::errc::broken_pipe, "canal fechado do outro lado"},
    {std::errc::connection_refused, "conexão recusada"},
    {std::errc::connection_reset, "conexão encerrada pelo outro lado"},
    {std::errc::connection_aborted, "conexão interrompida"},
    {std::errc::timed_out, "tempo esgotado"},
    {std::errc::host_unreachable, "máquina inalcançável"},
    {std::errc::network_unreachable, "rede inalcançável"},
    {std::errc::address_in_use, "endereço já em uso"},
    {std::errc::address_not_available, "endereço indisponível"},
    {std::errc::no_such_device, "dispositivo não encontrado"},
}};

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and callers need not
// copy it.
std::string_view ErrnoText(int code) {
  for (const auto& [errc, text] : kErrnoTexts) {
    // The enumerators of std::errc have the values of the matching errno macros, so the cast
    // compares like with like: a code equal to ENOENT finds the first entry.
    if (static_cast<int>(errc) == code) return text;
  }
  // Zero, meaning no error, ends up here too, as no entry has that value. Callers test with
  // empty(), since a default view has a null data pointer.
  return {};
}

}  // namespace kelvo::platform
