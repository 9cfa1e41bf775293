# Builds and runs a host translation unit that declares the two value types
# itself and includes the contract, against the installed package in PREFIX.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE "${WORK}")
build_consumer("${CMAKE_CURRENT_LIST_DIR}/own_metatypes" "${WORK}/build" ARGS "-DCMAKE_PREFIX_PATH=${PREFIX}")
built_program(program "${WORK}/build" own-metatypes)
run_or_fail("own-metatypes" "${program}")
