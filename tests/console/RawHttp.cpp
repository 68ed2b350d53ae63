/*
 * Sends a request exactly as written over a TCP connection and splits what comes back into status,
 * headers and body, so tests can send what an HTTP library would not. An answer ends when the
 * server closes the connection, so a request should ask for that. Failing to connect, or an answer
 * without a complete head, gives a default response instead of an exception.
 */
#include "RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace {

// Gives a connected socket that the caller has to close, or -1 with nothing left open.
int connectTo(const char* address, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  inet_pton(AF_INET, address, &target.sin_addr);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char may hold, hence the cast.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

RawHttpResponse parse(const std::string& raw) {
  RawHttpResponse response;
  const auto end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters long, with the status at 9 to 11; anything shorter has none to
  // read.
  if (raw.size() < 12 || end == std::string::npos) return response;
  response.status = std::stoi(raw.substr(9, 3));
  std::size_t line = raw.find("\r\n") + 2;
  while (line < end) {
    const auto next = raw.find("\r\n", line);
    const auto header = raw.substr(line, next - line);
    const auto colon = header.find(':');
    if (colon != std::string::npos) {
      auto value = header.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      response.headers.emplace(lower(header.substr(0, colon)), value);
    }
    line = next + 2;
  }
  response.body = raw.substr(end + 4);
  return response;
}

}  // namespace

RawHttpResponse rawHttp(std::uint16_t port, const std::string& request, const char* address) {
  const int fd = connectTo(address, port);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the data, so the loop goes on from there. MSG_NOSIGNAL turns a
    // connection closed by the server into an error instead of a signal that ends the test
    // program.
    const auto wrote = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // Stops sending but still reads below: a server may refuse a request and answer before it has
    // taken all of it.
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  std::string raw;
  char buffer[65536];
  pollfd wait{fd, POLLIN, 0};
  // The 30 seconds hold for each wait, not for the whole answer; on a connection kept open they
  // pass in full before what came is parsed.
  while (poll(&wait, 1, 30'000) > 0) {
    const auto got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return parse(raw);
}

bool acceptsConnections(const char* address, std::uint16_t port) {
  const int fd = connectTo(address, port);
  if (fd < 0) return false;
  close(fd);
  return true;
}
