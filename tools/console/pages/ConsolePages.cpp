/*
 * Builds the HTML of the console's pages. Each page function collects its body in one string,
 * escaping names and notices as it adds them and leaving screenshots, details, downloads and
 * change forms to the cell helpers, then hands the body to PageFrame with a title and a trail.
 * Titles and trails are passed as plain text because PageFrame escapes them; the body is inserted
 * there unchanged, so its escaping must be finished here. Nothing is kept between calls.
 */
#include "console/pages/ConsolePages.h"

#include <Foundation/NSByteCountFormatter.h>

#include "console/pages/ConsoleLinks.h"
#include "console/pages/HtmlText.h"
#include "console/pages/PageFormat.h"

namespace {

// An empty notice gives no element at all, so a page opened without a preceding change shows no
// blank status line.
std::string noticeBlock(const std::string& notice) {
  if (notice.empty()) return {};
  return "<p class=\"notice\" role=\"status\">" + HtmlEscape(notice) + "</p>\n";
}

// The wording follows keepsHistory because deletion can be undone only then, and the user should
// know which case applies before agreeing.
std::string deleteQuestion(const ConsolePair& pair, bool keepsHistory) {
  return "Delete " + pair.save.fileName + " and its screenshot? " +
         (keepsHistory ? "The pair goes to the save's history, from where it can be restored."
                       : "This store keeps no history: the pair is gone for good.");
}

// Shared by the saves, current and history tables. The cells that ScreenshotCell and
// SaveDetailCells add to each row stand under these headings, so a column added, removed or moved
// here needs the same change there.
constexpr const char* kPairHeadings =
    "<th scope=\"col\">Screenshot</th><th scope=\"col\">Size</th>"
    "<th scope=\"col\">Fingerprint (SHA-256)</th><th scope=\"col\">Uploaded</th>"
    "<th scope=\"col\">Device</th>";

}  // namespace

// Lists the crumbs from the top down. An empty link marks the page being shown, so the saves page
// passes false for linkAccount, while a page below it passes true to get a way back.
std::vector<PageCrumb> AccountTrail(const ConsolePageContext& context, const std::string& account,
                                    bool linkAccount) {
  std::vector<PageCrumb> trail;
  // Without an accounts page the trail starts at the account itself, since there would be nothing
  // to link to.
  if (context.listsAccounts) trail.push_back({"Accounts", console_path::kAccounts});
  trail.push_back({"Account " + account, linkAccount ? ConsoleSavesLink(account) : ""});
  return trail;
}

std::string AccountsPage(const ConsolePageContext& context,
                         const std::vector<ConsoleAccountSummary>& accounts) {
  std::string body;
  if (accounts.empty()) {
    body =
        "<p class=\"empty\">The server has no accounts in this container yet: add one with "
        "<code>cloudctl --url ADMIN_URL account add NAME</code>.</p>\n";
  } else {
    body =
        "<table class=\"accounts\">\n<thead><tr><th scope=\"col\">Account</th>"
        "<th scope=\"col\">Quota</th><th scope=\"col\">Used</th><th scope=\"col\">Saves</th>"
        "</tr></thead>\n<tbody>\n";
    for (const auto& account : accounts) {
      // The name is encoded for two readers: ConsoleSavesLink percent-encodes it for the URL, then
      // HtmlEscape makes the whole link fit the attribute. The visible name needs only HtmlEscape.
      body += "<tr><td class=\"name\"><a href=\"" + HtmlEscape(ConsoleSavesLink(account.name)) +
              "\">" + HtmlEscape(account.name) + "</a></td><td>" +
              HtmlEscape(FormatQuota(account.quotaBytes)) + "</td><td>" +
              HtmlEscape(NSByteCountFormatter::stringFromByteCount(account.usedBytes)) +
              "</td><td class=\"count\">" + std::to_string(account.saves) + "</td></tr>\n";
    }
    body += "</tbody>\n</table>\n";
  }
  return PageFrame("Accounts", context.storeDescription, {{"Accounts", ""}}, body);
}

