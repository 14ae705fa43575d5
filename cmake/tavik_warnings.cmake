add_library(tavik_warnings INTERFACE)
target_compile_options(tavik_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow
  $<$<BOOL:${TAVIK_WERROR}>:-Werror>)

# Every target gets the include root and the sanitizer flags.
include_directories(${PROJECT_SOURCE_DIR})
if(TAVIK_SANITIZE STREQUAL "address")
  # No vptr check: it misjudges objects that the uninstrumented web engine
  # made (seen with JavaScriptCore's values in our unit tests).
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TAVIK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAVIK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVIK_SANITIZE must be empty, 'address' or 'thread'")
endif()
