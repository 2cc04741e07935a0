# GoogleTest, and the way tests that need the fixed ports 7010 and 7022 are run.
# gtest_discover_tests takes a TEST_FILTER from CMake 3.22 on.
if(CMAKE_VERSION VERSION_LESS 3.22)
  message(FATAL_ERROR "The tests need CMake 3.22 or later; this is ${CMAKE_VERSION}")
endif()
enable_testing()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # Debian ships GoogleTest as source; build it with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest 1.12 defines the GTest:: aliases itself.
else()
  find_package(GTest REQUIRED)
endif()

# A private network namespace per test keeps the fixed ports apart; where the
# machine does not allow one, those tests are serialized on a resource lock.
execute_process(COMMAND unshare -n true RESULT_VARIABLE PATHRELAY_NETNS_RESULT
                OUTPUT_QUIET ERROR_QUIET)
if(PATHRELAY_NETNS_RESULT EQUAL 0)
  set(PATHRELAY_NETNS ON)
else()
  set(PATHRELAY_NETNS OFF)
  message(STATUS "No private network namespaces here: fixed-port tests run one at a time")
endif()
set(PATHRELAY_IN_NETNS ${PROJECT_SOURCE_DIR}/tests/support/in-netns)

# add_fixed_port_test(NAME name COMMAND cmd args...): a test that binds or
# connects to the fixed ports.
function(add_fixed_port_test)
  cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
  if(PATHRELAY_NETNS)
    add_test(NAME ${ARG_NAME} COMMAND ${PATHRELAY_IN_NETNS} ${ARG_COMMAND})
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK fixed_ports)
  endif()
endfunction()

# discover_fixed_port_tests(TARGET PREFIX prefix [PROPERTIES name value...]):
# the tests of a GoogleTest program that uses the fixed ports, each in a
# network namespace of its own, so that they may run in parallel.
function(discover_fixed_port_tests target)
  cmake_parse_arguments(ARG "" "PREFIX" "PROPERTIES" ${ARGN})
  set(properties ${ARG_PROPERTIES})
  if(PATHRELAY_NETNS)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${PATHRELAY_IN_NETNS})
  else()
    list(APPEND properties RESOURCE_LOCK fixed_ports)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${ARG_PREFIX} PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()

# pathrelay_fuzzer(<name> TEST <test> HARNESS <source> COVERS <library>
#                  [SOURCES <source>...] [LIBRARIES <library>...] CORPUS <dir>
#                  [TIMEOUT <seconds>] [ARGUMENTS <libFuzzer option>...])
# A libFuzzer target and the test that runs it for a minute, seeded from the
# committed CORPUS; a crash, a sanitizer report or a hang ends the run with
# an error. The fuzzed code is built into the target with coverage
# instrumentation, which the library itself must not carry: the sources of
# <library>, or those of its SOURCES given, compiled with its include
# directories and linked with what it links, and LIBRARIES beside. libFuzzer
# adds what it finds to <name>/corpus in the build tree and keeps the inputs
# that failed in <name>/artifacts there; the committed seeds stay as they are.
function(pathrelay_fuzzer name)
  cmake_parse_arguments(ARG "" "TEST;HARNESS;COVERS;CORPUS;TIMEOUT" "SOURCES;LIBRARIES;ARGUMENTS"
    ${ARGN})
  if(NOT ARG_TEST OR NOT ARG_HARNESS OR NOT ARG_COVERS OR NOT ARG_CORPUS)
    message(FATAL_ERROR "pathrelay_fuzzer(${name}): TEST, HARNESS, COVERS and CORPUS are required")
  endif()
  get_target_property(covered_target ${ARG_COVERS} ALIASED_TARGET)
  set(covered ${ARG_SOURCES})
  if(NOT covered)
    get_target_property(covered ${ARG_COVERS} SOURCES)
  endif()
  get_target_property(covered_dir ${ARG_COVERS} SOURCE_DIR)
  list(TRANSFORM covered PREPEND ${covered_dir}/ REGEX "^[^/]")
  get_target_property(covered_libraries ${ARG_COVERS} LINK_LIBRARIES)
  if(NOT covered_libraries)
    set(covered_libraries)
  endif()

  add_executable(${name} ${ARG_HARNESS} ${covered})
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${covered_target},INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} PRIVATE ${covered_libraries} ${ARG_LIBRARIES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)

  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(MAKE_DIRECTORY ${work}/corpus ${work}/artifacts)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 150)
  endif()
  add_test(NAME ${ARG_TEST}
           COMMAND ${name} -max_total_time=60 -timeout=10 -print_final_stats=1
                   -artifact_prefix=${work}/artifacts/ ${ARG_ARGUMENTS}
                   ${work}/corpus ${ARG_CORPUS})
  set_tests_properties(${ARG_TEST} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
