# The Windows program's own parts that need no window, under Wine.
add_executable(quillmarsh_win32_tests
  win32/file_lists_test.cpp
  win32/registry_store_test.cpp
  ${PROJECT_SOURCE_DIR}/src/win32/FileLists.cpp
  ${PROJECT_SOURCE_DIR}/src/win32/RegistryStore.cpp
)
target_include_directories(quillmarsh_win32_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/win32
                                                   ${PROJECT_BINARY_DIR}/layers/win32)
target_compile_definitions(quillmarsh_win32_tests PRIVATE UNICODE _UNICODE)
target_link_libraries(quillmarsh_win32_tests PRIVATE quillmarsh_desktop qm_warnings GTest::gtest GTest::gtest_main
                                                     advapi32 shell32)
qm_add_gtest(quillmarsh_win32_tests)
