#pragma once
// What a call that can fail ends with: its value, or the error that stands in for it, never
// both. The error is a platform error object unless the call tells more of its failure.

#include <Foundation/NSError.h>

#include <cstddef>
#include <utility>
#include <variant>

template <class T, class Error = NSError>
class ValueOrError {
 public:
  static ValueOrError success(T value) {
    return ValueOrError(std::in_place_index<0>, std::move(value));
  }
  static ValueOrError failure(Error error) {
    return ValueOrError(std::in_place_index<1>, std::move(error));
  }

  bool ok() const { return state_.index() == 0; }
  // Only on an outcome that is ok(); the error only on one that is not.
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t Index, class Held>
  ValueOrError(std::in_place_index_t<Index> index, Held&& held)
      : state_(index, std::forward<Held>(held)) {}

  std::variant<T, Error> state_;
};
