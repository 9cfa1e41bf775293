# Every Debian package made of a component of CPACK_COMPONENTS_ALL carries
# the project's copyright (machine-readable, DEP-5) and changelog in
# /usr/share/doc/<package>/, as Debian policy asks of every package: a new
# component gets them by being listed there before this file is included.
# The package name is CPACK_DEBIAN_<COMPONENT>_PACKAGE_NAME, or CPack's own
# default, <CPACK_PACKAGE_NAME>-<component>.
#
# The packages' version carries a Debian revision, so that they are not
# native packages: the changelog of a non-native package is
# changelog.Debian.gz, compressed with gzip -9n (no name, no time stamp).

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(debian_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

find_program(CALICENTER_GZIP gzip)
if(NOT CALICENTER_GZIP)
    return()
endif()
# The entry's date is SOURCE_DATE_EPOCH's when a reproducible build sets it
# (string(TIMESTAMP) reads it), the time of configuration otherwise.
string(TIMESTAMP debian_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(debian_docs ${PROJECT_BINARY_DIR}/package/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${debian_docs}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${debian_docs}/changelog.Debian @ONLY)
execute_process(COMMAND ${CALICENTER_GZIP} -9nc ${debian_docs}/changelog.Debian
    OUTPUT_FILE ${debian_docs}/changelog.Debian.gz RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${debian_docs}/changelog.Debian (${gzip_status})")
endif()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
    if(NOT package)
        string(TOLOWER "${CPACK_PACKAGE_NAME}-${component}" package)
    endif()
    # Packages only: a plain cmake --install leaves them out.
    install(FILES ${debian_docs}/copyright ${debian_docs}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
