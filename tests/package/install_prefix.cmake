# Installs the build under test into a fresh prefix, PREFIX.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE "${PREFIX}")
set(install --install "${BUILD_DIR}" --prefix "${PREFIX}")
if(CONFIG)
    list(APPEND install --config "${CONFIG}")
endif()
run_or_fail("cmake --install" "${CMAKE_COMMAND}" ${install})
