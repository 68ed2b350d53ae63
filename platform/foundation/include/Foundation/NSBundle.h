#pragma once
// Bundles: a folder with an Info.json (its metadata) and, for a framework, a shared library
// named by "CFBundleExecutable". Loading dlopens that library; its static initialisers
// register its classes, so principalClass finds "NSPrincipalClass" by name afterwards.

#include <Foundation/NSObject.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class NSBundle : public NSObject {
 public:
  // The folder of the running executable.
  static std::shared_ptr<NSBundle> mainBundle();
  // The bundle at `path`, or nullptr when nothing is there.
  static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);

  explicit NSBundle(std::filesystem::path path);
  ~NSBundle() override;

  std::string bundlePath() const { return path_.string(); }
  bool isLoaded() const;
  // dlopens the bundle's executable. Returns whether it is loaded afterwards.
  bool load();
  // The class named by "NSPrincipalClass"; loads the bundle first if needed. nullptr when
  // the metadata names none, the load fails or no such class is registered.
  std::shared_ptr<NSClass> principalClass();
  // A string value of the bundle's Info.json, or none.
  std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) const;
  // The address of an exported C function of the loaded executable, or nullptr.
  void* functionPointerForName(const std::string& name) const;
  // Why the last load failed (dlerror's text), empty when it did not.
  std::string loadError() const;

 private:
  std::filesystem::path executablePath() const;

  std::filesystem::path path_;
  struct Library;
  std::unique_ptr<Library> library_;
};
