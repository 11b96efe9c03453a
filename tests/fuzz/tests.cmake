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
  ${PROJECT_SOURCE_DIR}/fuzz/edit_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/cli_fuzz.cpp
)
target_include_directories(quillmarsh_fuzz_replay_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_compile_definitions(quillmarsh_fuzz_replay_tests PRIVATE QM_FUZZ_REPLAY
                           QM_FUZZ_REGRESSIONS="${PROJECT_SOURCE_DIR}/fuzz/regressions")
target_link_libraries(quillmarsh_fuzz_replay_tests PRIVATE quillmarsh_cli_lib qm_test_support qm_warnings
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(quillmarsh_fuzz_replay_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

# The preview decoders' targets, replayed by a program of their own.
add_executable(quillmarsh_preview_fuzz_replay_tests
  fuzz/preview_replay_test.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/FuzzSupport.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/PreviewSeeds.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/dds_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/tga_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/wav_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/vorbis_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/text_fuzz.cpp
)
target_include_directories(quillmarsh_preview_fuzz_replay_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_compile_definitions(quillmarsh_preview_fuzz_replay_tests PRIVATE QM_FUZZ_REPLAY
                           QM_FUZZ_REGRESSIONS="${PROJECT_SOURCE_DIR}/fuzz/regressions"
                           QM_SAMPLE_ASSETS="${PROJECT_SOURCE_DIR}/samples/assets")
target_link_libraries(quillmarsh_preview_fuzz_replay_tests PRIVATE qm_test_support qm_warnings
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(quillmarsh_preview_fuzz_replay_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
