# Shared build helpers.

# Product code keeps its text in CP1251: UTF-8 sources, CP1251 bytes in the binary.
# A literal that must stay UTF-8 is written u8"...".
# The fuzz build's compiler (clang) has no such option: it compiles a copy of the
# sources converted to CP1251 beforehand (scripts/fuzz), whose bytes it keeps.
function(product_target target)
  if(FUZZ)
    target_compile_options(${target} PRIVATE -Wno-invalid-source-encoding)
  else()
    target_compile_options(${target} PRIVATE -fexec-charset=CP1251)
  endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt,
# so a new area of tests, tools or benchmarks needs no edit of a shared file.
function(add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Seconds a single test case may take (the slowest take some 20 s under the
# sanitizers on a busy machine).
set(GTEST_TIMEOUT 120 CACHE STRING "CTest time-out of each GoogleTest case, in seconds")

# Every test runs with these: a sanitizer report aborts its program at once (and
# with its stack), so it can only end as a failure.
set(SANITIZER_TEST_ENV
  "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1"
  "UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1")

# Gives the tests named the sanitizer settings of SANITIZER_TEST_ENV (after any
# ENVIRONMENT of their own).
function(sanitizer_test_env)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT ${SANITIZER_TEST_ENV})
endfunction()

# A GoogleTest program registered with CTest, one CTest test per test case.
# Extra arguments after SOURCES/LIBS/PROPERTIES are optional.
# NO_DISCOVER: the caller registers the program's tests itself (add_test with the
# program as COMMAND keeps its environment).
function(add_gtest name)
  cmake_parse_arguments(T "NO_DISCOVER" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # exit_guard.cpp: a sanitizer report at the program's end still fails it.
  # process_guard.cpp: what the program starts ends with it, whatever ends it, and a
  # sanitizer report of a program it started fails it.
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/exit_guard.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/process_guard.cpp)
  product_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} osal test_support GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # The tree's folders reach the tests through `env`: a two-variable ENVIRONMENT
  # property would be split apart by gtest_discover_tests.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;PROJECT_SOURCE_DIR=${PROJECT_SOURCE_DIR};PROJECT_BINARY_DIR=${PROJECT_BINARY_DIR};${SANITIZER_TEST_ENV}")
  # Every test is bracketed by the check that the host's network is unchanged.
  # A test case that hangs (a peer that never answers, a lost reply) fails after
  # GTEST_TIMEOUT seconds instead of CTest's default of 1500; a program whose cases
  # need longer gives its own TIMEOUT in PROPERTIES, which comes later and wins.
  if(NOT T_NO_DISCOVER)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
      PROPERTIES FIXTURES_REQUIRED host_unchanged TIMEOUT ${GTEST_TIMEOUT} ${T_PROPERTIES})
  endif()
endfunction()
