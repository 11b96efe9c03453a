# The file list's logic, headless, through the recording fake.
add_executable(quillmarsh_browse_tests
  ui/browse_test.cpp
)
target_link_libraries(quillmarsh_browse_tests PRIVATE qm_test_support qm_warnings GTest::gtest GTest::gtest_main)
qm_add_gtest(quillmarsh_browse_tests)

# The desktop program under Qt Test, offscreen.
if(TARGET quillmarsh_ui)
  find_package(Qt6 REQUIRED COMPONENTS Test Widgets)
  add_executable(quillmarsh_ui_tests ui/ui_test.cpp)
  set_target_properties(quillmarsh_ui_tests PROPERTIES AUTOMOC ON)
  target_compile_definitions(quillmarsh_ui_tests PRIVATE QM_PROGRAM_PATH="$<TARGET_FILE:quillmarsh>"
                                                         QM_AUTHOR_HOME_PAGE="${AuthorHomePage}")
  target_link_libraries(quillmarsh_ui_tests PRIVATE quillmarsh_ui qm_test_support qm_warnings Qt6::Test)
  add_dependencies(quillmarsh_ui_tests quillmarsh)
  add_dependencies(quillmarsh_ui_tests qm_sample)
  target_compile_definitions(quillmarsh_ui_tests PRIVATE QM_SAMPLE_ARCHIVE="${CMAKE_BINARY_DIR}/samples/sample.rez")
  add_test(NAME quillmarsh_ui_tests COMMAND quillmarsh_ui_tests)
  set_tests_properties(quillmarsh_ui_tests PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)

  foreach(name work features upkeep_ui dragout remember search_results preview_pane)
    add_executable(quillmarsh_${name}_tests ui/${name}_test.cpp)
    set_target_properties(quillmarsh_${name}_tests PROPERTIES AUTOMOC ON)
    target_link_libraries(quillmarsh_${name}_tests PRIVATE quillmarsh_ui qm_test_support qm_warnings Qt6::Test)
    add_dependencies(quillmarsh_${name}_tests qm_sample)
    target_compile_definitions(quillmarsh_${name}_tests PRIVATE QM_SAMPLE_ARCHIVE="${CMAKE_BINARY_DIR}/samples/sample.rez")
    add_test(NAME quillmarsh_${name}_tests COMMAND quillmarsh_${name}_tests)
    set_tests_properties(quillmarsh_${name}_tests PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
  endforeach()

  # Editing, each step checked against what the command-line tool reads from the archive.
  add_executable(quillmarsh_edit_ui_tests ui/edit_ui_test.cpp)
  set_target_properties(quillmarsh_edit_ui_tests PROPERTIES AUTOMOC ON)
  target_link_libraries(quillmarsh_edit_ui_tests PRIVATE quillmarsh_ui qm_test_support qm_warnings Qt6::Test)
  target_compile_definitions(quillmarsh_edit_ui_tests PRIVATE QM_CLI_PATH="$<TARGET_FILE:quillmarsh-cli>")
  add_dependencies(quillmarsh_edit_ui_tests quillmarsh-cli)
  add_test(NAME quillmarsh_edit_ui_tests COMMAND quillmarsh_edit_ui_tests)
  set_tests_properties(quillmarsh_edit_ui_tests PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endif()
