# GoogleTest, and the way tests that need the fixed ports 7010 and 7022 are run.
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
