#include <Foundation/NSBundle.h>
#include <dlfcn.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

namespace {

std::filesystem::path runningExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::optional<nlohmann::json> readInfo(const std::filesystem::path& bundle) {
  std::ifstream file(bundle / "Info.json");
  if (!file) return std::nullopt;
  auto info = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  if (info.is_discarded() || !info.is_object()) return std::nullopt;
  return info;
}

}  // namespace

// The dlopen handle; closed when the bundle object goes away only if it was we who opened it
// and nothing registered from it is expected to outlive it, which we cannot know: keep it.
struct NSBundle::Library {
  void* handle = nullptr;  // not owning: loaded libraries stay for the process's lifetime
  std::string error;
  std::mutex mutex;
};

std::shared_ptr<NSBundle> NSBundle::mainBundle() {
  static const std::shared_ptr<NSBundle> bundle =
      std::make_shared<NSBundle>(runningExecutable().parent_path());
  return bundle;
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_directory(path, error)) return nullptr;
  return std::make_shared<NSBundle>(std::filesystem::path(path));
}

NSBundle::NSBundle(std::filesystem::path path)
    : path_(std::move(path)), library_(std::make_unique<Library>()) {}

NSBundle::~NSBundle() = default;

std::optional<std::string> NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto info = readInfo(path_);
  if (!info) return std::nullopt;
  auto found = info->find(key);
  if (found == info->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::filesystem::path NSBundle::executablePath() const {
  auto name = objectForInfoDictionaryKey("CFBundleExecutable");
  return name ? path_ / *name : std::filesystem::path();
}

bool NSBundle::isLoaded() const {
  std::lock_guard lock(library_->mutex);
  if (library_->handle != nullptr) return true;
  const auto executable = executablePath();
  if (executable.empty()) return false;
  // Loaded by someone else already (another bundle object for the same path)?
  return dlopen(executable.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

bool NSBundle::load() {
  std::lock_guard lock(library_->mutex);
  if (library_->handle != nullptr) return true;
  const auto executable = executablePath();
  if (executable.empty()) {
    library_->error = "the bundle at " + path_.string() + " names no executable";
    return false;
  }
  library_->handle = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_->handle == nullptr) {
    const char* why = dlerror();
    library_->error = why != nullptr ? why : "dlopen failed";
    return false;
  }
  library_->error.clear();
  return true;
}

std::shared_ptr<NSClass> NSBundle::principalClass() {
  auto name = objectForInfoDictionaryKey("NSPrincipalClass");
  if (!name) return nullptr;
  if (!isLoaded() && !load()) return nullptr;
  // A library loaded through another bundle object registered its classes already.
  if (library_->handle == nullptr) load();
  return NSClassFromString(*name);
}

void* NSBundle::functionPointerForName(const std::string& name) const {
  std::lock_guard lock(library_->mutex);
  if (library_->handle == nullptr) return nullptr;
  return dlsym(library_->handle, name.c_str());
}

std::string NSBundle::loadError() const {
  std::lock_guard lock(library_->mutex);
  return library_->error;
}
