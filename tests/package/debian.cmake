# Builds the Debian packages of the build under test with cpack, extracts them
# into a temporary root, runs the extracted cali-center on its sample there (it
# finds the extracted module relative to itself) and reads the packages'
# Depends. CPACK and DPKG_DEB name the programs, LIBDIR is the build's
# CMAKE_INSTALL_LIBDIR; DEV_NEEDS lists the files the installed CMake package
# finds, whose Debian packages calicenter-dev must depend on.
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

foreach(file IN ITEMS bin/cali-center include/calicenter/calicenter.h include/calicenter/metatypes.h
                      ${LIBDIR}/cmake/calicenter/calicenter-config.cmake ${LIBDIR}/pkgconfig/calicenter.pc)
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
foreach(library IN ITEMS libqt5core5a libqt5gui5 libopencv-core libopencv-imgproc)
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
