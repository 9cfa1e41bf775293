# The README's one-line use of the Python package, run as written against an
# installed tree: PYTHONPATH is PYTHONPATH_DIR (the installed package's
# folder), the frame is the installed cali-center's sample frame, python3 is
# PYTHON. The package must load from that tree, and so must the module it
# finds by default.
# Usage: cmake -DROOT=... -DPYTHONPATH_DIR=... -DCALI_CENTER=... -DPYTHON=... -DREADME=... -DWORK=... -P python_import.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

file(STRINGS "${README}" readme_lines REGEX "^ +python3 -c \"import calicenter, cv2; .*\"$")
list(LENGTH readme_lines count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "the README should show one python3 -c \"import calicenter, cv2; ...\" line, it shows ${count}")
endif()
string(STRIP "${readme_lines}" line)
string(REPLACE "\\;" ";" line "${line}")  # file(STRINGS) escapes the list separator

run_or_fail("the installed cali-center" "${CALI_CENTER}" --save-sample-frame "${WORK}/frame.png")
get_filename_component(python_dir "${PYTHON}" DIRECTORY)
set(environment "PYTHONPATH=${PYTHONPATH_DIR}" "PATH=${python_dir}:$ENV{PATH}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${environment} sh -c "${line}"
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "radius")
    message(FATAL_ERROR "the README's line\n  ${line}\nfailed (${status}):\n${out}\n${err}")
endif()
message(STATUS "the README's line printed: ${out}")

# From the work folder: Python looks in the current folder first, and the
# build's own package folder may be where the check runs.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${environment}
    "${PYTHON}" -c "import calicenter, numpy\nm = calicenter.Module()\nprint(calicenter.__file__)\nprint(m.path)\nprint(m.run(numpy.zeros((48, 64), numpy.uint8), (32, 24, 10)).ok)"
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_VARIABLE run_output ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "python3 importing the installed package failed (${status}):\n${run_output}\n${err}")
endif()
string(REPLACE "\n" ";" printed "${run_output}")
list(GET printed 0 package_file)
list(GET printed 1 module_file)
list(GET printed 2 ran)
foreach(file IN ITEMS "${package_file}" "${module_file}")
    file(REAL_PATH "${file}" real)
    file(REAL_PATH "${ROOT}" root)
    string(FIND "${real}" "${root}/" at)
    if(NOT at EQUAL 0)
        message(FATAL_ERROR "${file} is not in the installed tree ${ROOT}")
    endif()
endforeach()
if(NOT ran STREQUAL "True")
    message(FATAL_ERROR "the installed module did not run from Python: ${run_output}")
endif()
