# The Python module under pytest, with the system's Python that it is built for.
add_test(NAME python.module
         COMMAND ${Python_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/python)
set_tests_properties(python.module PROPERTIES TIMEOUT 300 ENVIRONMENT
  "PYTHONPATH=${PROJECT_BINARY_DIR}/python;QM_MAKE_SAMPLE=$<TARGET_FILE:qm_make_sample>;QM_CLI=$<TARGET_FILE:quillmarsh-cli>;QM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
