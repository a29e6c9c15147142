// update-site --root DIR [--host 127.0.0.1] [--port 0] [--port-file F]
//             [--cert server.pem --key server.key]
//
// Serves DIR with the behaviours of the tests' update site until SIGTERM or
// SIGINT. Prints "porta <n>" once it listens and, with --port-file, writes
// the port there (through a temporary name, so a reader never sees half).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "support/update_site_server.h"

namespace {

int Usage() {
  std::fputs("uso: update-site --root DIR [--host H] [--port N] [--port-file F] [--cert C --key K]\n", stderr);
  return 2;
}

bool WritePortFile(const std::string& path, int port) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  kelvo::testutil::UpdateSiteOptions opts;
  std::string port_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--root") {
      opts.Root = value;
    } else if (arg == "--host") {
      opts.Host = value;
    } else if (arg == "--port") {
      opts.Port = std::atoi(value.c_str());
    } else if (arg == "--port-file") {
      port_file = value;
    } else if (arg == "--cert") {
      opts.CertFile = value;
    } else if (arg == "--key") {
      opts.KeyFile = value;
    } else {
      return Usage();
    }
  }
  if (opts.Root.empty() || opts.CertFile.empty() != opts.KeyFile.empty()) return Usage();
  // The Windows tests under Wine are this site's clients. On a loaded
  // machine a Wine program may send its request seconds after it connected
  // (each socket step waits on the Wine server), and a connection dropped
  // unanswered reads to it as a broken answer from the site. A real site
  // gives a client a minute.
  opts.IdleTimeoutS = 60;

  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string error;
  auto site = kelvo::testutil::UpdateSite::Start(opts, &error);
  if (!site) {
    std::fprintf(stderr, "update-site: %s\n", error.c_str());
    return 1;
  }
  if (!port_file.empty() && !WritePortFile(port_file, site->port())) {
    std::fprintf(stderr, "update-site: não deu para gravar %s\n", port_file.c_str());
    return 1;
  }
  std::printf("porta %d\n%s\n", site->port(), site->BaseURL().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  // No orderly stop: it would wait up to that minute for each connection a
  // client left open. Nothing here outlives the process anyway.
  std::fflush(stdout);
  std::_Exit(0);
}
