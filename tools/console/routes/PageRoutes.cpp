/*
 * Answers the page requests and holds the two helpers that the other routes share. A route for an
 * account's page resolves the account with AccountOf, reads the store, fills a content struct and
 * passes it to the page builder; the first failure ends the request with a message page. Store
 * failures become 502 and an unknown account 404. Notices after a delete or restore come from
 * query arguments that the redirects in ChangeRoutes.cpp add.
 */
#include "console/pages/ConsoleLinks.h"
#include "console/routes/ConsoleRoutes.h"

namespace {

std::vector<ConsolePairRow> rowsOf(std::vector<ConsolePair> pairs) {
  std::vector<ConsolePairRow> rows;
  rows.reserve(pairs.size());
  for (auto& pair : pairs) {
    // The preview reads the pair, so it must be made before the pair is moved into the row.
    auto preview = ScreenshotPreviewOf(pair);
    rows.push_back({std::move(pair), std::move(preview)});
  }
  return rows;
}

HttpResponse storeFailure(const ConsoleRouteContext& context, const std::string& account,
                          const NSError& error) {
  return MessageResponse(context, 502, "The store could not be read", error.localizedDescription(),
                         account);
}

}  // namespace

// `store` decides the outcome: when it is null, `refusal` is a complete 404 page that the caller
// returns as it is.
NamedAccount AccountOf(const ConsoleRouteContext& context, const std::string& name) {
  auto store = context.source.account(name);
  if (store) return {name, std::move(store), {}};
  // No account is passed to MessageResponse, so the way back does not lead to the account that was
  // just not found.
  return {name, nullptr,
          MessageResponse(context, 404, "No such account",
                          name.empty() ? "The link names no account."
                                       : "The store has no account named " + name + ".")};
}

HttpResponse MessageResponse(const ConsoleRouteContext& context, int status,
                             const std::string& title, const std::string& message,
                             const std::string& account) {
  // The way back is the nearest page that applies: the named account, else the accounts list, else
  // the saves of the only account.
  std::vector<PageCrumb> trail;
  if (!account.empty()) {
    trail = AccountTrail(context.page, account, true);
  } else if (context.page.listsAccounts) {
    trail.push_back({"Accounts", console_path::kAccounts});
  } else {
    trail.push_back({"Saves", ConsoleSavesLink(context.source.soleAccount())});
  }
  return HttpResponse::html(status, MessagePage(context.page, title, message, trail));
}

HttpResponse AccountsRoute(const ConsoleRouteContext& context) {
  const auto accounts = context.source.accounts();
  if (!accounts.ok()) {
    // Built without MessageResponse, whose way back would be the accounts list, the page that has
    // just failed.
    return HttpResponse::html(502, MessagePage(context.page, "The accounts could not be read",
                                               accounts.error().localizedDescription(), {}));
  }
  return HttpResponse::html(200, AccountsPage(context.page, accounts.value()));
}

HttpResponse SavesRoute(const ConsoleRouteContext& context, const HttpRequest& request) {
  auto account = AccountOf(context, request.queryValue("account"));
  if (!account.store) return std::move(account.refusal);
  auto pairs = account.store->currentPairs();
  if (!pairs.ok()) return storeFailure(context, account.name, pairs.error());
  SavesPageContent content;
  content.account = account.name;
  content.rows = rowsOf(std::move(pairs).value());
  content.keepsHistory = account.store->keepsHistory();
  // DeleteRoute's redirect carries the save name here: deleted=slot1 gives "slot1 was deleted; its
  // pair is in its history." where history is kept, else "slot1 was deleted."
  if (const auto deleted = request.queryValue("deleted"); !deleted.empty()) {
    content.notice = deleted + (content.keepsHistory ? " was deleted; its pair is in its history."
                                                     : " was deleted.");
  }
  return HttpResponse::html(200, SavesPage(context.page, content));
}

HttpResponse HistoryRoute(const ConsoleRouteContext& context, const HttpRequest& request) {
  auto account = AccountOf(context, request.queryValue("account"));
  if (!account.store) return std::move(account.refusal);
  const auto fileName = request.queryValue("name");
  auto pairs = account.store->currentPairs();
  if (!pairs.ok()) return storeFailure(context, account.name, pairs.error());
  auto past = account.store->history(fileName);
  if (!past.ok()) return storeFailure(context, account.name, past.error());
  HistoryPageContent content;
  content.account = account.name;
  content.fileName = fileName;
  content.keepsHistory = account.store->keepsHistory();
  // Picks this save's pair out of the current ones. After a delete there is none, so `current`
  // stays unset while `past` can still have rows.
  for (auto& pair : pairs.value()) {
    if (pair.save.fileName != fileName) continue;
    auto preview = ScreenshotPreviewOf(pair);
    content.current = ConsolePairRow{std::move(pair), std::move(preview)};
  }
  content.past = rowsOf(std::move(past).value());
  if (request.queryValue("restored") == "1") {
    content.notice = "The pair was restored: it is the current pair of " + fileName + " again.";
  }
  return HttpResponse::html(200, HistoryPage(context.page, content));
}
