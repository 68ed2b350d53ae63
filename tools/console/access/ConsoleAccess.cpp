/*
 * Decides whether a request may reach the console's pages. The check goes from Host to method to
 * token, and a POST then also has its origin and CSRF token compared. A right token in the query
 * ends in a redirect that sets a cookie holding that same token, which later requests are matched
 * against. Nothing changes after construction, so one object can serve several threads at once.
 */
#include "console/access/ConsoleAccess.h"

#include "console/access/ConsoleSecret.h"
#include "console/http/UrlEncoding.h"

namespace {

HttpResponse refused(int status, const std::string& why) {
  auto response = HttpResponse::text(status, why);
  ConsoleAccess::addSafetyHeaders(response);
  return response;
}

// The path to send a first visit back to: the request's own, when it is plainly one of ours
// (a "//host" path would leave the console).
std::string localPath(const std::string& path) {
  if (path.size() < 1 || path[0] != '/' || path.starts_with("//")) return "/";
  for (const char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.';
    // One character outside the set drops the whole path: "/a b" gives "/", and a line break
    // cannot get into the Location header.
    if (!plain) return "/";
  }
  return path;
}

}  // namespace

ConsoleAccess::ConsoleAccess(std::uint16_t port, std::string token, std::string csrfToken)
    : host_("127.0.0.1:" + std::to_string(port)),
      origin_("http://" + host_),
      cookieName_("gameshell_console_" + std::to_string(port)),
      token_(std::move(token)),
      csrfToken_(std::move(csrfToken)) {}

ConsoleAccess ConsoleAccess::withNewSecrets(std::uint16_t port) {
  return ConsoleAccess(port, ConsoleRandomSecret(), ConsoleRandomSecret());
}

std::string ConsoleAccess::consoleUrl() const {
  return origin_ + "/?token=" + token_;
}

void ConsoleAccess::addSafetyHeaders(HttpResponse& response) {
  response.addHeader("Content-Security-Policy",
                     "default-src 'none'; img-src 'self'; style-src 'self'; script-src 'self'; "
                     "form-action 'self'; base-uri 'none'; frame-ancestors 'none'");
  response.addHeader("X-Content-Type-Options", "nosniff");
  response.addHeader("X-Frame-Options", "DENY");
  // Links to the console's own pages only: a form's POST then carries its true Origin (with
  // no referrer at all it would say "null").
  response.addHeader("Referrer-Policy", "same-origin");
  response.addHeader("Cross-Origin-Resource-Policy", "same-origin");
  // A route's own Cache-Control stands, provided it was set before this call.
  if (!response.header("Cache-Control")) response.addHeader("Cache-Control", "no-store");
}

std::optional<HttpResponse> ConsoleAccess::check(const HttpRequest& request) const {
  // A request without a Host header compares unequal too and is refused.
  if (request.header("host") != host_) {
    return refused(421, "This console answers only to requests for " + host_ + ".");
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    auto response = refused(405, "The console takes GET and POST requests only.");
    response.addHeader("Allow", "GET, HEAD, POST");
    return response;
  }
  // Looked at before the cookie, so a wrong ?token= is refused even from a browser whose cookie is
  // right. A POST cannot use this way in; it needs the cookie.
  if (const auto token = request.query.find("token"); token != request.query.end()) {
    if (request.method == "POST" || !ConsoleSecretMatches(token->second, token_)) {
      return refused(403,
                     "This is not the token of this console: open the link that "
                     "cloudctl serve printed.");
    }
    return firstVisit(request);
  }
  const auto cookie = request.cookies.find(cookieName_);
  if (cookie == request.cookies.end() || !ConsoleSecretMatches(cookie->second, token_)) {
    return refused(403,
                   "This console needs its token: open the link that cloudctl serve "
                   "printed (" +
                       origin_ + "/?token=...).");
  }
  if (request.method == "POST") return checkChange(request);
  return std::nullopt;
}

std::optional<HttpResponse> ConsoleAccess::checkChange(const HttpRequest& request) const {
  // A missing Origin passes, leaving the decision to the CSRF token; the literal "null" is
  // refused.
  if (const auto origin = request.header("origin"); origin && *origin != origin_) {
    return refused(403, "A change must come from the console's own page.");
  }
  // A missing field reads as "", whose length differs from the token's, so it fails as a wrong one
  // does.
  if (!ConsoleSecretMatches(request.formValue(kCsrfField), csrfToken_)) {
    return refused(403,
                   "The form does not carry this console's CSRF token: reload the page "
                   "and try again.");
  }
  return std::nullopt;
}

HttpResponse ConsoleAccess::firstVisit(const HttpRequest& request) const {
  // The same page without the token, so that it stays out of the history and the address bar.
  UrlQuery rest;
  for (const auto& [name, value] : request.query) {
    if (name != "token") rest.emplace_back(name, value);
  }
  auto response = HttpResponse::redirect(UrlWithQuery(localPath(request.path), rest));
  // HttpOnly keeps the token from page scripts, and SameSite=Strict keeps the browser from sending
  // it with requests that other sites start.
  response.addHeader("Set-Cookie",
                     cookieName_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
  addSafetyHeaders(response);
  return response;
}
