/*
 * Maps kinds to names and back; parsing compares with CKOperationKindName, so each spelling stands
 * once and must match exactly.
 */
#include "store/CKOperationKind.h"

std::string_view CKOperationKindName(CKOperationKind kind) {
  switch (kind) {
    case CKOperationKind::Query:
      return "query";
    case CKOperationKind::Save:
      return "save";
    case CKOperationKind::Delete:
      return "delete";
  }
  return "unknown";
}

std::optional<CKOperationKind> CKOperationKindFromName(std::string_view name) {
  // A kind missing from this list cannot be parsed.
  for (const auto kind : {CKOperationKind::Query, CKOperationKind::Save, CKOperationKind::Delete}) {
    if (CKOperationKindName(kind) == name) return kind;
  }
  return std::nullopt;
}
