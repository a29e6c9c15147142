#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "svc/service.h"

namespace kelvo::svc {

inline constexpr char kServiceName[] = "KelvoGateway";
inline constexpr char kDisplayName[] = "Kelvo Gateway";
inline constexpr char kServiceAccount[] = "NT SERVICE\\KelvoGateway";

// The launcher's service definition; `executable` empty means the running
// executable. The service manager starts it with the single argument "run".
Definition ServiceDefinition(const std::string& executable);

// A handler whose Start and Stop succeed at once and do nothing; used where
// the service object only controls, queries, registers or removes.
std::shared_ptr<Handler> noop();

// The launcher's service object, running `handler` (or noop when null).
Result<std::unique_ptr<Service>> New(std::shared_ptr<Handler> handler, const std::string& executable);

// Performs "start", "stop" or "restart" on the registered service; any other
// action is an error. Errors are ready to be shown to the user.
Status Control(std::string_view action);

// The one-word state of the registered service: "não instalado", "em
// execução", "parado", "desconhecido" or "desconhecido (<error>)".
std::string StateWord();
// The same for a given service object; StateWord uses the launcher's own.
std::string StateWordOf(const Service& s);

// False only when the process runs as the service under the service manager.
bool Interactive();

}  // namespace kelvo::svc
