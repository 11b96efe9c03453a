add_executable(quillmarsh_archive_tests
  archive/smoke_test.cpp
)
target_link_libraries(quillmarsh_archive_tests PRIVATE qm_test_support qm_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(quillmarsh_archive_tests DISCOVERY_TIMEOUT 60)
