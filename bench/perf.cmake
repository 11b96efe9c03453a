# Side-by-side comparison with the peers' tools and the scaling runs: the corpus maker and the scaling
# program. bench/compare and bench/plot_scaling.py drive them.
add_executable(qm-make-corpus ${CMAKE_CURRENT_LIST_DIR}/make_corpus.cpp)
target_link_libraries(qm-make-corpus PRIVATE qm_test_support qm_warnings)
add_executable(qm-scaling ${CMAKE_CURRENT_LIST_DIR}/scaling.cpp)
target_link_libraries(qm-scaling PRIVATE qm_test_support qm_warnings)
if(TARGET quillmarsh_ui)
  add_executable(qm-ui-figures ${CMAKE_CURRENT_LIST_DIR}/ui_figures.cpp)
  target_link_libraries(qm-ui-figures PRIVATE quillmarsh_ui qm_test_support qm_warnings)
endif()
# Google Benchmark: one search step, a headless fill, the extraction copy loop.
find_package(benchmark REQUIRED)
add_executable(ops_bench ${CMAKE_CURRENT_LIST_DIR}/ops_bench.cpp)
target_link_libraries(ops_bench PRIVATE qm_test_support qm_warnings benchmark::benchmark)
# The list of every search match over 10^6 names and the dragged file's reads.
add_executable(desktop_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_bench.cpp)
target_link_libraries(desktop_bench PRIVATE quillmarsh_desktop qm_test_support qm_warnings benchmark::benchmark)
# The file system's floor for making many small files, beside the extraction's figures.
add_executable(qm-create-floor ${CMAKE_CURRENT_LIST_DIR}/create_floor.cpp)
target_link_libraries(qm-create-floor PRIVATE qm_warnings Threads::Threads)
