add_executable(quillmarsh_ops_tests
  operations/data_copy_test.cpp
  operations/edit_test.cpp
  operations/extract_test.cpp
  operations/hostile_test.cpp
  operations/replace_test.cpp
  operations/open_test.cpp
  operations/path_pattern_test.cpp
  operations/parallel_test.cpp
  operations/search_test.cpp
  operations/upkeep_test.cpp
  operations/verify_order_test.cpp
  operations/writer_pool_test.cpp
)
target_include_directories(quillmarsh_ops_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quillmarsh_ops_tests PRIVATE qm_test_support qm_warnings GTest::gtest GTest::gtest_main)
qm_add_gtest(quillmarsh_ops_tests)
# The extraction cases once more with one writer: the files written one after another in table order.
set(qm_one_writer_filter "*Extract*:*Directory*:*List*:Hostile*:Parallel*")
if(CMAKE_CROSSCOMPILING)
  add_test(NAME OneWriter.quillmarsh_ops_tests
           COMMAND quillmarsh_ops_tests --gtest_brief=1 --gtest_filter=${qm_one_writer_filter})
  set_tests_properties(OneWriter.quillmarsh_ops_tests PROPERTIES TIMEOUT 600 ENVIRONMENT QM_TEST_WORKERS=1)
else()
  gtest_discover_tests(quillmarsh_ops_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX "OneWriter."
                       TEST_FILTER ${qm_one_writer_filter}
                       PROPERTIES ENVIRONMENT QM_TEST_WORKERS=1)
endif()
