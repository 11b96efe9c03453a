# CPack's script after the ZIP: the MSI for 64-bit Windows with wixl, from the tree staged for the ZIP.
file(GLOB_RECURSE stage ${CPACK_TEMPORARY_DIRECTORY}/quillmarsh.exe)
if(NOT stage)
  message(FATAL_ERROR "no staged quillmarsh.exe below ${CPACK_TEMPORARY_DIRECTORY}")
endif()
get_filename_component(stage ${stage} DIRECTORY)
file(RELATIVE_PATH icon ${stage} ${CPACK_QM_ICON})
execute_process(
  COMMAND ${CPACK_QM_WIXL} -a x64 -D Version=${CPACK_PACKAGE_VERSION} -D HomePage=${CPACK_QM_HOME_PAGE}
          -D Icon=${icon}
          -o ${CPACK_QM_MSI} ${CPACK_QM_WXS}
  WORKING_DIRECTORY ${stage}  # wixl takes the files' sources relative to it
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wixl could not make ${CPACK_QM_MSI}")
endif()
message(STATUS "MSI: ${CPACK_QM_MSI}")
