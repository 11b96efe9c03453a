# The fuzz targets built as ordinary code (any compiler) and fed their seeds and every input kept under
# fuzz/regressions/TARGET/, so that a fault the fuzzer found stays fixed.
add_executable(quillmarsh_fuzz_replay_tests
  fuzz/replay_test.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/FuzzSupport.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/Seeds.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/walk_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/component_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/resolve_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/extract_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/replace_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/cli_fuzz.cpp
)
target_include_directories(quillmarsh_fuzz_replay_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_compile_definitions(quillmarsh_fuzz_replay_tests PRIVATE QM_FUZZ_REPLAY
                           QM_FUZZ_REGRESSIONS="${PROJECT_SOURCE_DIR}/fuzz/regressions")
target_link_libraries(quillmarsh_fuzz_replay_tests PRIVATE quillmarsh_cli_lib qm_test_support qm_warnings
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(quillmarsh_fuzz_replay_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
