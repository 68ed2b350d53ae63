/*
 * Keeps a process-wide table from class names to shared class objects, under one mutex.
 * Registering a name again replaces its entry.
 */
#include <Foundation/NSObject.h>

#include <map>
#include <mutex>

namespace {

struct ClassTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<NSClass>, std::less<>> classes;
};

ClassTable& classTable() {
  static ClassTable table;
  return table;
}

}  // namespace

void NSRegisterClass(std::shared_ptr<NSClass> cls) {
  if (!cls) return;
  auto& table = classTable();
  std::lock_guard lock(table.mutex);
  // The key is built from cls before the assignment moves the pointer out.
  table.classes[std::string(cls->name())] = std::move(cls);
}

void NSUnregisterClass(std::string_view name) {
  auto& table = classTable();
  std::lock_guard lock(table.mutex);
  if (auto found = table.classes.find(name); found != table.classes.end()) {
    table.classes.erase(found);
  }
}

// Returns a shared pointer, so the class outlives a later unregistration; an unknown name gives
// nullptr.
std::shared_ptr<NSClass> NSClassFromString(std::string_view name) {
  auto& table = classTable();
  std::lock_guard lock(table.mutex);
  auto found = table.classes.find(name);
  return found != table.classes.end() ? found->second : nullptr;
}
