/*
 * Turns a request into a response by comparing its path with the console's fixed paths. handle
 * asks ConsoleAccess first, then route picks the page, file or change, and the safety headers go
 * onto whatever route returned. Paths match exactly, and one that matches nothing gets a 404 page.
 */
#include "console/routes/ConsoleRouter.h"

#include "console/pages/ConsoleLinks.h"
#include "console/routes/ConsoleRoutes.h"
#include "console/web/ConsoleWebFiles.h"

namespace {

HttpResponse webFile(std::string_view bytes, const char* type) {
  HttpResponse response;
  response.contentType = type;
  response.body = std::string(bytes);
  return response;
}

}  // namespace

HttpResponse ConsoleRouter::handle(const HttpRequest& request) const {
  // A refusal returns here, before route can read or change a store.
  if (auto refusal = access_.check(request)) return std::move(*refusal);
  auto response = route(request);
  ConsoleAccess::addSafetyHeaders(response);
  return response;
}

HttpResponse ConsoleRouter::route(const HttpRequest& request) const {
  const ConsoleRouteContext context{
      source_, {source_.description(), access_.csrfToken(), source_.listsAccounts()}};
  const auto& path = request.path;
  // Changes are reachable by POST alone: a GET of the delete path falls through to the 404 at the
  // end, so following a link deletes nothing.
  if (request.method == "POST") {
    if (path == console_path::kDelete) return DeleteRoute(context, request);
    if (path == console_path::kRestore) return RestoreRoute(context, request);
    return MessageResponse(context, 404, "Not found",
                           "The console changes nothing at " + path + ".");
  }
  if (path == console_path::kAccounts) {
    // With a single account there is nothing to list, so this path leads straight to its saves.
    if (!source_.listsAccounts())
      return HttpResponse::redirect(ConsoleSavesLink(source_.soleAccount()));
    return AccountsRoute(context);
  }
  if (path == console_path::kSaves) return SavesRoute(context, request);
  if (path == console_path::kHistory) return HistoryRoute(context, request);
  if (path == console_path::kScreenshot) return ScreenshotRoute(context, request);
  if (path == console_path::kDownload) return DownloadRoute(context, request);
  if (path == console_path::kStyle) return webFile(kConsoleStyle, "text/css; charset=utf-8");
  if (path == console_path::kScript) {
    return webFile(kConsoleScript, "text/javascript; charset=utf-8");
  }
  return MessageResponse(context, 404, "Not found", "The console has no page " + path + ".");
}
