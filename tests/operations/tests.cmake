add_executable(quillmarsh_ops_tests
  operations/extract_test.cpp
  operations/hostile_test.cpp
  operations/replace_test.cpp
  operations/open_test.cpp
  operations/search_test.cpp
  operations/upkeep_test.cpp
)
target_include_directories(quillmarsh_ops_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quillmarsh_ops_tests PRIVATE qm_test_support qm_warnings GTest::gtest GTest::gtest_main)
qm_add_gtest(quillmarsh_ops_tests)
