# Transform libraries for the tests: another keyed transform, and the same library lacking EncodeData.
add_library(qm_other_transform SHARED transform_lib/OtherTransform.cpp)
target_link_libraries(qm_other_transform PRIVATE qm_warnings)
add_library(qm_no_encode_transform SHARED transform_lib/OtherTransform.cpp)
target_compile_definitions(qm_no_encode_transform PRIVATE QM_WITHOUT_ENCODE)
target_link_libraries(qm_no_encode_transform PRIVATE qm_warnings)

add_executable(quillmarsh_archive_tests
  archive/item_table_test.cpp
  archive/name_encoding_test.cpp
  archive/platform_test.cpp
  archive/pod_array_test.cpp
  archive/reader_test.cpp
  archive/records_test.cpp
  archive/standard_streams_test.cpp
  archive/transform_test.cpp
  archive/walk_test.cpp
  archive/writer_test.cpp
)
target_link_libraries(quillmarsh_archive_tests PRIVATE qm_test_support qm_warnings GTest::gtest GTest::gtest_main)
add_dependencies(quillmarsh_archive_tests qm_other_transform qm_no_encode_transform)
target_compile_definitions(quillmarsh_archive_tests PRIVATE
  QM_OTHER_TRANSFORM="$<TARGET_FILE:qm_other_transform>"
  QM_NO_ENCODE_TRANSFORM="$<TARGET_FILE:qm_no_encode_transform>"
  QM_EXE_SUFFIX="${CMAKE_EXECUTABLE_SUFFIX}"
  $<$<NOT:$<BOOL:${WIN32}>>:QM_TRANSFORM_DIR="${QM_TRANSFORM_DIR}">)
qm_add_gtest(quillmarsh_archive_tests)
