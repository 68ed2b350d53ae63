#pragma once
// The one lookup the system makes: records of a type whose "fileName" equals a name.

#include <CloudKit/CloudKit.h>

#include <memory>
#include <string>

std::shared_ptr<CKQuery> makeFileNameQuery(const std::string& recordType,
                                           const std::string& fileName);
