# Reads every Debian package in PACKAGES (made by the test that runs cpack):
# each must carry /usr/share/doc/<package>/copyright in the machine-readable
# format, and /usr/share/doc/<package>/changelog.Debian.gz compressed with
# gzip -9n whose latest entry is the package's own version, in Debian's
# changelog format. DPKG_DEB and GZIP name the programs; WORK is a folder of
# this check's own.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE "${WORK}")
file(GLOB debs "${PACKAGES}/*.deb")
if(NOT debs)
    message(FATAL_ERROR "no Debian package in ${PACKAGES}")
endif()
foreach(deb IN LISTS debs)
    run_or_fail("dpkg-deb -f" "${DPKG_DEB}" -f "${deb}" Package)
    string(STRIP "${run_output}" package)
    run_or_fail("dpkg-deb -f" "${DPKG_DEB}" -f "${deb}" Version)
    string(STRIP "${run_output}" version)
    set(root "${WORK}/${package}")
    file(MAKE_DIRECTORY "${root}")
    run_or_fail("dpkg-deb -x ${deb}" "${DPKG_DEB}" -x "${deb}" "${root}")
    set(doc "${root}/usr/share/doc/${package}")

    if(NOT EXISTS "${doc}/copyright")
        message(FATAL_ERROR "${package} has no /usr/share/doc/${package}/copyright")
    endif()
    file(READ "${doc}/copyright" copyright)
    if(NOT copyright MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n"
       OR NOT copyright MATCHES "\nFiles: \\*\nCopyright: [^\n]+\nLicense: ([^\n]+)\n")
        message(FATAL_ERROR "${package}'s copyright is not in the machine-readable format:\n${copyright}")
    endif()
    # A short licence name with no text of its own needs a paragraph of its own.
    if(NOT copyright MATCHES "\n\nLicense: ${CMAKE_MATCH_1}\n [^\n]+")
        message(FATAL_ERROR "${package}'s copyright names the licence '${CMAKE_MATCH_1}' and gives no text for it")
    endif()

    set(changelog "${doc}/changelog.Debian.gz")
    if(NOT EXISTS "${changelog}")
        message(FATAL_ERROR "${package} has no /usr/share/doc/${package}/changelog.Debian.gz")
    endif()
    # gzip's header: magic 1f 8b, method 08, flags (no name: bit 3 clear),
    # four bytes of time stamp (zero with -n), 02 for the best compression.
    file(READ "${changelog}" header LIMIT 9 HEX)
    if(NOT header MATCHES "^1f8b08([0-9a-f][0-9a-f])00000000(02)$")
        message(FATAL_ERROR "${package}'s changelog.Debian.gz is not compressed with gzip -9n (header ${header})")
    endif()
    math(EXPR has_name "0x${CMAKE_MATCH_1} & 8")
    if(has_name)
        message(FATAL_ERROR "${package}'s changelog.Debian.gz keeps a file name (header ${header})")
    endif()
    run_or_fail("gzip -dc" "${GZIP}" -dc "${changelog}")
    string(REPLACE "." "\\." version_pattern "${version}")
    string(REPLACE "+" "\\+" version_pattern "${version_pattern}")
    if(NOT run_output MATCHES "^[a-z0-9][a-z0-9.+-]* \\(${version_pattern}\\) [a-z-]+; urgency=[a-z]+\n\n  \\* [^\n]+\n\n -- [^\n<]+ <[^\n>]+>  (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9][0-9] [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [+-][0-9][0-9][0-9][0-9]\n")
        message(FATAL_ERROR "${package}'s changelog is not a Debian changelog of version ${version}:\n${run_output}")
    endif()
    message(STATUS "${package} ${version}: copyright and changelog.Debian.gz")
endforeach()
