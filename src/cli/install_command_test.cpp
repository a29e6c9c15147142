/*
 * Pins the exit code and the error text of install and uninstall for words they refuse. Each case
 * runs the real command with a fresh Captured in place of the console, and expects 2 with nothing
 * on normal output.
 */
#include "cli/install_command.h"

#include <gtest/gtest.h>

#include "cli/command_io.h"
#include "cli/uninstall_command.h"
#include "store/paths.h"
#include "support/temp_dir.h"

namespace kelvo::launcher {
namespace {

// Compared whole, so it fixes the layout too: options sorted by name, not in the order cmdInstall
// registers them, and a tab before each description. A changed description or default address has
// to be changed here as well.
const char kInstallUsage[] =
    "Usage of install:\n"
    "  -channel string\n"
    "    \tcanal de atualização: stable (padrão), beta ou dev\n"
    "  -force\n"
    "    \ttroca a instalação antiga mesmo sem conseguir baixar o gateway antes\n"
    "  -update-url string\n"
    "    \tendereço do site de atualizações (padrão https://updates.kelvo.com.br/gateway)\n"
    "  -wizard\n"
    "    \tinstalador interativo: espera o gateway e abre a tela local\n";

struct Captured {
  std::string out, err;
  // The callbacks hold `this`, so the Captured has to stay in place and outlive the CommandIO it
  // returns.
  CommandIO io() {
    CommandIO io;
    io.out = [this](std::string_view s) { out += s; };
    io.err = [this](std::string_view s) { err += s; };
    return io;
  }
};

// Every refusal happens before anything of the machine is touched, so these
// run anywhere.
TEST(CmdInstall, UsageErrorsExit2WithTheirText) {
  const testutil::TempDir dir;
  const store::Paths paths = store::PathsAt(dir.Join("base"));
  // The first five rows fail while parsing and end with the usage text. The others parse well and
  // are refused by cmdInstall's own checks with a single line. Of "now later" only the first word
  // is named.
  const std::pair<Args, std::string> cases[] = {
      {{"-h"}, kInstallUsage},
      {{"--help"}, kInstallUsage},
      {{"--bogus"}, std::string("opção não definida: -bogus\n") + kInstallUsage},
      {{"--channel"}, std::string("a opção precisa de um valor: -channel\n") + kInstallUsage},
      {{"--force=talvez"}, std::string("valor inválido \"talvez\" para a opção -force\n") + kInstallUsage},
      {{"now"}, "kelvo-gateway-launcher install: argumento inesperado \"now\"\n"},
      {{"--channel", "beta", "now", "later"}, "kelvo-gateway-launcher install: argumento inesperado \"now\"\n"},
      {{"--channel=Beta"}, "canal inválido \"Beta\" (use stable, beta, dev)\n"},
      {{"-channel", " beta"}, "canal inválido \" beta\" (use stable, beta, dev)\n"},
  };
  for (const auto& [args, err] : cases) {
    Captured c;
    EXPECT_EQ(cmdInstall(args, paths, c.io()), 2) << ::testing::PrintToString(args);
    EXPECT_EQ(c.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(c.out, "");
  }
  // The reason after the prefix comes from ValidateBaseURL, so only the start, the final line
  // break and the lack of usage text are checked.
  for (const std::string url : {"ftp://updates.example", "https://", "not a url"}) {
    Captured c;
    EXPECT_EQ(cmdInstall({"--update-url=" + url}, paths, c.io()), 2) << url;
    EXPECT_EQ(c.err.rfind("endereço de atualização inválido: ", 0), 0u) << c.err;
    EXPECT_EQ(c.err.back(), '\n');
    EXPECT_EQ(c.err.find("Usage of"), std::string::npos) << "a bad value is not a syntax error";
  }
}

TEST(CmdUninstall, HelpAndUnknownOptionsExit2) {
  const testutil::TempDir dir;
  const store::Paths paths = store::PathsAt(dir.Join("base"));
  const std::string usage =
      "Usage of uninstall:\n"
      "  -pause\n"
      "    \tespera Enter no fim (janela aberta pela desinstalação do Windows)\n";
  // Asking for help also exits with 2 and writes to the error output. Messages name the option
  // with one dash even when it was typed with two: "--keep" gives "-keep".
  const std::pair<Args, std::string> cases[] = {
      {{"-h"}, usage},
      {{"-help"}, usage},
      {{"--keep"}, "opção não definida: -keep\n" + usage},
      {{"--pause=sim"}, "valor inválido \"sim\" para a opção -pause\n" + usage},
  };
  for (const auto& [args, err] : cases) {
    Captured c;
    EXPECT_EQ(cmdUninstall(args, paths, c.io()), 2) << ::testing::PrintToString(args);
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(c.out, "");
  }
}

}  // namespace
}  // namespace kelvo::launcher
