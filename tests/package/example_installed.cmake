# Builds examples/host against the installed package in PREFIX, as a host
# writer would, and runs it.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE "${WORK}")
build_consumer("${SOURCE_DIR}/examples/host" "${WORK}/build" ARGS "-DCMAKE_PREFIX_PATH=${PREFIX}")
built_program(program "${WORK}/build" calicenter-example-host)
run_example("${program}" "${WORK}")
