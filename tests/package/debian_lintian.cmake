# Runs lintian on every Debian package in PACKAGES (made by the test that runs
# cpack) and fails on any error. The warnings below are known and accepted,
# for the reasons given; any other is shown.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
if(NOT LINTIAN)
    message(FATAL_ERROR "lintian is not installed (scripts/deps.sh installs it)")
endif()
set(accepted
    # The programs document themselves (--help) and in the README.
    "no-manual-page"
    # CPack adds ldconfig to the maintainer scripts of any package with a
    # shared object under /usr/lib; the module in /usr/lib/calicenter/ is not
    # one ldconfig indexes, and the call does no harm.
    "maintscript-calls-ldconfig"
    # These packages are not uploaded to Debian's archive: there is no bug of
    # Debian's for the first entry to close.
    "initial-upload-closes-no-bugs"
    # The build installs into lib/, not the multiarch folder (GNUInstallDirs
    # chooses that only for a prefix of /usr at configure time), so the
    # pkg-config file is in /usr/lib/pkgconfig.
    "pkg-config-unavailable-for-cross-compilation")
file(GLOB debs "${PACKAGES}/*.deb")
if(NOT debs)
    message(FATAL_ERROR "no Debian package in ${PACKAGES}")
endif()
execute_process(COMMAND "${LINTIAN}" ${debs} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "(^|\n)E: [^\n]*" errors "${out}")
if(errors OR NOT status MATCHES "^[01]$")  # 2: lintian itself failed
    message(FATAL_ERROR "lintian reports errors (${status}):\n${out}\n${err}")
endif()
string(REGEX MATCHALL "(^|\n)W: [^\n]*" warnings "${out}")
foreach(warning IN LISTS warnings)
    string(STRIP "${warning}" warning)
    if(warning MATCHES "^W: [^:]+: ([a-z0-9-]+)" AND NOT CMAKE_MATCH_1 IN_LIST accepted)
        message(STATUS "lintian: ${warning}")
    endif()
endforeach()
message(STATUS "lintian: no error in ${debs}")
