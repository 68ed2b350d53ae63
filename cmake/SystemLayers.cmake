# The system's folders form a one-way order: each is a static library that uses only the
# folders below it, and the compiler and the linker hold that order:
# - every source of a folder compiles through cmake/compile-in-layer, which reads the
#   dependency file the compiler writes and fails the compile when it included a header of a
#   folder that is not below (however the include was spelled);
# - each folder's library is linked whole, with only the folders below it, into a program of
#   its own (gameshell_<folder>_alone), so a call up into a higher folder fails to link even
#   when it was declared by hand.

set(GAMESHELL_SYSTEM_FOLDERS shell cloud device feedback sync ui)
set(GAMESHELL_LAYER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/compile-in-layer)

# gameshell_add_layer(FOLDER SOURCES ... [USES lower folders ...] [WHOLE those of them linked
#                     whole ...] [LINK other libraries ...])
function(gameshell_add_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;USES;WHOLE;LINK")
  set(target gameshell_${folder})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set(allowed ${folder})
  foreach(lower IN LISTS ARG_USES)
    if(NOT lower IN_LIST GAMESHELL_SYSTEM_FOLDERS OR NOT TARGET gameshell_${lower})
      message(FATAL_ERROR "${folder}/ uses ${lower}/, which is no system folder added before it")
    endif()
    if(lower IN_LIST ARG_WHOLE)
      target_link_libraries(${target} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,gameshell_${lower}>")
    else()
      target_link_libraries(${target} PUBLIC gameshell_${lower})
    endif()
    get_property(lowerAllowed GLOBAL PROPERTY GAMESHELL_LAYER_USES_${lower})
    list(APPEND allowed ${lowerAllowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY GAMESHELL_LAYER_USES_${folder} ${allowed})
  target_link_libraries(${target} PUBLIC ${ARG_LINK} PRIVATE gameshell_settings)

  list(JOIN allowed "," allowedList)
  list(JOIN GAMESHELL_SYSTEM_FOLDERS "," systemList)
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
    "${GAMESHELL_LAYER_LAUNCHER};${PROJECT_SOURCE_DIR};${folder};${allowedList};${systemList};--")

  # The folder alone with what it may use: every symbol it needs must be there.
  set(alone_main ${CMAKE_CURRENT_BINARY_DIR}/${folder}-alone.cpp)
  file(GENERATE OUTPUT ${alone_main} CONTENT
    "// Links ${folder}/ whole with only the folders below it.\nint main() { return 0; }\n")
  add_executable(${target}_alone ${alone_main})
  target_link_libraries(${target}_alone PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
endfunction()
