# The desktop program's benchmarks (fill of 100,000 files, opening 1,000,000 entries), offscreen.
if(TARGET quillmarsh_ui)
  find_package(benchmark REQUIRED)
  add_executable(quillmarsh_ui_bench ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
  target_link_libraries(quillmarsh_ui_bench PRIVATE quillmarsh_ui qm_test_support qm_warnings benchmark::benchmark)
endif()
