# The desktop layer, with no toolkit: in the Linux build and, under Wine, in the Windows build.
add_executable(quillmarsh_desktop_tests
  desktop/arguments_test.cpp
)
target_link_libraries(quillmarsh_desktop_tests PRIVATE quillmarsh_desktop qm_warnings GTest::gtest GTest::gtest_main)
qm_add_gtest(quillmarsh_desktop_tests)
