# The version block of a program: the strings a Windows build kept in its
# version resource, written by the build into the ELF section ".qnversion" of
# the executable, where TVersionInfo (qn/common/qnVersionInfo.h) reads them
# from the file. The block is a run of NUL-terminated pairs: the string's
# path ("\StringFileInfo\040504E2\FileVersion") and its value.
#
# qn_add_version_block(<target> [DESCRIPTION <text>])
function(qn_add_version_block target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "qnClient")
  endif()
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      set(v_${part} 0)
    else()
      set(v_${part} ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  set(QN_FILE_VERSION "${v_MAJOR}.${v_MINOR}.${v_PATCH}.${v_TWEAK}")
  set(QN_VERSION_DESCRIPTION "${ARG_DESCRIPTION}")
  set(QN_VERSION_ORIGINAL "${target}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_qnVersionBlock.cpp")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/qnVersionBlock.cpp.in" "${out}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
endfunction()
