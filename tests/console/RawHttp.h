#pragma once
// HTTP spoken by hand over a socket, for the tests that must send what no browser would (a
// wrong Host header, an oversized form) and read exactly what came back.

#include <cstdint>
#include <map>
#include <string>

struct RawHttpResponse {
  int status = 0;                              // 0: no answer
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Sends `request` (whole, Connection: close included) to 127.0.0.1:`port` and reads the
// answer until the server closes.
RawHttpResponse rawHttp(std::uint16_t port, const std::string& request,
                        const char* address = "127.0.0.1");

// Whether a TCP connection to `address`:`port` is accepted.
bool acceptsConnections(const char* address, std::uint16_t port);
