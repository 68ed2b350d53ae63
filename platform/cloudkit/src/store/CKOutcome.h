#pragma once
// What a store call ends with: its value, or the error that stands in for it, never both.

#include <Foundation/NSError.h>

#include <utility>
#include <variant>

template <class T>
class CKOutcome {
 public:
  static CKOutcome success(T value) { return CKOutcome(std::in_place_index<0>, std::move(value)); }
  static CKOutcome failure(NSError error) {
    return CKOutcome(std::in_place_index<1>, std::move(error));
  }

  bool ok() const { return state_.index() == 0; }
  // Only on an outcome that is ok(); the error only on one that is not.
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const NSError& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t Index, class Held>
  CKOutcome(std::in_place_index_t<Index> index, Held&& held)
      : state_(index, std::forward<Held>(held)) {}

  std::variant<T, NSError> state_;
};
