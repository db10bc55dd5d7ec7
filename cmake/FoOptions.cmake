# Compiler settings shared by every target of the project.
#
# FO_SANITIZE selects an instrumented build: "" (none), "address" (AddressSanitizer together
# with UndefinedBehaviorSanitizer) or "thread" (ThreadSanitizer).
set(FO_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
option(FO_WERROR "Treat warnings of the project's own code as errors" ON)

add_library(fo_warnings INTERFACE)
target_compile_options(fo_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference)
if(FO_WERROR)
  target_compile_options(fo_warnings INTERFACE -Werror)
endif()

if(FO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(FO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT FO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "FO_SANITIZE must be empty, address or thread (got '${FO_SANITIZE}')")
endif()
