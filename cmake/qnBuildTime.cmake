# Build time is a budget: CI may run on two cores and has to install, build
# twice (AddressSanitizer, ThreadSanitizer) and run every test well inside its
# limit. Most of a compile here is the same headers parsed and the same
# inline functions instrumented again for every source file, so a target
# compiles its sources in batches (a unity build) and parses the headers its
# sources share once (a precompiled header).
#
# qn_build_fast(<target> [BATCH <n>] [WEIGHT <kilobytes>])
#   Batches the target's sources (QN_UNITY, batches of QN_UNITY_BATCH or <n>
#   sources) and, where that makes more than one batch, precompiles the
#   system headers (#include <...>) that at least two of its sources
#   include. qn_add_tests (tests/CMakeLists.txt) calls it for every test
#   executable; a library or executable made with its own
#   add_library/add_executable calls it after listing its sources.
#
#   WEIGHT batches by size instead of by count: the sources, in order, are
#   cut into batches of about the same size, as many as it takes to keep
#   each near <kilobytes>. A target whose sources differ much in size gets
#   batches of about the same compile time, so that no single step holds up
#   the end of a build on two cores. Without BATCH or WEIGHT the variable
#   QN_UNITY_WEIGHT, where the calling folder sets it, stands for WEIGHT (the
#   way into the targets qn_add_tests makes).
#
#   Sources that include Boost.Asio or Beast are batched apart from the
#   others (by WEIGHT among themselves), and those headers are never
#   precompiled: they are the heaviest the project has, and only the batches
#   that use them should parse and instantiate them.
#
# Batched sources share one translation unit: names at file scope, the
# helpers of anonymous namespaces included, must differ between the files of
# a target. A file that cannot share (it defines macros or names of the same
# spelling as its neighbours on purpose) is kept apart with
#   set_source_files_properties(file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# and a source with compile definitions or options of its own is kept apart
# by CMake itself.
option(QN_UNITY "Compile the sources of the project's targets in batches (unity build)" ON)
set(QN_UNITY_BATCH 8 CACHE STRING "Sources in one batch of a unity build")
# Precompiled headers pay with clang. With GCC they did not, once the sources
# were batched: a batch parses its headers once anyway, and GCC's header image
# takes about as long to load as the headers to parse, so the header's own
# compile was added work (with them, the sanitizer build of four libraries
# took 11% more processor time, the user interface's tests 77% more, the
# engine's 22%).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(qn_pch_default ON)
else()
  set(qn_pch_default OFF)
endif()
option(QN_PCH "Precompile the system headers that the sources of a target share" ${qn_pch_default})

# The compiler cache takes precompiled headers (and the sources compiled with
# them) only when told to ignore their time stamps and the defines they hold.
if(QN_CCACHE)
  set(qn_pch_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${QN_CCACHE}
      CACHE INTERNAL "")
endif()

# qn_precompile(<target> <header>...): the headers precompiled for every
# source of the target.
function(qn_precompile target)
  if(NOT QN_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  if(QN_CCACHE)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${qn_pch_launcher}")
  endif()
endfunction()

function(qn_build_fast target)
  cmake_parse_arguments(ARG "" "BATCH;WEIGHT" "" ${ARGN})
  if(NOT ARG_BATCH AND NOT ARG_WEIGHT AND QN_UNITY_WEIGHT)
    set(ARG_WEIGHT ${QN_UNITY_WEIGHT})
  endif()
  if(NOT ARG_BATCH)
    set(ARG_BATCH ${QN_UNITY_BATCH})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  # A target of one source gains nothing from a batch: the batch file would
  # only make the compiler see the source as a header included by it.
  if(count LESS 2)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${QN_UNITY} UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
  # GCC warns of a class that derives from a type of an anonymous namespace
  # when the class stands in an included file, which every source of a batch
  # is; a test fixture kept file-local is exactly that, and the batch is still
  # one translation unit, so the warning says nothing there.
  if(QN_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()

  # The system headers that two or more sources include, in the order they
  # are first met (a header one file alone includes stays with that file),
  # and the sources that include Boost.Asio or Beast.
  set(heavy_regex "^<boost/(asio|beast)")
  set(headers)
  set(shared)
  set(batched)
  set(heavy)
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
    if(NOT EXISTS ${src})
      continue()
    endif()
    file(STRINGS ${src} lines REGEX "^#include <[^>]+>")
    list(TRANSFORM lines REPLACE "^#include (<[^>]+>).*$" "\\1")
    list(REMOVE_DUPLICATES lines)
    foreach(h IN LISTS lines)
      if(h MATCHES "${heavy_regex}")
        continue()
      elseif(h IN_LIST headers)
        if(NOT h IN_LIST shared)
          list(APPEND shared ${h})
        endif()
      else()
        list(APPEND headers ${h})
      endif()
    endforeach()
    get_source_file_property(apart ${src} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(apart)
      continue()
    endif()
    list(FILTER lines INCLUDE REGEX "${heavy_regex}")
    if(lines)
      list(APPEND heavy ${src})
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()

  # Batches by size: as few batches as the weight allows, each of about the
  # same size; a source joins the batch its middle falls in, so the batches
  # keep the sources' order. Asio and Beast sources have batches of their own.
  set(batches 0)
  if(QN_UNITY AND ARG_WEIGHT)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
    foreach(kind IN ITEMS batched heavy)
      set(total 0)
      foreach(src IN LISTS ${kind})
        file(SIZE ${src} size)
        math(EXPR total "${total} + ${size}")
      endforeach()
      if(total EQUAL 0)
        continue()
      endif()
      math(EXPR parts "(${total} + ${ARG_WEIGHT} * 1024 - 1) / (${ARG_WEIGHT} * 1024)")
      set(before 0)
      foreach(src IN LISTS ${kind})
        file(SIZE ${src} size)
        math(EXPR part "(2 * ${before} + ${size}) * ${parts} / (2 * ${total})")
        if(part GREATER_EQUAL parts)
          math(EXPR part "${parts} - 1")
        endif()
        math(EXPR group "${batches} + ${part}")
        set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_${group})
        math(EXPR before "${before} + ${size}")
      endforeach()
      math(EXPR batches "${batches} + ${parts}")
    endforeach()
  elseif(QN_UNITY AND heavy AND batched)
    # Batches by count, the Asio and Beast sources in batches after the rest.
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
    foreach(kind IN ITEMS batched heavy)
      set(filled ${ARG_BATCH})
      foreach(src IN LISTS ${kind})
        if(filled EQUAL ARG_BATCH)
          math(EXPR batches "${batches} + 1")
          set(filled 0)
        endif()
        math(EXPR filled "${filled} + 1")
        set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_${batches})
      endforeach()
    endforeach()
  elseif(QN_UNITY)
    math(EXPR batches "(${count} + ${ARG_BATCH} - 1) / ${ARG_BATCH}")
  endif()

  # A target compiled as one batch parses its headers once anyway: a
  # precompiled header would only add a step.
  if(QN_UNITY AND batches LESS_EQUAL 1)
    return()
  endif()
  if(shared)
    # Keep the first-met order (a header may rely on one before it).
    set(ordered)
    foreach(h IN LISTS headers)
      if(h IN_LIST shared)
        list(APPEND ordered ${h})
      endif()
    endforeach()
    qn_precompile(${target} ${ordered})
  endif()
endfunction()
