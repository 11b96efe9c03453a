# The command-line tool, run as a program against builder-made archives.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json REQUIRED)
endif()

add_executable(quillmarsh_cli_tests
  cli/arguments_cli_test.cpp
  cli/cli_test.cpp
  cli/edit_cli_test.cpp
  cli/extract_cli_test.cpp
  cli/hostile_cli_test.cpp
  cli/upkeep_cli_test.cpp
  $<IF:$<BOOL:${WIN32}>,cli/RunProcessWindows.cpp,cli/RunProcess.cpp>
)
target_include_directories(quillmarsh_cli_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillmarsh_cli_tests PRIVATE qm_test_support qm_warnings nlohmann_json::nlohmann_json
                      GTest::gtest GTest::gtest_main)
target_compile_definitions(quillmarsh_cli_tests PRIVATE QM_CLI_PATH="$<TARGET_FILE:quillmarsh-cli>")
add_dependencies(quillmarsh_cli_tests quillmarsh-cli)
add_dependencies(quillmarsh_cli_tests qm_other_transform qm_no_encode_transform)
target_compile_definitions(quillmarsh_cli_tests PRIVATE
  QM_OTHER_TRANSFORM="$<TARGET_FILE:qm_other_transform>"
  QM_NO_ENCODE_TRANSFORM="$<TARGET_FILE:qm_no_encode_transform>")
# The desktop program shares the start-up of the command-line tool (standard streams, out of memory).
if(TARGET quillmarsh AND NOT WIN32)
  add_dependencies(quillmarsh_cli_tests quillmarsh)
  target_compile_definitions(quillmarsh_cli_tests PRIVATE QM_GUI_PATH="$<TARGET_FILE:quillmarsh>")
endif()
qm_add_gtest(quillmarsh_cli_tests)

# Kill replacements and compact at random moments; the long runs are scripts/crash-test.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME cli.crash_replace
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/crash_replace.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample> --iterations 20)
  set_tests_properties(cli.crash_replace PROPERTIES TIMEOUT 300)
  # No OUT or a complete one. The long run is scripts/crash-test --compact.
  add_test(NAME cli.crash_compact
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/crash_compact.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample> --iterations 12)
  set_tests_properties(cli.crash_compact PROPERTIES TIMEOUT 300)
  # The old tree or the new one, whole, after a kill. The long run is scripts/crash-test --add.
  add_test(NAME cli.crash_add
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/crash_add.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample> --iterations 30)
  set_tests_properties(cli.crash_add PROPERTIES TIMEOUT 300)
  # An add out of room (a file-size limit; no space on a small tmpfs, skipped without root or mount)
  # fails and leaves the archive byte for byte as it was.
  add_test(NAME cli.edit_file_limit
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/edit_limits.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample> --limit fsize)
  add_test(NAME cli.edit_no_space
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/edit_limits.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample> --limit enospc)
  set_tests_properties(cli.edit_file_limit cli.edit_no_space PROPERTIES TIMEOUT 300)
  set_tests_properties(cli.edit_no_space PROPERTIES SKIP_RETURN_CODE 77)
  # Two writers on one archive: serialized through the lock, a stale table refused; a Python holder too.
  add_test(NAME cli.edit_concurrency
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/edit_concurrency.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample>)
  set_tests_properties(cli.edit_concurrency PROPERTIES TIMEOUT 300)
  if(TARGET quillmarsh_python)
    set_tests_properties(cli.edit_concurrency PROPERTIES ENVIRONMENT "PYTHONPATH=${PROJECT_BINARY_DIR}/python")
  endif()
endif()

# SIGINT, SIGTERM and SIGHUP during compact, create and extract leave no temporary file and exit 128 + N;
# volumes a kill left without their main file go with the next run. The writes are slowed by a preloaded
# library, so that each signal comes while the command writes.
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_library(qm_io_shim MODULE cli/io_shim.cpp)
  target_link_libraries(qm_io_shim PRIVATE ${CMAKE_DL_LIBS})
  add_test(NAME cli.signal_cleanup
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/signal_cleanup.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample>
                   --shim $<TARGET_FILE:qm_io_shim>)
  set_tests_properties(cli.signal_cleanup PROPERTIES TIMEOUT 600)
  # compact with copy_file_range failing as across file systems: the kernel asked once per output, the
  # runs gathered into few reads and writes, the same archive as without.
  add_test(NAME cli.compact_copies
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/compact_copies.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample>
                   --shim $<TARGET_FILE:qm_io_shim>)
  set_tests_properties(cli.compact_copies PROPERTIES TIMEOUT 300)
endif()

# compact and create out of room name the cause ("File too large", "No space left on device"), their kernel
# copy included, and leave nothing beside OUT. The tmpfs case is skipped without root or mount.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME cli.upkeep_file_limit
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/upkeep_limits.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample> --limit fsize)
  add_test(NAME cli.upkeep_no_space
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/upkeep_limits.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample> --limit enospc)
  set_tests_properties(cli.upkeep_file_limit cli.upkeep_no_space PROPERTIES TIMEOUT 300)
  set_tests_properties(cli.upkeep_no_space PROPERTIES SKIP_RETURN_CODE 77)
endif()

# Kill extractions at random moments into a fresh folder and over files: no incomplete file under its name.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME cli.crash_extract
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/crash_extract.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample> --iterations 30)
  set_tests_properties(cli.crash_extract PROPERTIES TIMEOUT 300)
endif()

# Eight writers under `ulimit -n 16` and 24: fewer writers, the same files as a plain extraction.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME cli.descriptors
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/descriptors.py
                   --cli $<TARGET_FILE:quillmarsh-cli> --make $<TARGET_FILE:qm_make_sample>)
  set_tests_properties(cli.descriptors PROPERTIES TIMEOUT 300)
endif()
