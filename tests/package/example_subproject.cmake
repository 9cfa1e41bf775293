# Builds examples/host with calicenter added by add_subdirectory, in a parent
# that gives no build type (so the module compiles quickly, unoptimised), and
# runs it.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE "${WORK}")
build_consumer("${CMAKE_CURRENT_LIST_DIR}/subproject" "${WORK}/build" NO_BUILD_TYPE
    ARGS "-DCALICENTER_SOURCE_DIR=${SOURCE_DIR}" "-DPARENT_BUILD_TYPE=")
built_program(program "${WORK}/build/example" calicenter-example-host)
run_example("${program}" "${WORK}")
