cmake_minimum_required(VERSION 3.25)
# Run by the build for one system folder: every "FOLDER/..." include of a system folder must
# name FOLDER itself or one of the folders below it (ALLOWED).
foreach(file IN LISTS FILES)
  file(STRINGS ${file} includes REGEX "^#include \"[a-z]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" used "${line}")
    if(used IN_LIST SYSTEM_FOLDERS AND NOT used IN_LIST ALLOWED)
      message(FATAL_ERROR "${file}: ${FOLDER}/ may not include ${used}/ (${line}); "
                          "a folder uses only the folders below it: ${ALLOWED}")
    endif()
  endforeach()
endforeach()
file(TOUCH ${STAMP})
