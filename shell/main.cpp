// The process entry: load the engine and hand it the main thread.

#include "shell/LoadUnityFramework.h"

int main(int argc, char** argv) {
  {  // What the engine holds is released before the process ends.
    auto ufw = loadUnityFramework();
    if (ufw) ufw->runUIApplicationMainWithArgc(argc, argv);
  }
  return 0;
}
