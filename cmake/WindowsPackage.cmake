# The downloadable Windows package: `cmake --build --preset windows --target package` gives a ZIP with
# both programs, the sample archive and the README in one folder.
install(TARGETS quillmarsh quillmarsh-cli RUNTIME DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/samples/sample.rez ${CMAKE_BINARY_DIR}/samples/sample_1.rez DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Quillmarsh)
set(CPACK_PACKAGE_FILE_NAME Quillmarsh-${PROJECT_VERSION}-windows-x64)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
