#include "console/http/UrlEncoding.h"
#include "console/pages/ConsoleLinks.h"
#include "console/routes/ConsoleRoutes.h"

namespace {

// A change of one pair that the form names (account, name, version): made by `change`,
// answered with a redirect to the page that `shown` builds from the account and save name,
// or with a page titled `failed` that says why it was not made.
template <class Change, class Shown>
HttpResponse changePair(const ConsoleRouteContext& context, const HttpRequest& request,
                        const char* failed, Change change, Shown shown) {
  auto account = AccountOf(context, request.formValue("account"));
  if (!account.store) return std::move(account.refusal);
  const auto fileName = request.formValue("name");
  if (auto error = change(*account.store, fileName, request.formValue("version"))) {
    const bool gone = error->code() == static_cast<long>(CKErrorCode::UnknownItem);
    return MessageResponse(context, gone ? 409 : 502, failed, error->localizedDescription(),
                           account.name);
  }
  return HttpResponse::redirect(shown(account.name, fileName));
}

}  // namespace

HttpResponse DeleteRoute(const ConsoleRouteContext& context, const HttpRequest& request) {
  return changePair(
      context, request, "Not deleted",
      [](ConsoleAccountStore& store, const std::string& name, const std::string& version) {
        return store.removePair(name, version);
      },
      [](const std::string& account, const std::string& name) {
        return UrlWithQuery(console_path::kSaves, {{"account", account}, {"deleted", name}});
      });
}

HttpResponse RestoreRoute(const ConsoleRouteContext& context, const HttpRequest& request) {
  return changePair(
      context, request, "Not restored",
      [](ConsoleAccountStore& store, const std::string& name, const std::string& version) {
        return store.restorePair(name, version);
      },
      [](const std::string& account, const std::string& name) {
        return UrlWithQuery(console_path::kHistory,
                            {{"account", account}, {"name", name}, {"restored", "1"}});
      });
}
