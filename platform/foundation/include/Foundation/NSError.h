#pragma once
// Error values: a domain, a code and a localized description. A nil error is an empty
// std::optional<NSError>.

#include <optional>
#include <string>
#include <utility>

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

class NSError {
 public:
  NSError(std::string domain, long code, std::string localizedDescription)
      : domain_(std::move(domain)), code_(code), description_(std::move(localizedDescription)) {}

  static NSError errorWithDomain(std::string domain, long code, std::string description) {
    return {std::move(domain), code, std::move(description)};
  }
  // An error of the POSIX domain for `errnoValue`, described as "what: strerror".
  static NSError posixError(int errnoValue, const std::string& what);

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  const std::string& localizedDescription() const { return description_; }

  friend bool operator==(const NSError&, const NSError&) = default;

 private:
  std::string domain_;
  long code_;
  std::string description_;
};

using NSErrorOrNil = std::optional<NSError>;
