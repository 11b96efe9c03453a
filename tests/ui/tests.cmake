# The file list's logic, headless, through the recording fake.
add_executable(quillmarsh_browse_tests
  ui/browse_test.cpp
)
target_link_libraries(quillmarsh_browse_tests PRIVATE qm_test_support qm_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(quillmarsh_browse_tests DISCOVERY_TIMEOUT 60)
