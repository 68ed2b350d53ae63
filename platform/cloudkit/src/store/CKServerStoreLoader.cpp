#include "store/CKServerStoreLoader.h"

#include <CloudKit/CKError.h>
#include <dlfcn.h>

#include <string_view>

#include "store/CKCloudEnvironment.h"
#include "store/CKUnusableStore.h"

namespace {

// Taken as the library loads: a relative name (from a relative LD_LIBRARY_PATH entry) is
// relative to the working folder of that moment, which the app may leave later.
std::filesystem::path folderOfThisLibrary() {
  static const char anchor = 0;
  Dl_info info{};
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  auto path = std::filesystem::absolute(info.dli_fname, error);
  if (error) return {};
  return path.parent_path();
}

const std::filesystem::path loadedFrom = folderOfThisLibrary();

NSError cannotUse(const std::string& why) {
  return CKErrorMake(CKErrorCode::InternalError, "The cloud server store cannot be used: " + why);
}

// The reason of the last failed dlopen or dlsym on this thread, without the file's name in
// front, which the message says already.
std::string loaderReason(const std::filesystem::path& library) {
  const char* said = dlerror();
  if (said == nullptr) return "no reason given";
  std::string_view why(said);
  if (const auto named = library.string() + ": "; why.starts_with(named)) {
    why.remove_prefix(named.size());
  }
  return std::string(why);
}

}  // namespace

std::filesystem::path CKServerStoreLibraryPath() {
  if (loadedFrom.empty()) return {};
  return loadedFrom / kCKServerStoreLibraryName;
}

CKOutcome<CKServerStoreEntry> CKLoadServerStoreEntry(const std::filesystem::path& library) {
  using Outcome = CKOutcome<CKServerStoreEntry>;
  if (library.empty()) {
    return Outcome::failure(cannotUse(std::string(kCKServerStoreLibraryName) +
                                      " cannot be found: the folder of libCloudKit.so is unknown"));
  }
  // dlopen would search the library path for a name without a folder, and the working folder
  // for a relative one: only the file beside this library will do.
  if (!library.is_absolute()) {
    return Outcome::failure(cannotUse(library.string() + " is not an absolute path"));
  }
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return Outcome::failure(
        cannotUse(library.string() + " cannot be loaded: " + loaderReason(library)));
  }
  void* symbol = dlsym(handle, kCKServerStoreEntryName);
  if (symbol == nullptr) {
    auto error = cannotUse(library.string() + " has no entry " + kCKServerStoreEntryName + ": " +
                           loaderReason(library));
    dlclose(handle);
    return Outcome::failure(std::move(error));
  }
  return Outcome::success(reinterpret_cast<CKServerStoreEntry>(symbol));
}

std::shared_ptr<CKStore> CKOpenServerStore(const CKOutcome<CKServerStoreEntry>& entry,
                                           const std::string& url,
                                           const std::string& containerIdentifier) {
  if (!entry.ok()) return std::make_shared<CKUnusableStore>(entry.error(), CKEnvironmentFaults());
  std::shared_ptr<CKStore> store;
  entry.value()(url.c_str(), containerIdentifier.c_str(), &store);
  if (!store) {
    // An entry from another build of the library may break its promise.
    return std::make_shared<CKUnusableStore>(cannotUse("its library opened no store"),
                                             CKEnvironmentFaults());
  }
  return store;
}
