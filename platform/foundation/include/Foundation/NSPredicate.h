#pragma once
// Predicates of the one form the cloud database understands: "KEY == %@", with the argument
// always kept as a bound value, never spliced into the format.

#include <memory>
#include <string>

class NSPredicate {
 public:
  // Throws std::invalid_argument for any other format.
  static std::shared_ptr<NSPredicate> predicateWithFormat(const std::string& format,
                                                          std::string argument);

  NSPredicate(std::string format, std::string keyPath, std::string value)
      : format_(std::move(format)), keyPath_(std::move(keyPath)), value_(std::move(value)) {}

  const std::string& predicateFormat() const { return format_; }
  // The compared key ("fileName") and the value it must equal.
  const std::string& keyPath() const { return keyPath_; }
  const std::string& value() const { return value_; }

 private:
  std::string format_;
  std::string keyPath_;
  std::string value_;
};
