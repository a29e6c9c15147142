#include "launcher/forward.h"

#include "base/format.h"
#include "platform/console.h"

namespace kelvo::launcher {

const Error ErrNoGateway = Error::New("nenhuma versão do gateway instalada");

// The lookup of the installed version is not part of this build yet: every
// caller sees "nothing installed", which the help treats as "launcher help
// only".
Result<std::string> currentGateway(const std::string& /*platform*/, const config::Paths& /*paths*/) {
  return Fail(ErrNoGateway);
}

int forward(const std::vector<std::string>& args, const std::vector<std::string>& /*extraEnv*/,
            const config::Paths& /*paths*/) {
  const std::string word = args.empty() ? std::string() : args.front();
  platform::WriteStderr(Sprintf("erro: comando %q ainda não disponível nesta versão\n", word));
  return 1;
}

}  // namespace kelvo::launcher
