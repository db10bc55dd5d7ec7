# fo_test(<name> SOURCES <files...> [LIBS <targets...>] [THREADED] [TIMEOUT <s>])
#
# Builds one GoogleTest binary and registers it with CTest as a single test. THREADED marks
# tests of code that runs several threads: CI runs them under ThreadSanitizer, the others
# under AddressSanitizer and UndefinedBehaviorSanitizer (the plain build runs all of them).
include_guard(GLOBAL)
find_package(GTest REQUIRED)
enable_testing()

function(fo_test name)
  cmake_parse_arguments(T "THREADED" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                        fo_warnings Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(labels unit)
  if(T_THREADED)
    list(APPEND labels threaded)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
endfunction()

find_package(Threads REQUIRED)
