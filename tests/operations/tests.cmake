add_executable(quillmarsh_ops_tests
  operations/extract_test.cpp
  operations/hostile_test.cpp
  operations/replace_test.cpp
  operations/open_test.cpp
  operations/parallel_test.cpp
  operations/search_test.cpp
  operations/upkeep_test.cpp
)
target_include_directories(quillmarsh_ops_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quillmarsh_ops_tests PRIVATE qm_test_support qm_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(quillmarsh_ops_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
# The extraction cases once more with one writer: the files written one after another in table order.
gtest_discover_tests(quillmarsh_ops_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX "OneWriter."
                     TEST_FILTER "*Extract*:*Directory*:*List*:Hostile*:Parallel*"
                     PROPERTIES ENVIRONMENT QM_TEST_WORKERS=1)
