/*
 * Runs an HTTP server on the loopback address with libmicrohttpd and turns the library's C
 * callbacks into at most one handler call per request. The first call of access gathers the URL,
 * headers and cookies in a Pending, later ones feed it the body, and the last, which brings no
 * data, queues the answer; completed then frees the Pending. Each connection has its own thread,
 * so the handler must bear being called from several at once. The library's last message is kept
 * under a mutex and explains a failed start.
 */
#include "console/http/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace {

std::string lowerCase(std::string text) {
  // The parameter is unsigned because std::tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// The library's callbacks, with access to the server's members.
struct HttpServerCalls {
  // What a request gathers between the calls the library makes for it.
  struct Pending {
    HttpRequest request;
    MHD_PostProcessor* form = nullptr;
    std::size_t bodyBytes = 0;
    // Set once the body is refused: the rest of it is read and dropped, and this is the answer.
    std::optional<HttpResponse> refusal;
    // The field whose pieces are arriving, or none when a repeated field's are being dropped.
    std::string* fieldInProgress = nullptr;

    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    // Runs for aborted requests too, so a form parser left in the middle of a body is freed.
    ~Pending() {
      if (form != nullptr) MHD_destroy_post_processor(form);
    }
  };

  // Called once per argument or cookie. The value is null for an argument without "=", as in "?a",
  // and is stored as "".
  static MHD_Result collect(void* values, MHD_ValueKind /*kind*/, const char* key,
                            std::size_t keySize, const char* value, std::size_t valueSize) {
    auto& into = *static_cast<std::map<std::string, std::string>*>(values);
    // The first of a repeated name counts, as with the query.
    into.emplace(std::string(key, keySize),
                 value == nullptr ? std::string() : std::string(value, valueSize));
    return MHD_YES;
  }

  static MHD_Result collectHeader(void* values, MHD_ValueKind /*kind*/, const char* key,
                                  std::size_t keySize, const char* value, std::size_t valueSize) {
    auto& into = *static_cast<std::map<std::string, std::string>*>(values);
    // Names are lowered here so that header() can look them up exactly, however the client wrote
    // them.
    into.emplace(lowerCase(std::string(key, keySize)),
                 value == nullptr ? std::string() : std::string(value, valueSize));
    return MHD_YES;
  }

  static MHD_Result formField(void* state, MHD_ValueKind /*kind*/, const char* key,
                              const char* /*filename*/, const char* /*contentType*/,
                              const char* /*transferEncoding*/, const char* data,
                              std::uint64_t offset, std::size_t size) {
    auto& pending = *static_cast<Pending*>(state);
    // A long value arrives in pieces, and offset 0 marks the start of one. For "a=1&a=2" the
    // second emplace finds "a" taken, so the pointer becomes null and the "2" is dropped. The
    // pointer stays good between calls because map elements do not move.
    if (offset == 0) {
      const auto [field, fresh] = pending.request.form.emplace(key, std::string());
      pending.fieldInProgress = fresh ? &field->second : nullptr;
    }
    if (pending.fieldInProgress != nullptr && size > 0) pending.fieldInProgress->append(data, size);
    return MHD_YES;
  }

  static std::unique_ptr<Pending> begin(MHD_Connection* connection, const char* url,
                                        const char* method) {
    auto pending = std::make_unique<Pending>();
    auto& request = pending->request;
    request.method = method;
    request.path = url;
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collect, &request.query);
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectHeader, &request.headers);
    MHD_get_connection_values_n(connection, MHD_COOKIE_KIND, collect, &request.cookies);
    if (request.method != "POST") return pending;

    if (const auto length = request.header("content-length")) {
      std::uint64_t bytes = 0;
      const auto* end = length->data() + length->size();
      const auto [stop, error] = std::from_chars(length->data(), end, bytes);
      // Trailing text such as "12x" and a number too big for 64 bits are refused like a length
      // over the limit. A body sent without this header is caught by the count in readBody.
      if (error != std::errc() || stop != end || bytes > HttpServer::kMaxFormBytes) {
        pending->refusal = HttpResponse::text(413, "The form is too large.");
      }
    }
    const auto type = lowerCase(request.header("content-type").value_or(""));
    // Only the start is compared, since a charset may follow. A POST with no content type is let
    // through with an empty form.
    if (type.starts_with("application/x-www-form-urlencoded")) {
      // The parser keeps this raw pointer for later calls, so the Pending must stay at its heap
      // address; handing over the unique_ptr does not move it.
      pending->form = MHD_create_post_processor(connection, 4096, formField, pending.get());
    } else if (!type.empty() && !pending->refusal) {
      pending->refusal =
          HttpResponse::text(415, "Forms are sent as application/x-www-form-urlencoded.");
    }
    return pending;
  }

  static void readBody(Pending& pending, const char* data, std::size_t size) {
    pending.bodyBytes += size;
    if (pending.refusal) return;
    // Counts what really arrived, whatever length was announced.
    if (pending.bodyBytes > HttpServer::kMaxFormBytes) {
      pending.refusal = HttpResponse::text(413, "The form is too large.");
      return;
    }
    if (pending.form == nullptr) return;  // a body nobody asked to read
    if (MHD_post_process(pending.form, data, size) != MHD_YES) {
      pending.refusal = HttpResponse::text(400, "The form could not be read.");
    }
  }

  static MHD_Response* makeResponse(const HttpResponse& answer) {
    if (!answer.file.valid()) {
      // The library must copy the body, because the answer it belongs to is gone before the
      // sending is over.
      return MHD_create_response_from_buffer(
          answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    }
    // The library closes its own descriptor when it is done sending.
    const int fd = dup(answer.file.get());
    if (fd < 0) return nullptr;
    auto* response = MHD_create_response_from_fd64(answer.fileSize, fd);
    // The library takes over the descriptor only on success, so a failure must close it here.
    if (response == nullptr) close(fd);
    return response;
  }

  static MHD_Result answer(HttpServer& server, MHD_Connection* connection, Pending& pending) {
    HttpResponse answer;
    if (pending.refusal) {
      answer = std::move(*pending.refusal);
    } else {
      try {
        // An exception must not travel through the C library that made this call, so it is turned
        // into a 500 answer.
        answer = server.handler_(pending.request);
      } catch (const std::exception& failure) {
        answer = HttpResponse::text(500, std::string("The console failed: ") + failure.what());
      }
    }
    auto* response = makeResponse(answer);
    if (response == nullptr) {
      // Replaces the whole answer, so the headers and file of the failed one are not sent. If even
      // this fails, MHD_NO makes the library close the connection.
      answer = HttpResponse::text(500, "The console could not prepare its answer.");
      response = makeResponse(answer);
      if (response == nullptr) return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
    for (const auto& [name, value] : answer.headers) {
      if (MHD_add_response_header(response, name.c_str(), value.c_str()) != MHD_YES) {
        server.noteLibraryMessage("dropped the response header " + name);
      }
    }
    const auto queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Gives up only this function's reference; a queued response is kept by the library until it
    // is sent.
    MHD_destroy_response(response);
    return queued;
  }

  static MHD_Result access(void* server, MHD_Connection* connection, const char* url,
                           const char* method, const char* /*version*/, const char* uploadData,
                           std::size_t* uploadDataSize, void** state) {
    if (*state == nullptr) {
      *state = begin(connection, url, method).release();
      // The first call comes before the body, so nothing is answered yet, not even a refusal. The
      // Pending now belongs to *state until completed deletes it.
      return MHD_YES;
    }
    auto& pending = *static_cast<Pending*>(*state);
    if (*uploadDataSize != 0) {
      // Setting the size to 0 afterwards tells the library that the bytes are used up; otherwise
      // it would offer them again.
      readBody(pending, uploadData, *uploadDataSize);
      *uploadDataSize = 0;
      return MHD_YES;
    }
    return answer(*static_cast<HttpServer*>(server), connection, pending);
  }

  static void completed(void* /*server*/, MHD_Connection* /*connection*/, void** state,
                        MHD_RequestTerminationCode /*code*/) {
    // Clearing the state afterwards makes the next request on a kept-open connection start afresh.
    delete static_cast<Pending*>(*state);
    *state = nullptr;
  }

  static void log(void* server, const char* format, va_list arguments) {
    char message[512];
    // Longer messages are cut to 511 characters and the closing zero.
    std::vsnprintf(message, sizeof message, format, arguments);
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    static_cast<HttpServer*>(server)->noteLibraryMessage(text);
  }
};

void HttpServer::DaemonDeleter::operator()(MHD_Daemon* daemon) const {
  // Waits for the connection threads to end, so the handler is not called after this returns.
  MHD_stop_daemon(daemon);
}

HttpServer::HttpServer(std::uint16_t port, Handler handler) : handler_(std::move(handler)) {
  // Holds for the whole process: without it, writing to a connection the browser has closed would
  // end the program.
  std::signal(SIGPIPE, SIG_IGN);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Requests may arrive on other threads as soon as this runs, before port_ is set; handler_ is
  // already in place by then. The socket address given in the options decides where it listens.
  daemon_.reset(MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, port,
      nullptr, nullptr, &HttpServerCalls::access, this,
      // The logger first, so that the library's complaints about the options reach it too.
      MHD_OPTION_EXTERNAL_LOGGER, &HttpServerCalls::log, this, MHD_OPTION_SOCK_ADDR, &address,
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
      kIdleTimeoutSeconds, MHD_OPTION_NOTIFY_COMPLETED, &HttpServerCalls::completed, this,
      MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_END));
  // The logger has run by now if the library had a complaint, so its text becomes the exception's
  // message.
  if (!daemon_) {
    std::lock_guard lock(messagesMutex_);
    throw std::runtime_error(lastMessage_.empty() ? "the HTTP server could not start"
                                                  : lastMessage_);
  }
  // With port 0 the system picks the port, so the real one is asked for.
  const auto* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : port;
}

HttpServer::~HttpServer() = default;

void HttpServer::noteLibraryMessage(const std::string& message) {
  // Connection threads may log at the same moment; the lock covers both the stored text and the
  // printed line.
  std::lock_guard lock(messagesMutex_);
  lastMessage_ = message;
  std::fprintf(stderr, "console: %s\n", message.c_str());
}
