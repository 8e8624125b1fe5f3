# qn_glob_by_name(<variable> <pattern>...)
#   The files the patterns match (file(GLOB ... CONFIGURE_DEPENDS)), ordered
#   by file name rather than by path. A library or test program whose sources
#   stand in several folders keeps the order its sources had in one folder,
#   and with it the unity batches that qn_build_fast cuts from that order.
function(qn_glob_by_name variable)
  file(GLOB found CONFIGURE_DEPENDS ${ARGN})
  set(keyed)
  foreach(path IN LISTS found)
    cmake_path(GET path FILENAME name)
    list(APPEND keyed "${name}|${path}")
  endforeach()
  list(SORT keyed)
  list(TRANSFORM keyed REPLACE "^[^|]*[|]" "")
  set(${variable} ${keyed} PARENT_SCOPE)
endfunction()
