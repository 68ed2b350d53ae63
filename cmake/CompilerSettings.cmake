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

# What the loader does at each start. Every process is a short request, and each symbol a
# shared library exports is a lookup at start for whatever refers to it: inline member functions
# (ours, and those of the header-only libraries, Asio, JSON, CLI11) are not exported from each
# library that compiles them, which took a tenth of the relocations of `GameShell --version` and
# about 15 % of its CPU time. Their local statics stay one per process. Libraries are only
# recorded as needed where they are used.
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
add_link_options(LINKER:--as-needed)
