# Every process of a test program under the sanitizers pays its start-up
# (loading the instrumented program, Qt, and for the window tests an X
# server) before its first case runs; with a process per GoogleTest case that
# start-up was most of the test phase. So CTest runs each GoogleTest suite of
# a program as one test, in one process: its cases share the process (and
# its HOME, XDG folders and TMPDIR, made by the test main), run in their
# order, and a failing case is reported inside its suite's output. A suite
# of many cases is cut into groups of at most QN_TEST_GROUP cases, so that
# the groups still spread over the cores.
#
# qn_add_test_groups(<target> [TEST_PREFIX <prefix>] [EXTRA_ARGS <arg>...]
#                    [PROPERTIES <name> <value>...])
#   After each build of <target> its cases are listed (--gtest_list_tests)
#   and one CTest test is written per group: "<program>.<prefix><Suite>",
#   or "<program>.<prefix><Suite>#<n>" for the n-th group of a suite that is
#   cut, where <program> is the target's name without "qn_" and "_tests"
#   (suites of one name live in several programs). The tests run in the
#   target's build folder.
#   The time limit is QN_TEST_CASE_TIMEOUT seconds for the first case and a
#   share of it for each further one, unless PROPERTIES names TIMEOUT.
set(QN_TEST_GROUP 40 CACHE STRING "Most GoogleTest cases run as one CTest test")
set(QN_TEST_CASE_TIMEOUT 120 CACHE STRING "Time limit of a one-case CTest test, in seconds")
set(qn_test_groups_script ${CMAKE_CURRENT_LIST_DIR}/qnTestGroupsWrite.cmake)

function(qn_add_test_groups target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TEST_PREFIX" "EXTRA_ARGS;PROPERTIES")
  string(REGEX REPLACE "^qn_(.*)_tests$" "\\1" program "${target}")
  set(prefix "${program}.${ARG_TEST_PREFIX}")
  string(MAKE_C_IDENTIFIER "${target}${ARG_TEST_PREFIX}" stem)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${stem}_groups.cmake")
  set(params "${CMAKE_CURRENT_BINARY_DIR}/${stem}_groups_params.cmake")
  # The bracket arguments keep list separators and quotes as written.
  file(GENERATE OUTPUT "${params}" CONTENT
"set(qn_exe [==[$<TARGET_FILE:${target}>]==])
set(qn_prefix [==[${prefix}]==])
set(qn_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(qn_extra_args [==[${ARG_EXTRA_ARGS}]==])
set(qn_properties [==[${ARG_PROPERTIES}]==])
set(qn_group [==[${QN_TEST_GROUP}]==])
set(qn_case_timeout [==[${QN_TEST_CASE_TIMEOUT}]==])
set(qn_out [==[${out}]==])
")
  # The stamp changes the link step's command when the way the tests are
  # written changes, so that a build folder made before gets them anew.
  file(READ ${qn_test_groups_script} writer)
  string(MD5 stamp "${writer}${prefix}${ARG_EXTRA_ARGS}${ARG_PROPERTIES}${QN_TEST_GROUP}${QN_TEST_CASE_TIMEOUT}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D qn_params=${params} -D qn_stamp=${stamp} -P ${qn_test_groups_script}
    BYPRODUCTS ${out}
    VERBATIM)
  # Before the first build there is nothing to list: CTest then shows one
  # test that fails and says so.
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${stem}_groups_include.cmake")
  file(WRITE "${include}"
"if(EXISTS [==[${out}]==])
  include([==[${out}]==])
else()
  add_test([==[${prefix}NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()
