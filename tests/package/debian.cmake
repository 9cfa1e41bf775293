# Builds the Debian packages of the build under test with cpack, extracts them
# into a temporary root, runs the extracted cali-center on its sample there (it
# finds the extracted module relative to itself) and reads the packages'
# Depends. CPACK and DPKG_DEB name the programs, LIBDIR is the build's
# CMAKE_INSTALL_LIBDIR; DEV_NEEDS lists the files the installed CMake package
# finds, whose Debian packages calicenter-dev must depend on. With
# PYTHON_PACKAGE, python3-calicenter too: PYTHON imports it from the root
# (the README's line, README), and its Depends name Python, NumPy and the
# module's package.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE "${WORK}")
set(cpack "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}/packages")
if(CONFIG)
    list(APPEND cpack -C "${CONFIG}")
endif()
run_or_fail("cpack" ${cpack})

file(GLOB runtime_deb "${WORK}/packages/calicenter_*.deb")
file(GLOB dev_deb "${WORK}/packages/calicenter-dev_*.deb")
if(NOT runtime_deb OR NOT dev_deb)
    file(GLOB made "${WORK}/packages/*.deb")
    message(FATAL_ERROR "expected calicenter_*.deb and calicenter-dev_*.deb, cpack made: ${made}")
endif()
set(root "${WORK}/root")
foreach(deb IN ITEMS "${runtime_deb}" "${dev_deb}")
    run_or_fail("dpkg-deb -x ${deb}" "${DPKG_DEB}" -x "${deb}" "${root}")
endforeach()

set(expected_files bin/cali-center include/calicenter/calicenter.h include/calicenter/metatypes.h
    ${LIBDIR}/cmake/calicenter/calicenter-config.cmake ${LIBDIR}/pkgconfig/calicenter.pc)
set(expected_libraries libqt5core5a libqt5gui5 libopencv-core libopencv-imgproc)
if(GUI)
    list(APPEND expected_files bin/cali-center-gui)
    list(APPEND expected_libraries libqt5widgets5)
endif()
foreach(file IN LISTS expected_files)
    if(NOT EXISTS "${root}/usr/${file}")
        message(FATAL_ERROR "the packages lack /usr/${file}")
    endif()
endforeach()

run_or_fail("the extracted cali-center" "${root}/usr/bin/cali-center" --overlay "${WORK}/overlay.png")
if(NOT run_output MATCHES "\"ok\":true" OR NOT EXISTS "${WORK}/overlay.png")
    message(FATAL_ERROR "the extracted cali-center did not run the sample: ${run_output}")
endif()

run_or_fail("dpkg-deb -f" "${DPKG_DEB}" -f "${runtime_deb}" Depends)
set(runtime_depends "${run_output}")
foreach(library IN LISTS expected_libraries)
    if(NOT runtime_depends MATCHES "${library}")
        message(FATAL_ERROR "calicenter's Depends lacks ${library}: '${runtime_depends}' (is dpkg-shlibdeps installed?)")
    endif()
endforeach()
run_or_fail("dpkg-deb -f" "${DPKG_DEB}" -f "${dev_deb}" Depends)
if(NOT run_output MATCHES "calicenter \\(= " OR NOT run_output MATCHES "qtbase5-dev"
   OR NOT run_output MATCHES "libopencv-dev")
    message(FATAL_ERROR "calicenter-dev's Depends is '${run_output}'")
endif()
# Asked of this machine's package database, so that the check does not only
# repeat the names written in the packaging.
string(STRIP "${run_output}" dev_depends)
get_filename_component(dpkg_dir "${DPKG_DEB}" DIRECTORY)
find_program(DPKG_QUERY dpkg-query HINTS "${dpkg_dir}")
foreach(needed IN LISTS DEV_NEEDS)
    if(NOT DPKG_QUERY OR NOT EXISTS "${needed}")
        continue()
    endif()
    execute_process(COMMAND "${DPKG_QUERY}" -S "${needed}" RESULT_VARIABLE owned OUTPUT_VARIABLE owner)
    if(NOT owned EQUAL 0)
        continue()  # not from a Debian package: a build of its own
    endif()
    string(REGEX REPLACE "^([^:,]+).*" "\\1" owner "${owner}")
    if(NOT dev_depends MATCHES "(^|[ ,])${owner}([ ,(]|$)")
        message(FATAL_ERROR "calicenter-dev's Depends '${dev_depends}' lacks ${owner}, which holds ${needed}")
    endif()
endforeach()
message(STATUS "calicenter Depends: ${runtime_depends}")

if(PYTHON_PACKAGE)
    file(GLOB python_deb "${WORK}/packages/python3-calicenter_*.deb")
    if(NOT python_deb)
        message(FATAL_ERROR "the Python package is built, but cpack made no python3-calicenter_*.deb")
    endif()
    run_or_fail("dpkg-deb -x ${python_deb}" "${DPKG_DEB}" -x "${python_deb}" "${root}")
    run_or_fail("dpkg-deb -f" "${DPKG_DEB}" -f "${python_deb}" Depends)
    foreach(needed IN ITEMS "calicenter \\(= " "python3 \\(>= 3" "python3 \\(<< 3" "python3-numpy" "libqt5core5a"
                            "libopencv-core")
        if(NOT run_output MATCHES "${needed}")
            message(FATAL_ERROR "python3-calicenter's Depends lacks ${needed}: '${run_output}'")
        endif()
    endforeach()
    file(GLOB_RECURSE package_init "${root}/usr/*.py")
    list(FILTER package_init INCLUDE REGEX "/calicenter/__init__\\.py$")
    list(LENGTH package_init count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "python3-calicenter should hold one calicenter/__init__.py: '${package_init}'")
    endif()
    get_filename_component(package_dir "${package_init}" DIRECTORY)
    get_filename_component(site_dir "${package_dir}" DIRECTORY)
    if(NOT PYTHON)
        find_program(PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
    endif()
    run_or_fail("the README's Python line against the extracted packages" "${CMAKE_COMMAND}" -DROOT=${root}
        -DPYTHONPATH_DIR=${site_dir} -DCALI_CENTER=${root}/usr/bin/cali-center -DPYTHON=${PYTHON} -DREADME=${README}
        -DWORK=${WORK}/python -P ${CMAKE_CURRENT_LIST_DIR}/python_import.cmake)
    message(STATUS "python3-calicenter imports from ${site_dir}")
endif()
