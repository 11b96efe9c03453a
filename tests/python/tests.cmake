# The Python package under pytest, with the system's Python that it is built for; `pip install .` apart,
# as it builds the extension once more (in python-wheel, kept between runs).
set(qm_python_env
  "PYTHONPATH=${PROJECT_BINARY_DIR}/python;QM_MAKE_SAMPLE=$<TARGET_FILE:qm_make_sample>;QM_CLI=$<TARGET_FILE:quillmarsh-cli>;QM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
add_test(NAME python.module
         COMMAND ${Python_EXECUTABLE} -m pytest -q -p no:cacheprovider --ignore=${CMAKE_CURRENT_SOURCE_DIR}/python/test_install.py
                 ${CMAKE_CURRENT_SOURCE_DIR}/python)
set_tests_properties(python.module PROPERTIES TIMEOUT 300 ENVIRONMENT "${qm_python_env}")
add_test(NAME python.install
         COMMAND ${Python_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/python/test_install.py)
set_tests_properties(python.install PROPERTIES TIMEOUT 900 ENVIRONMENT
  "${qm_python_env};QM_WHEEL_BUILD_DIR=${PROJECT_BINARY_DIR}/python-wheel")
