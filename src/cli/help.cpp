/*
 * Keeps the launcher's help as one raw string literal fixed at compile time and hands it out
 * unformatted. The text is tied to no option table, so a change to the words or options a command
 * takes, such as those cmdInstall registers, has to be made here by hand as well.
 */
#include "cli/help.h"

namespace kelvo::launcher {
namespace {

// Shown as is, accents and em dash included; the caller adds the line breaks
// after the last line.
constexpr std::string_view kHelpText = R"text(Kelvo Gateway — lançador

Uso: kelvo-gateway-launcher <comando> [opções]

O serviço do Kelvo Gateway roda este lançador, que baixa, confere (assinatura) e mantém o gateway da versão mais
recente no ar: verifica na partida do serviço, toda madrugada e quando pedido.

Comandos do lançador (exigem administrador/root):
  install [--channel stable|beta|dev] [--update-url URL]
                          instala (ou atualiza) o lançador como serviço e o inicia
  uninstall               remove o serviço e as versões baixadas (a configuração fica)
  start | stop | restart  controla o serviço
  status [--json]         estado do serviço, das atualizações e do gateway
  update                  pede uma verificação de atualização agora (em até 30 s)
  version                 versão do lançador e do gateway instalado
  run                     o serviço (em terminal, roda em primeiro plano)

Os demais comandos (ui, setup, db, perm, password, unregister...) são do gateway e são repassados à versão
instalada: "kelvo-gateway-launcher help" mostra também a ajuda do gateway.)text";

}  // namespace

// The view points into static storage: nothing is copied, and it stays valid for as long as the
// process runs.
std::string_view HelpText() { return kHelpText; }

}  // namespace kelvo::launcher
