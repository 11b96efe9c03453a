# The distribution's hardening for optimised builds (Release, RelWithDebInfo, MinSizeRel), the programs
# and packages that users get. On Linux it is Debian's dpkg-buildflags set with hardening=+all: format
# checks, a strong stack protector, fortified C library calls, position-independent executables, and
# relocations resolved at start and then made read-only (full RELRO, bindnow). For mingw-w64, binutils
# already marks the images for a dynamic base, NX and high-entropy addresses; the stack protector comes
# with libssp, linked statically by the toolchain's -static.
#
# Builds with a sanitizer or coverage instrumentation, and the fuzz targets, are left as they are: their
# runtimes bring their own checks, and fortified calls or canaries only blur what they measure.
option(QM_HARDENING "Harden optimised builds (stack protector, fortify, PIE, full RELRO)" ON)

set(QM_HARDENED OFF)
set(qm_optimised_types Release RelWithDebInfo MinSizeRel)
if(QM_HARDENING
   AND CMAKE_BUILD_TYPE IN_LIST qm_optimised_types
   AND NOT QM_BUILD_FUZZ
   AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize|--coverage|-fprofile-arcs")
  set(QM_HARDENED ON)
endif()

if(QM_HARDENED AND WIN32)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong)
elseif(QM_HARDENED)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # What later dpkg-buildflags add where the compiler has them: stack clash probes and, on x86, control-flow
  # protection (a program shows its mark only where the C library's start files carry it too).
  include(CheckCXXCompilerFlag)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "QM_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      add_compile_options(${flag})
    endif()
  endforeach()
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  include(CheckPIESupported)
  check_pie_supported(OUTPUT_VARIABLE qm_pie_output LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(WARNING "The linker makes no position-independent executables: ${qm_pie_output}")
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
message(STATUS "Hardened build: ${QM_HARDENED}")
