#pragma once
// Who may use the console. Every request must
//   - name the bound address in its Host header: a page of another site whose DNS name is
//     pointed at 127.0.0.1 (DNS rebinding) sends its own name, and gets nothing;
//   - carry the token: as ?token= in the printed link on the first visit, which answers with
//     a cookie and a redirect to the same page without the token; as that cookie afterwards;
// and a change (a POST) must also carry the page's CSRF token in its form and, when the
// browser names the page it comes from (Origin), come from the console itself.

#include <cstdint>
#include <optional>
#include <string>

#include "console/http/HttpMessage.h"

class ConsoleAccess {
 public:
  ConsoleAccess(std::uint16_t port, std::string token, std::string csrfToken);
  // With secrets fresh from the random generator.
  static ConsoleAccess withNewSecrets(std::uint16_t port);

  // None when the request may be answered; otherwise the answer to send instead: a refusal,
  // or the cookie and redirect of a first visit.
  std::optional<HttpResponse> check(const HttpRequest& request) const;

  // What every answer carries: a content policy that allows nothing from outside the console
  // (no inline script, no frames), no sniffing, no referrer beyond the console, no caching
  // unless a route says so.
  static void addSafetyHeaders(HttpResponse& response);

  // http://127.0.0.1:PORT/?token=..., the link to open.
  std::string consoleUrl() const;
  const std::string& csrfToken() const { return csrfToken_; }
  // "127.0.0.1:PORT", and the cookie's name: cookies do not tell ports apart, so two
  // consoles on one machine name theirs differently.
  const std::string& expectedHost() const { return host_; }
  const std::string& cookieName() const { return cookieName_; }

  static constexpr const char* kCsrfField = "csrf";

 private:
  std::optional<HttpResponse> checkChange(const HttpRequest& request) const;
  HttpResponse firstVisit(const HttpRequest& request) const;

  std::string host_;
  std::string origin_;
  std::string cookieName_;
  std::string token_;
  std::string csrfToken_;
};
