# Builds the hosts of consumer/ against the installed package in PREFIX and
# runs the one named PROGRAM.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE "${WORK}")
build_consumer("${CMAKE_CURRENT_LIST_DIR}/consumer" "${WORK}/build" ARGS "-DCMAKE_PREFIX_PATH=${PREFIX}")
built_program(program "${WORK}/build" ${PROGRAM})
run_or_fail("${PROGRAM}" "${program}")
