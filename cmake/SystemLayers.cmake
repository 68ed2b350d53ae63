# The system's folders form a one-way order: each is a static library that uses only the
# folders below it. The build checks every include of a system folder against that order, so
# a folder that reaches up (or sideways) fails to build instead of quietly tangling.

set(GAMESHELL_SYSTEM_FOLDERS shell cloud device feedback sync ui)

# gameshell_add_layer(FOLDER SOURCES ... [USES lower folders ...] [WHOLE those of them linked
#                     whole ...] [LINK other libraries ...])
function(gameshell_add_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;USES;WHOLE;LINK")
  set(target gameshell_${folder})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set(allowed ${folder})
  foreach(lower IN LISTS ARG_USES)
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

  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${folder}-layering.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DFOLDER=${folder}" "-DALLOWED=${allowed}"
            "-DSYSTEM_FOLDERS=${GAMESHELL_SYSTEM_FOLDERS}" "-DFILES=${files}" "-DSTAMP=${stamp}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
    COMMENT "Checking that ${folder}/ includes only the folders below it"
    VERBATIM)
  target_sources(${target} PRIVATE ${stamp})
endfunction()
