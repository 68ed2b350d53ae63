# `cmake --install BUILD --prefix P` puts the app where a user expects it:
#   P/bin/GameShell, P/bin/cloudctl             links into P/lib/gameshell
#   P/bin/gameshell-cloud-server                links to the cloud server script, installed
#                                               with the file it sources in
#                                               P/lib/gameshell/scripts/ (as in scripts/)
#   P/lib/gameshell/GameShell.app/...           the bundle, laid out as in the build folder
#   P/lib/gameshell/lib/                        the stand-in libraries
#   P/lib/gameshell/cloudctl                    beside the bundle, where the demo looks for it
#   P/share/bash-completion/completions/        GameShell and cloudctl
# Every file finds the others as in the build folder, by paths relative to itself ($ORIGIN),
# so the installed tree works wherever it is put, and moved as a whole. The build folder's
# files are linked with those same paths: CMake would otherwise pad their run path with empty
# entries, room to write the installed one in, and the loader reads an empty entry as the
# working folder, where it would then look for the system's libraries first.
set(GAMESHELL_INSTALL_HOME lib/gameshell)
set(GAMESHELL_INSTALL_APP ${GAMESHELL_INSTALL_HOME}/GameShell.app)
set(GAMESHELL_INSTALL_ENGINE ${GAMESHELL_INSTALL_APP}/Frameworks/UnityFramework.framework)

set(GAMESHELL_PLATFORM_LIBRARIES
  gs_dispatch gs_foundation gs_commoncrypto gs_uikit gs_cloudkit gs_cloudkit_server)
set_target_properties(${GAMESHELL_PLATFORM_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN"
  BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS ${GAMESHELL_PLATFORM_LIBRARIES} LIBRARY DESTINATION ${GAMESHELL_INSTALL_HOME}/lib)

set_target_properties(GameShell PROPERTIES INSTALL_RPATH "$ORIGIN/../lib"
  BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS GameShell RUNTIME DESTINATION ${GAMESHELL_INSTALL_APP})
install(FILES ${GAMESHELL_APP_DIR}/Info.json ${GAMESHELL_APP_DIR}/Entitlements.json
  DESTINATION ${GAMESHELL_INSTALL_APP})
set_target_properties(UnityFramework PROPERTIES INSTALL_RPATH "$ORIGIN/../../../lib"
  BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS UnityFramework LIBRARY DESTINATION ${GAMESHELL_INSTALL_ENGINE})
install(FILES ${GAMESHELL_ENGINE_DIR}/Info.json DESTINATION ${GAMESHELL_INSTALL_ENGINE})

set_target_properties(cloudctl PROPERTIES INSTALL_RPATH "$ORIGIN/lib" BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS cloudctl RUNTIME DESTINATION ${GAMESHELL_INSTALL_HOME})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/cloud-server
  DESTINATION ${GAMESHELL_INSTALL_HOME}/scripts)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/lib/replicated-server.sh
  DESTINATION ${GAMESHELL_INSTALL_HOME}/scripts/lib)

# The commands on the PATH are links: the app finds its bundle, the server script its lib/,
# from where its file really is.
install(CODE [[
  set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(MAKE_DIRECTORY "${bin}")
  foreach(link "GameShell=../lib/gameshell/GameShell.app/GameShell"
               "cloudctl=../lib/gameshell/cloudctl"
               "gameshell-cloud-server=../lib/gameshell/scripts/cloud-server")
    string(REPLACE "=" ";" parts "${link}")
    list(GET parts 0 name)
    list(GET parts 1 target)
    message(STATUS "Installing: ${bin}/${name} -> ${target}")
    file(CREATE_LINK "${target}" "${bin}/${name}" SYMBOLIC)
  endforeach()
]])

# One script completes both commands; bash-completion loads it by the command's name.
foreach(command GameShell cloudctl)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/gameshell.bash
    DESTINATION share/bash-completion/completions RENAME ${command})
endforeach()
