#pragma once
// Which request does what. Every request passes ConsoleAccess first; every answer carries its
// safety headers. Pages and files are GETs; changes are POSTs, answered with a redirect to
// the page that shows their outcome (so a reload sends nothing twice).

#include "console/access/ConsoleAccess.h"
#include "console/http/HttpMessage.h"
#include "console/store/ConsoleSource.h"

class ConsoleRouter {
 public:
  ConsoleRouter(ConsoleSource& source, ConsoleAccess access)
      : source_(source), access_(std::move(access)) {}

  // Safe to call from several threads at once.
  HttpResponse handle(const HttpRequest& request) const;

  const ConsoleAccess& access() const { return access_; }

 private:
  HttpResponse route(const HttpRequest& request) const;

  ConsoleSource& source_;
  ConsoleAccess access_;
};
