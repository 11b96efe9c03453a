# CPack's External generator script: the MSI from the staged tree (CPACK_TEMPORARY_DIRECTORY) with wixl,
# for 64-bit Windows.
file(GLOB stage LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
list(FILTER stage EXCLUDE REGEX "\\.json$")
if(NOT EXISTS ${CPACK_TEMPORARY_DIRECTORY}/quillmarsh.exe)
  list(GET stage 0 stage)
else()
  set(stage ${CPACK_TEMPORARY_DIRECTORY})
endif()
execute_process(
  COMMAND ${CPACK_QM_WIXL} -a x64 -D Version=${CPACK_PACKAGE_VERSION} -D HomePage=${CPACK_QM_HOME_PAGE}
          -o ${CPACK_QM_MSI} ${CPACK_QM_WXS}
  WORKING_DIRECTORY ${stage}  # wixl takes the files' sources relative to it
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wixl could not make ${CPACK_QM_MSI}")
endif()
message(STATUS "MSI: ${CPACK_QM_MSI}")
