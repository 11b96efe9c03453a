# The desktop layer with fake views, no toolkit: in the Linux build and, under Wine, in the Windows one.
# The Windows program's resource script is read into a header, so the test needs no file at run time.
set(qm_rc ${PROJECT_SOURCE_DIR}/src/win32/quillmarsh.rc)
set(qm_rc_header ${PROJECT_SOURCE_DIR}/src/win32/resource.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qm_rc} ${qm_rc_header})
file(READ ${qm_rc} QM_RESOURCE_SCRIPT)
file(READ ${qm_rc_header} QM_RESOURCE_HEADER)
configure_file(desktop/WindowsResources.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/desktop/WindowsResources.h @ONLY)

add_executable(quillmarsh_desktop_tests
  desktop/arguments_test.cpp
  desktop/commands_test.cpp
  desktop/desktop_test.cpp
  desktop/drag_stream_test.cpp
  desktop/edit_test.cpp
  desktop/list_rules_test.cpp
  desktop/long_work_test.cpp
  desktop/preview_test.cpp
  desktop/remembered_test.cpp
  desktop/search_results_test.cpp
)
target_include_directories(quillmarsh_desktop_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                                                            ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(quillmarsh_desktop_tests PRIVATE quillmarsh_desktop qm_test_support qm_warnings GTest::gtest
                                                       GTest::gtest_main)
qm_add_gtest(quillmarsh_desktop_tests)
