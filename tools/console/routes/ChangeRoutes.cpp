#include "console/http/UrlEncoding.h"
#include "console/pages/ConsoleLinks.h"
#include "console/routes/ConsoleRoutes.h"

namespace {

HttpResponse failedChange(const ConsoleRouteContext& context, const std::string& title,
                          const std::string& account, const NSError& error) {
  const bool gone = error.code() == static_cast<long>(CKErrorCode::UnknownItem);
  return MessageResponse(context, gone ? 409 : 502, title, error.localizedDescription(), account);
}

}  // namespace

HttpResponse DeleteRoute(const ConsoleRouteContext& context, const HttpRequest& request) {
  auto account = AccountOf(context, request.formValue("account"));
  if (!account.store) return std::move(account.refusal);
  const auto fileName = request.formValue("name");
  if (auto error = account.store->removePair(fileName, request.formValue("version"))) {
    return failedChange(context, "Not deleted", account.name, *error);
  }
  return HttpResponse::redirect(
      UrlWithQuery(console_path::kSaves, {{"account", account.name}, {"deleted", fileName}}));
}

HttpResponse RestoreRoute(const ConsoleRouteContext& context, const HttpRequest& request) {
  auto account = AccountOf(context, request.formValue("account"));
  if (!account.store) return std::move(account.refusal);
  const auto fileName = request.formValue("name");
  if (auto error = account.store->restorePair(fileName, request.formValue("version"))) {
    return failedChange(context, "Not restored", account.name, *error);
  }
  return HttpResponse::redirect(UrlWithQuery(
      console_path::kHistory, {{"account", account.name}, {"name", fileName}, {"restored", "1"}}));
}
