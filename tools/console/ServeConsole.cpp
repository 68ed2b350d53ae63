#include "console/ServeConsole.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <ostream>
#include <stdexcept>

#include "console/http/HttpServer.h"
#include "console/routes/ConsoleRouter.h"

namespace {

// SIGINT and SIGTERM, blocked in this thread and so in every thread started after it: they
// are taken by sigwait alone, and the server stops in order.
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

int ConsoleServe(const ConsoleTarget& target, std::uint16_t port, std::ostream& out,
                 std::ostream& err) {
  const auto signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<ConsoleSource> source;
  try {
    source = ConsoleOpenSource(target);
  } catch (const std::exception& failure) {
    err << "cloudctl: " << failure.what() << "\n";
    return 1;
  }
  // The router needs the port, which is known once the server listens; until it is set, the
  // console answers that it is starting.
  std::atomic<const ConsoleRouter*> router = nullptr;
  std::unique_ptr<HttpServer> server;
  try {
    server = std::make_unique<HttpServer>(port, [&router](const HttpRequest& request) {
      const auto* ready = router.load(std::memory_order_acquire);
      if (ready == nullptr) return HttpResponse::text(503, "The console is starting.");
      return ready->handle(request);
    });
  } catch (const std::exception& failure) {
    err << "cloudctl: the console cannot listen on 127.0.0.1:" << port << ": " << failure.what()
        << "\n";
    return 1;
  }
  const ConsoleRouter ready(*source, ConsoleAccess::withNewSecrets(server->port()));
  router.store(&ready, std::memory_order_release);

  err << "cloudctl: the console of " << source->description()
      << " is at this link (Ctrl-C stops it):\n";
  out << ready.access().consoleUrl() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  err << "cloudctl: console stopped\n";
  // The server goes first: its threads use the router.
  server.reset();
  return 0;
}
