# The application bundle sits at the top of the build directory, as on the device:
#   GameShell.app/GameShell                                        the executable
#   GameShell.app/Info.json                                        the app's metadata
#   GameShell.app/Entitlements.json                                its cloud entitlements
#   GameShell.app/Frameworks/UnityFramework.framework/UnityFramework   the engine
#   GameShell.app/Frameworks/UnityFramework.framework/Info.json       its metadata
set(GAMESHELL_APP_DIR ${CMAKE_BINARY_DIR}/GameShell.app)
set(GAMESHELL_ENGINE_DIR ${GAMESHELL_APP_DIR}/Frameworks/UnityFramework.framework)
file(MAKE_DIRECTORY ${GAMESHELL_ENGINE_DIR})
