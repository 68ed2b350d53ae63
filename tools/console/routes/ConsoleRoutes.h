#pragma once
// The routes behind ConsoleRouter, one function each, grouped by file: pages
// (PageRoutes.cpp), a pair's files (FileRoutes.cpp), changes (ChangeRoutes.cpp).

#include <memory>
#include <string>

#include "console/http/HttpMessage.h"
#include "console/pages/ConsolePages.h"
#include "console/store/ConsoleSource.h"

struct ConsoleRouteContext {
  ConsoleSource& source;
  ConsolePageContext page;
};

HttpResponse AccountsRoute(const ConsoleRouteContext& context);
HttpResponse SavesRoute(const ConsoleRouteContext& context, const HttpRequest& request);
HttpResponse HistoryRoute(const ConsoleRouteContext& context, const HttpRequest& request);

HttpResponse ScreenshotRoute(const ConsoleRouteContext& context, const HttpRequest& request);
HttpResponse DownloadRoute(const ConsoleRouteContext& context, const HttpRequest& request);

HttpResponse DeleteRoute(const ConsoleRouteContext& context, const HttpRequest& request);
HttpResponse RestoreRoute(const ConsoleRouteContext& context, const HttpRequest& request);

// Shared by the routes: the account a request names (its "account" argument, in the query
// or the form), or the page that says there is no such account.
struct NamedAccount {
  std::string name;
  std::shared_ptr<ConsoleAccountStore> store;  // none: `refusal` is the answer
  HttpResponse refusal;
};
NamedAccount AccountOf(const ConsoleRouteContext& context, const std::string& name);

// A page that only says something, with the way back to the account when there is one.
HttpResponse MessageResponse(const ConsoleRouteContext& context, int status,
                             const std::string& title, const std::string& message,
                             const std::string& account = "");
