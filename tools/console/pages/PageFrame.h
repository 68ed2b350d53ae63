#pragma once
// The frame every page shares: the title, which store it shows, the way back up, and the
// style sheet and script, both served by the console itself.

#include <string>
#include <vector>

struct PageCrumb {
  std::string label;  // plain text
  std::string link;   // "" for the page itself
};

// `body` is HTML made safe by its maker; everything else is plain text.
std::string PageFrame(const std::string& title, const std::string& storeDescription,
                      const std::vector<PageCrumb>& trail, const std::string& body);
