#pragma once
// The root of the object model: objects are held by std::shared_ptr (strong) and
// std::weak_ptr (weak). Classes that code looks up by name (a bundle's principal class, the
// root view controller named in the app's metadata) register an NSClass.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class NSObject : public std::enable_shared_from_this<NSObject> {
 public:
  NSObject() = default;
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;
  virtual ~NSObject() = default;
};

// A class object, as the runtime hands it out by name.
class NSClass {
 public:
  NSClass() = default;
  NSClass(const NSClass&) = delete;
  NSClass& operator=(const NSClass&) = delete;
  virtual ~NSClass() = default;
  virtual std::string_view name() const = 0;
  // alloc + init; nullptr when the class cannot make plain instances.
  virtual std::shared_ptr<NSObject> newInstance() const = 0;
};

// Registers `cls` under its name; a later registration of the same name replaces it.
void NSRegisterClass(std::shared_ptr<NSClass> cls);
void NSUnregisterClass(std::string_view name);
std::shared_ptr<NSClass> NSClassFromString(std::string_view name);

// A registered class whose instances are made by `make`.
class NSFactoryClass : public NSClass {
 public:
  NSFactoryClass(std::string name, std::function<std::shared_ptr<NSObject>()> make)
      : name_(std::move(name)), make_(std::move(make)) {}
  std::string_view name() const override { return name_; }
  std::shared_ptr<NSObject> newInstance() const override { return make_ ? make_() : nullptr; }

 private:
  std::string name_;
  std::function<std::shared_ptr<NSObject>()> make_;
};

// Registers T under `name` while the program (or the shared library holding it) is loaded:
//   static const NSClassRegistration<ViewController> registration("ViewController");
template <class T>
class NSClassRegistration {
 public:
  explicit NSClassRegistration(std::string name) : name_(std::move(name)) {
    NSRegisterClass(std::make_shared<NSFactoryClass>(
        name_, [] { return std::static_pointer_cast<NSObject>(std::make_shared<T>()); }));
  }
  NSClassRegistration(const NSClassRegistration&) = delete;
  NSClassRegistration& operator=(const NSClassRegistration&) = delete;
  ~NSClassRegistration() { NSUnregisterClass(name_); }

 private:
  std::string name_;
};
