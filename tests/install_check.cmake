# Installs the build into a fresh prefix and runs the installed cali-center,
# which must find the installed module by itself.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... [-DCONFIG=...] -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
set(config_args "")
if(CONFIG)
    set(config_args --config "${CONFIG}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" ${config_args}
    RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
execute_process(COMMAND "${PREFIX}/bin/cali-center" --overlay "${PREFIX}/overlay.png"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "\"ok\":true" OR NOT EXISTS "${PREFIX}/overlay.png")
    message(FATAL_ERROR "installed cali-center failed (${status}): ${out} ${err}")
endif()
message(STATUS "installed cali-center ran: ${out}")
