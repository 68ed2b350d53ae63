#pragma once
// cloudctl's messages in one style: "cloudctl: " and a sentence begun in lower case, with
// "warning: " before a warning; a cloud error in the same form as cloudctl's own words.

#include <Foundation/NSError.h>

#include <iosfwd>
#include <string>

void cloudctlSay(std::ostream& err, const std::string& text);
void cloudctlWarn(std::ostream& err, const std::string& text);
void cloudctlSayError(std::ostream& err, const NSError& error);
