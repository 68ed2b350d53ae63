/*
 * Builds the HTML fragments that show one pair: the screenshot cell, the detail cells, the
 * download links and the form that deletes or restores it. Each function returns a string and
 * touches no store; the screenshot's state is worked out beforehand and arrives in ConsolePairRow.
 * Account, save name and version travel together into the links and form fields, since the routes
 * look a pair up by these three. Text from records passes through HtmlEscape on its way into the
 * markup.
 */
#include "console/pages/PairCells.h"

#include <Foundation/NSByteCountFormatter.h>

#include "console/pages/ConsoleLinks.h"
#include "console/pages/HtmlText.h"
#include "console/pages/PageFormat.h"

namespace {

// `extra` goes into the tag unescaped and must start with a space, so it is for literal attributes
// such as those DownloadLinks passes.
std::string link(const std::string& href, const std::string& text, const char* extra = "") {
  return "<a href=\"" + HtmlEscape(href) + "\"" + extra + ">" + HtmlEscape(text) + "</a>";
}

std::string hiddenField(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + HtmlEscape(value) +
         "\">";
}

}  // namespace

std::string ScreenshotCell(const std::string& account, const ConsolePairRow& row) {
  using State = ScreenshotPreview::State;
  const auto& pair = row.pair;
  const auto download =
      ConsoleDownloadLink(account, pair.save.fileName, pair.version, ConsolePairFile::Screenshot);
  std::string cell = "<td class=\"shot\">";
  switch (row.screenshot.state) {
    // This state and the next two dereference pair.screenshot, so whoever fills the row may set
    // them only when the pair has one.
    case State::Picture: {
      const auto picture = ConsoleScreenshotLink(account, pair.save.fileName, pair.version);
      cell += "<a href=\"" + HtmlEscape(picture) + "\"><img class=\"thumb\" src=\"" +
              HtmlEscape(picture) + "\" alt=\"Screenshot " + HtmlEscape(pair.screenshot->fileName) +
              "\" loading=\"lazy\"></a><span class=\"caption\">" +
              HtmlEscape(pair.screenshot->fileName) + "</span>";
      break;
    }
    case State::OtherFile:
      cell += "<span class=\"note\">not a picture</span> " +
              link(download, "download " + pair.screenshot->fileName);
      break;
    case State::TooLarge:
      cell += "<span class=\"note\">too large to preview</span> " +
              link(download, "download " + pair.screenshot->fileName);
      break;
    case State::NoFile:
      cell += "<span class=\"missing\">no screenshot</span>";
      break;
    case State::Damaged:
      cell += "<span class=\"damaged\">screenshot damaged</span><span class=\"problem\">" +
              HtmlEscape(row.screenshot.problem) + "</span>";
      break;
  }
  return cell + "</td>";
}

std::string SaveDetailCells(const ConsolePair& pair) {
  std::string cells;
  // An empty file still counts as a file: size 0 is shown as a size, while -1 means the record
  // holds no asset.
  cells +=
      "<td class=\"size\">" +
      (pair.save.hasAsset() ? HtmlEscape(NSByteCountFormatter::stringFromByteCount(pair.save.size))
                            : std::string("<span class=\"missing\">no file</span>")) +
      "</td>";
  cells += "<td class=\"hash\"><code>" + HtmlEscape(pair.fileHash) + "</code></td>";
  cells += "<td class=\"date\">" + HtmlEscape(FormatDate(pair.uploaded)) + "</td>";
  cells += "<td class=\"device\">" +
           (pair.device ? HtmlEscape(*pair.device)
                        : std::string("<span class=\"note\">unknown device</span>")) +
           "</td>";
  return cells;
}

std::string DownloadLinks(const std::string& account, const ConsolePair& pair) {
  std::string links;
  if (pair.save.hasAsset()) {
    links +=
        link(ConsoleDownloadLink(account, pair.save.fileName, pair.version, ConsolePairFile::Save),
             "save file", " class=\"download\" download");
  }
  // Both tests are needed: the pair may have no screenshot record, or a record without a file.
  if (pair.screenshot && pair.screenshot->hasAsset()) {
    links += link(
        ConsoleDownloadLink(account, pair.save.fileName, pair.version, ConsolePairFile::Screenshot),
        "screenshot", " class=\"download\" download");
  }
  return links;
}

// The field names are the ones changePair reads. Sending the version shown on the page lets
// removePair refuse when another upload has since become current. `action` is inserted unescaped,
// so it must be a constant path.
std::string PairChangeForm(const PairChange& change, const std::string& csrfToken,
                           const std::string& account, const ConsolePair& pair) {
  return std::string("<form method=\"post\" action=\"") + change.action + "\" data-confirm=\"" +
         HtmlEscape(change.question) + "\">" + hiddenField("csrf", csrfToken) +
         hiddenField("account", account) + hiddenField("name", pair.save.fileName) +
         hiddenField("version", pair.version) + "<button type=\"submit\">" +
         HtmlEscape(change.button) + "</button></form>";
}
