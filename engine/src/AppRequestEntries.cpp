#include "AppRequestEntries.h"

#include <dlfcn.h>

AppRequestEntry findAppRequestEntry(const char* name) {
  return reinterpret_cast<AppRequestEntry>(dlsym(RTLD_DEFAULT, name));
}
