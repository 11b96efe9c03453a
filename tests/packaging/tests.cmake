# The manual pages against the programs' --help, and the bash completion on typed lines.
set(qm_man_check ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check_man_pages.py --self-test
    --cli $<TARGET_FILE:quillmarsh-cli> --cli-page ${PROJECT_BINARY_DIR}/packaging/quillmarsh-cli.1)
if(TARGET quillmarsh)
  list(APPEND qm_man_check --gui $<TARGET_FILE:quillmarsh> --gui-page ${PROJECT_BINARY_DIR}/packaging/quillmarsh.1)
endif()
add_test(NAME packaging.man_pages COMMAND ${qm_man_check})

find_program(BASH_PROGRAM bash)
if(BASH_PROGRAM)
  add_test(NAME packaging.completion
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check_completion.py
                   --script ${PROJECT_SOURCE_DIR}/data/completion/quillmarsh-cli --cli $<TARGET_FILE:quillmarsh-cli>
                   --archive ${PROJECT_BINARY_DIR}/samples/sample.rez)
endif()
