add_executable(quillmarsh_preview_tests
  preview/sound_test.cpp
  preview/text_test.cpp
  preview/texture_test.cpp
)
target_link_libraries(quillmarsh_preview_tests PRIVATE quillmarsh_preview qm_test_support qm_warnings
                      GTest::gtest GTest::gtest_main)
target_compile_definitions(quillmarsh_preview_tests PRIVATE QM_SAMPLE_ASSETS="${PROJECT_SOURCE_DIR}/samples/assets")
qm_add_gtest(quillmarsh_preview_tests)

# The bundled sample's assets through the decoders.
add_executable(quillmarsh_sample_preview_tests preview/sample_test.cpp)
target_link_libraries(quillmarsh_sample_preview_tests PRIVATE qm_test_support qm_warnings GTest::gtest GTest::gtest_main)
add_dependencies(quillmarsh_sample_preview_tests qm_sample)
target_compile_definitions(quillmarsh_sample_preview_tests PRIVATE
                           QM_SAMPLE_ARCHIVE="${CMAKE_BINARY_DIR}/samples/sample.rez")
qm_add_gtest(quillmarsh_sample_preview_tests)

# The block decoder against libsquish's, on the build machine only (libsquish has no Windows build).
if(NOT CMAKE_CROSSCOMPILING)
  find_path(QM_SQUISH_INCLUDE squish.h)
  find_library(QM_SQUISH_LIBRARY squish)
  if(QM_SQUISH_INCLUDE AND QM_SQUISH_LIBRARY)
    add_executable(quillmarsh_squish_tests preview/squish_test.cpp)
    target_include_directories(quillmarsh_squish_tests SYSTEM PRIVATE ${QM_SQUISH_INCLUDE})
    target_link_libraries(quillmarsh_squish_tests PRIVATE quillmarsh_preview ${QM_SQUISH_LIBRARY} qm_warnings
                          GTest::gtest GTest::gtest_main)
    qm_add_gtest(quillmarsh_squish_tests)
  else()
    message(STATUS "libsquish not found: the block decoder's comparison with it is not built")
  endif()
endif()
