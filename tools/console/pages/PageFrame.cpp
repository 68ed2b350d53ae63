/*
 * Wraps a page's body in the document that all pages share: head, header, trail and main heading.
 * The title, the store description and the trail arrive as plain text and are escaped here. The
 * body is inserted as finished HTML, so whoever builds it must already have escaped its text.
 */
#include "console/pages/PageFrame.h"

#include "console/pages/ConsoleLinks.h"
#include "console/pages/HtmlText.h"

std::string PageFrame(const std::string& title, const std::string& storeDescription,
                      const std::vector<PageCrumb>& trail, const std::string& body) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      HtmlEscape(title) +
      " - GameShell cloud console</title>\n"
      "<link rel=\"stylesheet\" href=\"" +
      std::string(console_path::kStyle) + "\">\n<script src=\"" + console_path::kScript +
      "\" defer></script>\n</head>\n<body>\n<header>\n<p class=\"product\">GameShell cloud "
      "console</p>\n<p class=\"store\">" +
      HtmlEscape(storeDescription) + "</p>\n</header>\n";
  // An empty trail leaves out the whole navigation element, not just its entries.
  if (!trail.empty()) {
    page += "<nav aria-label=\"Where you are\"><ol>";
    for (const auto& crumb : trail) {
      page += "<li>";
      // An empty link stands for the page being shown: it becomes a span, and aria-current tells
      // assistive technology that this is the current page.
      if (crumb.link.empty()) {
        page += "<span aria-current=\"page\">" + HtmlEscape(crumb.label) + "</span>";
      } else {
        page += "<a href=\"" + HtmlEscape(crumb.link) + "\">" + HtmlEscape(crumb.label) + "</a>";
      }
      page += "</li>";
    }
    page += "</ol></nav>\n";
  }
  page += "<main>\n<h1>" + HtmlEscape(title) + "</h1>\n" + body + "</main>\n</body>\n</html>\n";
  return page;
}
