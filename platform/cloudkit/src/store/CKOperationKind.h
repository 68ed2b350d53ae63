#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class CKOperationKind { Query, Save, Delete };

// "query", "save", "delete": the names fault rules and test holds use.
std::string_view CKOperationKindName(CKOperationKind kind);
std::optional<CKOperationKind> CKOperationKindFromName(std::string_view name);

// What an operation is about, as fault rules and holds see it. A deletion of an unknown
// record has an empty type.
struct CKOperationInfo {
  CKOperationKind kind;
  std::string recordType;
};
