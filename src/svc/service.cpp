/*
 * Maps action words to the operations of Service and builds Restart from Stop and Start.
 */
#include "svc/service.h"

#include "base/format.h"

namespace kelvo::svc {

const Error ErrNotInstalled = Error::New("serviço não instalado");

Service::Service(Definition def, std::shared_ptr<Handler> handler)
    : def_(std::move(def)), handler_(std::move(handler)) {}

// A failed stop ends it before Start. Where Stop accepts a service that is not running, this
// simply starts it.
Status Service::Restart() {
  if (auto r = Stop(); !r) return r;
  return Start();
}

Status Service::Control(std::string_view action) {
  if (action == "start") return Start();
  if (action == "stop") return Stop();
  if (action == "restart") return Restart();
  return Fail(Errorf("ação de serviço desconhecida %q (use start, stop ou restart)", action));
}

}  // namespace kelvo::svc
