# The mapping guard of the host tools' library: a file cut short while it is
# mapped, watched and unwatched.
add_executable(toolbox_mapping_tests ${CMAKE_CURRENT_LIST_DIR}/mapping_test.cpp)
target_link_libraries(toolbox_mapping_tests PRIVATE pathrelay::toolbox pathrelay::test_support
                                                    GTest::gtest_main)
gtest_discover_tests(toolbox_mapping_tests TEST_PREFIX toolbox. DISCOVERY_TIMEOUT 30
  NO_PRETTY_VALUES)
