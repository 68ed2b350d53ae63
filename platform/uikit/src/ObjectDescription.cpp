/*
 * Names an object's dynamic class in angle brackets.
 */
#include "ObjectDescription.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

std::string UIKitDescribe(const NSObject& object) {
  const char* mangled = typeid(object).name();
  int status = 0;
  // The demangler allocates with malloc, so the result is released with free.
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  // Falls back to the mangled name.
  const std::string name = status == 0 && demangled ? demangled.get() : mangled;
  return "<" + name + ">";
}
