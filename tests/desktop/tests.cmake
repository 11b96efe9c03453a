# The desktop layer with fake views, no toolkit: in the Linux build and, under Wine, in the Windows one.
add_executable(quillmarsh_desktop_tests
  desktop/arguments_test.cpp
  desktop/long_work_test.cpp
)
target_include_directories(quillmarsh_desktop_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillmarsh_desktop_tests PRIVATE quillmarsh_desktop qm_test_support qm_warnings GTest::gtest
                                                       GTest::gtest_main)
qm_add_gtest(quillmarsh_desktop_tests)
