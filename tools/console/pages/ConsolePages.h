#pragma once
// The console's pages, as HTML. Everything from the store is escaped on the way in.

#include <optional>
#include <string>
#include <vector>

#include "console/pages/PageFrame.h"
#include "console/pages/PairCells.h"
#include "console/store/ConsolePair.h"

struct ConsolePageContext {
  std::string storeDescription;
  std::string csrfToken;
  bool listsAccounts = false;  // whether there is an accounts page to go back to
};

std::string AccountsPage(const ConsolePageContext& context,
                         const std::vector<ConsoleAccountSummary>& accounts);

// One row per save name, with its current pair. `notice` (plain text, may be empty) tells
// what the last change did.
struct SavesPageContent {
  std::string account;
  std::vector<ConsolePairRow> rows;
  bool keepsHistory = false;
  std::string notice;
};
std::string SavesPage(const ConsolePageContext& context, const SavesPageContent& content);

// The current pair of one save name, and its past pairs, newest first, each with Restore.
struct HistoryPageContent {
  std::string account;
  std::string fileName;
  std::optional<ConsolePairRow> current;
  std::vector<ConsolePairRow> past;
  bool keepsHistory = false;
  std::string notice;
};
std::string HistoryPage(const ConsolePageContext& context, const HistoryPageContent& content);

// A page that only says something (a refusal, a failed change, nothing found), with the way
// back. `title` and `message` are plain text.
std::string MessagePage(const ConsolePageContext& context, const std::string& title,
                        const std::string& message, const std::vector<PageCrumb>& trail);

// The way up to an account's saves (and to the accounts, where there are several).
std::vector<PageCrumb> AccountTrail(const ConsolePageContext& context, const std::string& account,
                                    bool linkAccount);
