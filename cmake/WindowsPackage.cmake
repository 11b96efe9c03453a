# What the Windows build gives its users: the icon, version and manifest of both programs, and
# `cmake --build --preset windows --target package`: in build/windows/package, a ZIP with both programs,
# the sample archive, the README and the licence in one folder, and an MSI (made with wixl) that installs
# the same for the user alone, with a Start-menu entry and ".rez" opened by the desktop program.
set(QM_WINDOWS_DIR ${PROJECT_SOURCE_DIR}/packaging/windows)
set(QM_WINDOWS_BINARY_DIR ${PROJECT_BINARY_DIR}/packaging/windows)

# The version resource from the project's version; each program's resource script includes it.
set(QM_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(QM_VERSION_PATCH ${PROJECT_VERSION_PATCH})
if(NOT QM_VERSION_MINOR)
  set(QM_VERSION_MINOR 0)
endif()
if(NOT QM_VERSION_PATCH)
  set(QM_VERSION_PATCH 0)
endif()
configure_file(${QM_WINDOWS_DIR}/version.rc.in ${QM_WINDOWS_BINARY_DIR}/version.rc @ONLY)
set(qm_resource_includes $<$<COMPILE_LANGUAGE:RC>:${QM_WINDOWS_DIR}> $<$<COMPILE_LANGUAGE:RC>:${QM_WINDOWS_BINARY_DIR}>)
set(qm_resource_depends ${QM_WINDOWS_DIR}/quillmarsh.ico ${QM_WINDOWS_BINARY_DIR}/version.rc)

target_sources(quillmarsh-cli PRIVATE ${QM_WINDOWS_DIR}/quillmarsh-cli.rc)
target_include_directories(quillmarsh-cli PRIVATE ${qm_resource_includes})
set_source_files_properties(${QM_WINDOWS_DIR}/quillmarsh-cli.rc PROPERTIES OBJECT_DEPENDS
                            "${qm_resource_depends};${QM_WINDOWS_DIR}/quillmarsh-cli.exe.manifest")
target_include_directories(quillmarsh PRIVATE ${qm_resource_includes})
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/win32/quillmarsh.rc DIRECTORY ${PROJECT_SOURCE_DIR}/src/win32
             APPEND PROPERTY OBJECT_DEPENDS ${qm_resource_depends})

install(TARGETS quillmarsh quillmarsh-cli RUNTIME DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/samples/sample.rez ${CMAKE_BINARY_DIR}/samples/sample_1.rez DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

find_program(QM_WIXL wixl)
set(CPACK_GENERATOR ZIP)
if(QM_WIXL)
  # After the ZIP, wixl makes the MSI from the same staged tree.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/WindowsInstaller.cmake)
  set(CPACK_QM_WIXL ${QM_WIXL})
  set(CPACK_QM_WXS ${QM_WINDOWS_DIR}/quillmarsh.wxs)
  set(CPACK_QM_MSI ${CMAKE_BINARY_DIR}/package/Quillmarsh-${PROJECT_VERSION}-windows-x64.msi)
  set(CPACK_QM_HOME_PAGE ${AuthorHomePage})
  set(CPACK_QM_ICON ${QM_WINDOWS_DIR}/quillmarsh.ico)
else()
  message(STATUS "wixl not found (Debian package wixl): the package target makes no MSI")
endif()
set(CPACK_PACKAGE_NAME Quillmarsh)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Quillmarsh-${PROJECT_VERSION}-windows-x64)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
