#pragma once
// The console's HTTP server, on libmicrohttpd: it listens on 127.0.0.1 only and runs each
// connection on a thread of its own, so a handler may block on the store (a server round
// trip, the checked copy of a large asset) without holding up the other requests. It turns
// each request into an HttpRequest, hands it to the handler and sends back what that answers.
// Form bodies are read only as application/x-www-form-urlencoded, and only up to
// kMaxFormBytes; nothing else is ever parsed from a body.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "console/http/HttpMessage.h"

struct MHD_Daemon;

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  static constexpr std::size_t kMaxFormBytes = 16 * 1024;
  static constexpr unsigned kMaxConnections = 64;
  static constexpr unsigned kIdleTimeoutSeconds = 60;

  // Listens on 127.0.0.1:`port` (0: a free port the system picks). Throws std::runtime_error
  // naming the reason when it cannot (the port is taken, ...). SIGPIPE is ignored from then
  // on: a browser that goes away mid-answer is no reason to end the process.
  HttpServer(std::uint16_t port, Handler handler);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Stops listening and waits for the requests in progress.
  ~HttpServer();

  std::uint16_t port() const { return port_; }

  // The library's own complaints (a connection it dropped, a failed start), for the caller's
  // log; internal.
  void noteLibraryMessage(const std::string& message);

 private:
  struct DaemonDeleter {
    void operator()(MHD_Daemon* daemon) const;
  };

  Handler handler_;
  std::mutex messagesMutex_;
  std::string lastMessage_;
  std::unique_ptr<MHD_Daemon, DaemonDeleter> daemon_;
  std::uint16_t port_ = 0;

  friend struct HttpServerCalls;
};