std::string SavesPage(const ConsolePageContext& context, const SavesPageContent& content) {
  std::string body = noticeBlock(content.notice);
  if (content.rows.empty()) {
    body += "<p class=\"empty\">No saves in the cloud for this account.</p>\n";
  } else {
    // The std::string is needed because kPairHeadings is a char pointer, and + cannot join two of
    // those.
    body += std::string("<table class=\"saves\">\n<thead><tr><th scope=\"col\">Save</th>") +
            kPairHeadings +
            "<th scope=\"col\">Files</th><th scope=\"col\"></th></tr></thead>\n"
            "<tbody>\n";
    for (const auto& row : content.rows) {
      const auto& pair = row.pair;
      // The save's name appears both as an attribute value and as text. HtmlEscape covers quotes
      // too, so a name containing a double quote cannot end the attribute. The delete form is
      // given the context's CSRF token along with the account and the pair.
      body += "<tr data-save=\"" + HtmlEscape(pair.save.fileName) +
              "\"><th scope=\"row\" "
              "class=\"name\">" +
              HtmlEscape(pair.save.fileName) + "</th>" + ScreenshotCell(content.account, row) +
              SaveDetailCells(pair) + "<td class=\"files\">" +
              DownloadLinks(content.account, pair) + "</td><td class=\"actions\"><a href=\"" +
              HtmlEscape(ConsoleHistoryLink(content.account, pair.save.fileName)) +
              "\">History</a>" +
              PairChangeForm(
                  {console_path::kDelete, "Delete", deleteQuestion(pair, content.keepsHistory)},
                  context.csrfToken, content.account, pair) +
              "</td></tr>\n";
    }
    body += "</tbody>\n</table>\n";
  }
  // The account is the last crumb here and this is its own page, hence no link.
  return PageFrame("Saves of " + content.account, context.storeDescription,
                   AccountTrail(context, content.account, false), body);
}

std::string HistoryPage(const ConsolePageContext& context, const HistoryPageContent& content) {
  std::string body = noticeBlock(content.notice);
  body += "<h2>Current pair</h2>\n";
  // A save may have past pairs but no current one, for example after a deletion, so this is an
  // ordinary case and the page goes on to the history. The current pair's row offers downloads
  // only, as there is nothing to restore.
  if (content.current) {
    body += std::string("<table class=\"current\">\n<thead><tr>") + kPairHeadings +
            "<th scope=\"col\">Files</th></tr></thead>\n<tbody><tr>" +
            ScreenshotCell(content.account, *content.current) +
            SaveDetailCells(content.current->pair) + "<td class=\"files\">" +
            DownloadLinks(content.account, content.current->pair) +
            "</td></tr></tbody>\n</table>\n";
  } else {
    body += "<p class=\"empty\">" + HtmlEscape(content.fileName) +
            " has no current pair: restore one below to bring it back.</p>\n";
  }
  body += "<h2>Earlier pairs</h2>\n";
  // Tested before the list is looked at: an empty list means "none yet" in a store with history,
  // but "never any" in one without, and the two need different words. Without history, rows in
  // past are not shown even if there are some.
  if (!content.keepsHistory) {
    body +=
        "<p class=\"empty\">This store keeps no history: a replaced or deleted pair is gone "
        "for good.</p>\n";
  } else if (content.past.empty()) {
    body += "<p class=\"empty\">No earlier pairs are kept for this save.</p>\n";
  } else {
    body += std::string("<table class=\"history\">\n<thead><tr>") + kPairHeadings +
            "<th scope=\"col\">Replaced</th><th scope=\"col\">Files</th><th scope=\"col\"></th>"
            "</tr></thead>\n<tbody>\n";
    // Rows appear in the order the caller supplied; nothing is sorted here.
    for (const auto& row : content.past) {
      const auto& pair = row.pair;
      // The date cell is written even when the pair has no replacement time, only left empty;
      // leaving it out would shift the files and the Restore form one column to the left.
      body += "<tr data-version=\"" + HtmlEscape(pair.version) + "\">" +
              ScreenshotCell(content.account, row) + SaveDetailCells(pair) + "<td class=\"date\">" +
              (pair.replaced ? HtmlEscape(FormatDate(*pair.replaced)) : std::string()) +
              "</td><td class=\"files\">" + DownloadLinks(content.account, pair) +
              "</td><td class=\"actions\">" +
              PairChangeForm({console_path::kRestore, "Restore",
                              "Make this pair of " + pair.save.fileName +
                                  " the current one again? The current pair goes to the "
                                  "history."},
                             context.csrfToken, content.account, pair) +
              "</td></tr>\n";
    }
    body += "</tbody>\n</table>\n";
  }
  // A copy that can be extended: the account crumb is linked this time, and the history page is
  // added as the last, unlinked one.
  auto trail = AccountTrail(context, content.account, true);
  trail.push_back({"History of " + content.fileName, ""});
  return PageFrame("History of " + content.fileName, context.storeDescription, trail, body);
}

// The message is escaped here and the title in PageFrame, so a caller must pass both unescaped, or
// references such as &amp; would show up literally on the page.
std::string MessagePage(const ConsolePageContext& context, const std::string& title,
                        const std::string& message, const std::vector<PageCrumb>& trail) {
  return PageFrame(title, context.storeDescription, trail,
                   "<p class=\"message\">" + HtmlEscape(message) + "</p>\n");
}
