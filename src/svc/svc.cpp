/*
 * Builds the launcher's service definition and the short calls that work on it. Control and
 * StateWord each make a temporary Service through New with the no-op handler, as they only control
 * or query. StateWord hands its object to StateWordOf, which turns the queried state or error into
 * the Portuguese text for the user.
 */
#include "svc/svc.h"

namespace kelvo::svc {
namespace {

class NoopHandler : public Handler {
 public:
  Status Start(Service&) override { return Ok(); }
  Status Stop(Service&) override { return Ok(); }
};

}  // namespace

Definition ServiceDefinition(const std::string& executable) {
  Definition d;
  d.Name = kServiceName;
  d.DisplayName = kDisplayName;
  d.Description =
      "Conecta a rede local ao kelvo: consultas a bancos de dados e requisições HTTP, dentro das permissões "
      "definidas nesta máquina.";
  d.Arguments = {"run"};
  d.Executable = executable;
  d.UserName = kServiceAccount;
  // service_windows_test.cpp expects the service manager to report these back as one restart after
  // 10000 ms and a reset period of 86400.
  d.Options = {
      {"StartType", std::string("automatic")},
      {"DelayedAutoStart", true},
      {"OnFailure", std::string("restart")},
      {"OnFailureDelayDuration", std::string("10s")},
      {"OnFailureResetPeriod", int64_t{86400}},
  };
  return d;
}

std::shared_ptr<Handler> noop() {
  // The handler holds no state, so one shared instance, created thread-safely on first use, can
  // serve every caller.
  static const auto h = std::make_shared<NoopHandler>();
  return h;
}

Result<std::unique_ptr<Service>> New(std::shared_ptr<Handler> handler, const std::string& executable) {
  if (!handler) handler = noop();
  return std::make_unique<Service>(ServiceDefinition(executable), std::move(handler));
}

Status Control(std::string_view action) {
  auto s = New(nullptr, "");
  if (!s) return Fail(s.error());
  return (*s)->Control(action);
}

std::string StateWordOf(const Service& s) {
  auto state = s.Query();
  if (!state) {
    if (state.error().Is(ErrNotInstalled)) return "não instalado";
    return "desconhecido (" + state.error().message() + ")";
  }
  switch (*state) {
    case State::kRunning: return "em execução";
    case State::kStopped: return "parado";
  }
  // Reached when the query succeeds with a state other than running or stopped.
  return "desconhecido";
}

std::string StateWord() {
  auto s = New(nullptr, "");
  if (!s) return "desconhecido (" + s.error().message() + ")";
  return StateWordOf(**s);
}

bool Interactive() { return !RunningAsService(kServiceName); }

}  // namespace kelvo::svc
