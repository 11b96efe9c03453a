# The fence between floors and between front-ends: a probe includes one header with exactly the include
# roots a target compiles with. "hidden" rows must stop on that header's absence, "seen" rows must compile
# (they show that the probe gets the target's roots at all).
set(qm_fence_probes
  "quillmarsh_base|platform/Platform.h|hidden"
  "quillmarsh_platform|base/File.h|seen"
  "quillmarsh_platform|archive/Walk.h|hidden"
  "quillmarsh_archive|operations/Browse.h|hidden"
  "quillmarsh_preview|operations/Browse.h|hidden"
  "quillmarsh_operations|preview/Text.h|hidden"
  "quillmarsh_operations|desktop/Desktop.h|hidden"
  "quillmarsh_desktop|preview/Text.h|seen"
  "quillmarsh_desktop|cli/Console.h|hidden"
  "quillmarsh_cli_lib|operations/Browse.h|seen"
  "quillmarsh_cli_lib|ui/MainWindow.h|hidden"
  "quillmarsh_ui|cli/Console.h|hidden"
  "quillmarsh_python|operations/Browse.h|seen"
  "quillmarsh_python|cli/Console.h|hidden"
  "quillmarsh_python|ui/MainWindow.h|hidden"
)
if(WIN32)
  # The Windows program (on Linux the Qt program has this name).
  list(APPEND qm_fence_probes
    "quillmarsh|cli/Console.h|hidden"
    "quillmarsh|ui/MainWindow.h|hidden"
    "qm_win32_dragout|ui/MainWindow.h|hidden"
  )
endif()
foreach(probe IN LISTS qm_fence_probes)
  string(REPLACE "|" ";" fields "${probe}")
  list(GET fields 0 target)
  list(GET fields 1 header)
  list(GET fields 2 expect)
  if(NOT TARGET ${target})
    continue()
  endif()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${header})
    message(FATAL_ERROR "fence probe ${probe}: src/${header} does not exist")
  endif()
  string(MAKE_C_IDENTIFIER "${target}__${header}" name)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/fence)
  file(CONFIGURE OUTPUT ${dir}/${name}.cpp CONTENT "#include \"${header}\"\n")
  add_test(NAME fence_${name}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -E "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>"
                   ${dir}/${name}.cpp -o ${dir}/${name}.i
           COMMAND_EXPAND_LISTS)
  if(expect STREQUAL "hidden")
    # gcc: "fatal error: H: No such file or directory"; clang: "fatal error: 'H' file not found".
    set_tests_properties(fence_${name} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${header}'?:? (No such file or directory|file not found)")
  endif()
endforeach()
