# Warnings for our own targets; gameshell_settings is linked PRIVATE by each of them.
add_library(gameshell_settings INTERFACE)
target_compile_options(gameshell_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
if(GAMESHELL_WARNINGS_AS_ERRORS)
  target_compile_options(gameshell_settings INTERFACE -Werror)
endif()

if(GAMESHELL_SANITIZE)
  set(_sanitize_flags -fsanitize=${GAMESHELL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_sanitize_flags})
  add_link_options(${_sanitize_flags})
  if(GAMESHELL_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 warns that TSan does not model the atomic fences inside Asio; only that warning
    # is silenced, the sanitizer stays on.
    add_compile_options(-Wno-tsan)
  endif()
endif()
