#pragma once
// The table cells that show one pair, on the saves page and in a save's history.

#include <string>

#include "console/images/ScreenshotPreview.h"
#include "console/store/ConsolePair.h"

struct ConsolePairRow {
  ConsolePair pair;
  ScreenshotPreview screenshot;
};

// The screenshot: its thumbnail (a link to the whole picture), or what stands in its place
// (no screenshot, damaged, a file of another kind to download).
std::string ScreenshotCell(const std::string& account, const ConsolePairRow& row);
// The save's size, fingerprint, upload date and device.
std::string SaveDetailCells(const ConsolePair& pair);
// The links that download the pair's files.
std::string DownloadLinks(const std::string& account, const ConsolePair& pair);

// A form that changes the store: a POST of the pair's name and version with the CSRF token,
// whose button asks `question` first (console.js).
struct PairChange {
  const char* action;  // console_path::kDelete or kRestore
  std::string button;
  std::string question;
};
std::string PairChangeForm(const PairChange& change, const std::string& csrfToken,
                           const std::string& account, const ConsolePair& pair);
