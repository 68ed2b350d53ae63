/*
 * Turns the text of fault rules into CKFaultRule values and picks the action that an operation
 * meets. CKParseFaultRules splits the text at commas and hands each trimmed piece to parseRule;
 * any malformed part ends in refuse, which throws with the rule quoted. A CKFaultPlan keeps the
 * rules in the order given, each with its own match count, and guards them with one mutex.
 */
#include "store/CKFaultRules.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

[[noreturn]] void refuse(std::string_view rule, const std::string& why) {
  throw std::invalid_argument("fault rule \"" + std::string(rule) + "\": " + why +
                              " (expected OPERATION:TYPE[#N]=CODE, e.g. "
                              "save:Screenshot=quotaExceeded)");
}

bool isRecordTypeName(std::string_view type) {
  if (type == "*") return true;
  if (type.empty()) return false;
  for (const char c : type) {
    const bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

std::optional<std::uint64_t> parseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "3x".
  // Zero is refused because matches are counted from 1.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<std::chrono::milliseconds> parseSeconds(std::string_view text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars also reads "nan" and "inf"; a NaN would pass both range comparisons, hence the
  // isfinite check.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds < 0 || seconds > 86400) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

CKFaultAction parseAction(std::string_view rule, std::string_view code) {
  constexpr std::string_view kStall = "stall:";
  if (code.starts_with(kStall)) {
    const auto duration = parseSeconds(code.substr(kStall.size()));
    if (!duration) refuse(rule, "stall needs a number of seconds from 0 to 86400");
    return CKFaultStall{*duration};
  }
  const auto errorCode = CKErrorCodeFromName(code);
  if (!errorCode) refuse(rule, "unknown error code \"" + std::string(code) + "\"");
  return *errorCode;
}

CKFaultRule parseRule(std::string_view rule) {
  const auto colon = rule.find(':');
  const auto equals = rule.find('=');
  // An '=' ahead of the colon is refused too, so the length `equals - colon - 1` below cannot wrap
  // around.
  if (colon == std::string_view::npos || (equals != std::string_view::npos && equals < colon)) {
    refuse(rule, "missing ':' after the operation");
  }
  if (equals == std::string_view::npos) refuse(rule, "missing '=' before the error code");
  const auto operationName = rule.substr(0, colon);
  const auto operation = CKOperationKindFromName(operationName);
  if (!operation) {
    refuse(rule, "unknown operation \"" + std::string(operationName) +
                     "\", expected query, save or delete");
  }
  // For "save:Shot#2=quotaExceeded" the colon is at 4 and the '=' at 11, so the target is the 6
  // characters "Shot#2", which then splits into type "Shot" and nth 2. Inner spaces are not
  // trimmed: "save: Shot=..." fails the type check.
  auto target = rule.substr(colon + 1, equals - colon - 1);
  std::optional<std::uint64_t> nth;
  if (const auto hash = target.find('#'); hash != std::string_view::npos) {
    nth = parseCount(target.substr(hash + 1));
    if (!nth) refuse(rule, "#N needs a whole number from 1");
    target = target.substr(0, hash);
  }
  if (!isRecordTypeName(target)) refuse(rule, "the record type must be a name or '*'");
  return {*operation, std::string(target), nth, parseAction(rule, rule.substr(equals + 1))};
}

}  // namespace

std::vector<CKFaultRule> CKParseFaultRules(std::string_view rules) {
  std::vector<CKFaultRule> parsed;
  // Blank text means no rules, but an empty piece among others, even after a trailing comma, is
  // refused.
  if (trim(rules).empty()) return parsed;
  while (true) {
    const auto comma = rules.find(',');
    const auto rule = trim(rules.substr(0, comma));
    if (rule.empty()) refuse(rule, "empty rule");
    parsed.push_back(parseRule(rule));
    if (comma == std::string_view::npos) break;
    rules.remove_prefix(comma + 1);
  }
  return parsed;
}

std::vector<CKFaultPlan::Entry> CKFaultPlan::toEntries(std::vector<CKFaultRule> rules) {
  std::vector<Entry> entries;
  entries.reserve(rules.size());
  for (auto& rule : rules) entries.push_back({std::move(rule), 0});
  return entries;
}

void CKFaultPlan::add(std::vector<CKFaultRule> rules) {
  auto entries = toEntries(std::move(rules));
  std::lock_guard lock(mutex_);
  for (auto& entry : entries) rules_.push_back(std::move(entry));
}

std::optional<CKFaultAction> CKFaultPlan::match(const CKOperationInfo& operation) {
  std::lock_guard lock(mutex_);
  std::optional<CKFaultAction> fired;
  for (auto& entry : rules_) {
    const auto& rule = entry.rule;
    if (rule.operation != operation.kind) continue;
    if (rule.recordType != "*" && rule.recordType != operation.recordType) continue;
    // Counted before the #N test, and also when an earlier rule has already fired, so the loop
    // must not stop early. With save:A#2 followed by save:*, the first save of A fires the second
    // rule and the second save fires the first.
    ++entry.matches;
    if (rule.nth && *rule.nth != entry.matches) continue;
    if (!fired) fired = rule.action;
  }
  return fired;
}
